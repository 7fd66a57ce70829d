#include "audio/AudioLibraryMessages.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <utility>

namespace ostrel {

namespace {

struct Router {
    std::mutex mutex;
    unsigned long lastId = 0;
    unsigned long currentId = 0;
    AudioLibraryMessages::Log log;
    BurstLimit limit;
};

// Never destroyed: ALSA and JACK may still call in, and a player dropped on its own queue's thread
// may still give its route back, while the program's statics are torn down at exit.
Router& router() {
    static Router* const instance = new Router;
    return *instance;
}

void deliver(std::string line) {
    auto& r = router();
    AudioLibraryMessages::Log log;
    std::string note;
    {
        std::lock_guard lock(r.mutex);
        if (!r.log) {
            return;
        }
        const BurstLimit::Verdict verdict = r.limit.admit();
        if (verdict.leftOut > 0) {
            note = "NATIVE AUDIO " + std::to_string(verdict.leftOut) +
                   " more ALSA and JACK messages not shown";
        }
        if (!verdict.shown) {
            line.clear();
        }
        log = r.log;
    }
    // Outside the lock: the log may take its time, and a message may come from any thread.
    if (!note.empty()) {
        log(note);
    }
    if (!line.empty()) {
        log(line);
    }
}

void alsaMessage(const char*, int, const char* function, int error, const char* format, ...) {
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    std::string message =
        std::string("NATIVE AUDIO ALSA ") + (function ? function : "?") + ": " + text;
    if (error != 0) {
        message += std::string(" (") + snd_strerror(error) + ")";
    }
    deliver(std::move(message));
}

void jackMessage(const char* text) {
    deliver(std::string("NATIVE AUDIO JACK ") + (text ? text : ""));
}

void jackToStandardError(const char* text) {
    std::fprintf(stderr, "%s\n", text ? text : "");
}

void jackDropped(const char*) {}

void release(unsigned long id) {
    auto& r = router();
    std::lock_guard lock(r.mutex);
    if (id == 0 || id != r.currentId) {
        return; // a later route has taken over
    }
    r.currentId = 0;
    r.log = nullptr;
    snd_lib_error_set_handler(nullptr);
    jack_set_error_function(jackToStandardError);
    jack_set_info_function(jackToStandardError);
}

} // namespace

AudioLibraryMessages::Route AudioLibraryMessages::routeTo(Log log) {
    return routeTo(std::move(log), Limits{});
}

AudioLibraryMessages::Route AudioLibraryMessages::routeTo(Log log, Limits limits) {
    auto& r = router();
    std::lock_guard lock(r.mutex);
    r.currentId = ++r.lastId;
    r.log = std::move(log);
    r.limit = BurstLimit(limits);
    snd_lib_error_set_handler(alsaMessage);
    jack_set_error_function(jackMessage);
    jack_set_info_function(jackMessage);
    return Route(r.currentId);
}

AudioLibraryMessages::JackHush::JackHush() {
    std::lock_guard lock(router().mutex);
    jack_set_error_function(jackDropped);
    jack_set_info_function(jackDropped);
}

AudioLibraryMessages::JackHush::~JackHush() {
    auto& r = router();
    std::lock_guard lock(r.mutex);
    const auto to = r.currentId != 0 ? jackMessage : jackToStandardError;
    jack_set_error_function(to);
    jack_set_info_function(to);
}

AudioLibraryMessages::StandardErrorCapture::StandardErrorCapture() : file_(std::tmpfile()) {
    if (!file_) {
        return;
    }
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    if (saved_ < 0 || ::dup2(::fileno(file_), STDERR_FILENO) < 0) {
        if (saved_ >= 0) {
            ::close(saved_);
            saved_ = -1;
        }
    }
}

AudioLibraryMessages::StandardErrorCapture::~StandardErrorCapture() {
    if (!file_) {
        return;
    }
    if (saved_ >= 0) {
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        std::rewind(file_);
        char line[512];
        while (std::fgets(line, sizeof line, file_)) {
            std::string text(line);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
                text.pop_back();
            }
            if (!text.empty()) {
                deliver("NATIVE AUDIO " + text);
            }
        }
    }
    std::fclose(file_);
}

AudioLibraryMessages::Route::Route(Route&& other) noexcept : id_(std::exchange(other.id_, 0)) {}

AudioLibraryMessages::Route& AudioLibraryMessages::Route::operator=(Route&& other) noexcept {
    if (this != &other) {
        release(id_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

AudioLibraryMessages::Route::~Route() {
    release(id_);
}

} // namespace ostrel
