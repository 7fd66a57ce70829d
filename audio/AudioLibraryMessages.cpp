/*
 * Carries messages from ALSA, JACK and captured standard error through one process-wide
 * MessageRouter to the log of the route held. The router is built with three functions: one words
 * the count of lines left out, one installs the handlers here, and one puts the libraries back.
 * JackHush swaps JACK's handlers through the same router, and StandardErrorCapture hands its lines
 * over when it ends.
 */
#include "audio/AudioLibraryMessages.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <utility>

namespace ostrel {

namespace {

// Declared ahead because the handlers call it, while router(), which it needs, names the handlers.
void deliver(std::string line);

// The text is cut at 511 characters. The error's wording is added only for a nonzero code, so
// error 0 from f with text "x" gives "NATIVE AUDIO ALSA f: x".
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

// Never destroyed: ALSA and JACK may still call in, and a player dropped on its own queue's thread
// may still give its route back, while the program's statics are torn down at exit.
MessageRouter& router() {
    static MessageRouter* const instance = new MessageRouter({
        [](int leftOut) {
            return "NATIVE AUDIO " + std::to_string(leftOut) +
                   " more ALSA and JACK messages not shown";
        },
        [] {
            snd_lib_error_set_handler(alsaMessage);
            jack_set_error_function(jackMessage);
            jack_set_info_function(jackMessage);
        },
        [] {
            snd_lib_error_set_handler(nullptr);
            jack_set_error_function(jackToStandardError);
            jack_set_info_function(jackToStandardError);
        },
    });
    return *instance;
}

void deliver(std::string line) {
    router().deliver(std::move(line));
}

} // namespace

AudioLibraryMessages::Route AudioLibraryMessages::routeTo(Log log) {
    return routeTo(std::move(log), Limits{});
}

AudioLibraryMessages::Route AudioLibraryMessages::routeTo(Log log, Limits limits) {
    return router().routeTo(std::move(log), limits);
}

AudioLibraryMessages::JackHush::JackHush() {
    router().whileLocked([](bool) {
        jack_set_error_function(jackDropped);
        jack_set_info_function(jackDropped);
    });
}

AudioLibraryMessages::JackHush::~JackHush() {
    router().whileLocked([](bool routed) {
        // Uses whether a route is held now, not when the hush began, so a route that came or went
        // meanwhile is respected.
        const auto to = routed ? jackMessage : jackToStandardError;
        jack_set_error_function(to);
        jack_set_info_function(to);
    });
}

AudioLibraryMessages::StandardErrorCapture::StandardErrorCapture() : file_(std::tmpfile()) {
    if (!file_) {
        return;
    }
    // Text already buffered belongs to the old target, so it is written out before the descriptor
    // changes.
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    if (saved_ < 0 || ::dup2(::fileno(file_), STDERR_FILENO) < 0) {
        if (saved_ >= 0) {
            ::close(saved_);
            // Marks standard error as not redirected: the destructor then only closes the file.
            saved_ = -1;
        }
    }
}

AudioLibraryMessages::StandardErrorCapture::~StandardErrorCapture() {
    if (!file_) {
        return;
    }
    if (saved_ >= 0) {
        // Pushes what is still buffered into the file before the descriptor goes back. Restoring
        // comes before delivery, so a log that prints to standard error is not captured itself.
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        std::rewind(file_);
        char line[512];
        // A line longer than 511 characters arrives in pieces, each delivered as a message of its
        // own.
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

} // namespace ostrel
