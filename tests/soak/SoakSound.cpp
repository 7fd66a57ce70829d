/*
 * Runs native audio against a private sound server, hurts that server, and counts how often the
 * sound came right again. The constructor starts the server before anything connects to it; play()
 * then starts native audio and a watcher thread, and the checks need both. Native audio's log
 * lines and the watcher's samples record what happened, under one mutex, and the checks compare
 * those records with what the server and the counters say now. A check waits without the mutex and
 * takes it to judge and tally, so the recording goes on meanwhile. report() turns the tallies into
 * rows.
 */
#include "tests/soak/SoakSound.h"

#include "audio/PulseAudioOutput.h"
#include "tests/support/WaitUntil.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace ostrel::soak {

namespace {

using namespace std::chrono_literals;

constexpr int sinkRate = 44100;
// Sound that lasts this long is playing, not a stale buffer flushed as the server comes back.
constexpr auto lastingSound = 250ms;
// What the checks sample native audio at.
constexpr auto watchEvery = 100ms;

// The target a raise or return line names: "... at a target of 1024 frames: ...".
std::int64_t targetNamed(const std::string& line) {
    // The number is read from just after the phrase up to the first character that is no digit, so
    // the line above gives 1024. A line without the phrase gives 0.
    constexpr std::string_view at = "at a target of ";
    const auto found = line.find(at);
    return found == std::string::npos ? 0 : std::atoll(line.c_str() + found + at.size());
}

} // namespace

// The environment is set before play() creates the output, so that native audio connects here and
// not to the user's own server. A server that did not come up throws before the environment is
// touched.
SoakSound::SoakSound(std::string folder, Say say)
    : folder_(std::move(folder)), say_(std::move(say)) {
    std::filesystem::create_directories(folder_);
    startServer();
    if (!server_->whyNot().empty()) {
        throw NoSoundServer(server_->whyNot());
    }
    // Native audio finds the sound server as a desktop's client does.
    for (const auto& [name, value] : server_->environment()) {
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    // PulseAudio offers what a sink plays as a source named after it with ".monitor" added. The
    // listener is made once and kept through killServer().
    listener_ = std::make_unique<SinkListener>(
        server_->server(), std::string(testing::PulseServer::sink) + ".monitor");
}

// A server left stalled is continued before it goes, since a stopped process acts on no SIGTERM.
// The listener is let go while the server is still there.
SoakSound::~SoakSound() {
    stop();
    resumeServer();
    listener_.reset();
}

// The watcher is joined first because it reads audio_; that can take one sampling interval. audio_
// is stopped but kept, as report() still asks for its counters. stopping_ stays set, so a watcher
// started after this would end at once: one object plays once.
void SoakSound::stop() {
    stopping_ = true;
    if (watcher_.joinable()) {
        watcher_.join();
    }
    if (audio_) {
        audio_->stop();
    }
}

// The start is timed after the server's constructor returns, so the time the server took to come
// up does not count against native audio. A start that failed is counted too.
void SoakSound::startServer() {
    server_.emplace(folder_, sinkRate);
    serverStarted_ = Clock::now();
    ++serverStarts_;
}

void SoakSound::play(std::uint16_t audioPort) {
    const std::string settings = folder_ + "/settings.json";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // native audio is given its path.
    std::ofstream(settings) << "{\"audioTargetFrames\": " << userTarget << "}\n";
    NativeAudio::Options options;
    options.port = audioPort;
    options.settingsPath = settings;
    audio_ = NativeAudio::create(std::make_unique<PulseAudioOutput>(), options);
    // Set before start(), so that the lines of the start reach logged() too. The callback holds
    // `this`, which is why the destructor stops native audio first.
    audio_->log = [this](const std::string& line) {
        logged(line);
    };
    if (auto started = audio_->start(); !started) {
        throw std::runtime_error("native audio did not start: " + started.error().description());
    }
    // Started last, so a failed start throws with no thread running.
    watcher_ = std::thread([this] { watch(); });
}

// Sorts a line by how it begins. The second text of each pair is the key under which report()
// looks the count up, so the two lists must agree.
void SoakSound::logged(const std::string& line) {
    static const std::vector<std::pair<std::string, std::string>> kinds = {
        {"NATIVE AUDIO output lost: ", "output lost"},
        {"NATIVE AUDIO output back: ", "output back"},
        {"NATIVE AUDIO connection: ", "stream failed"},
        {"NATIVE AUDIO the queue ran dry ", "target raised"},
        {"NATIVE AUDIO no dry run for ", "target returned"},
        {"NATIVE AUDIO queue at ", "queue dropped to its target"},
    };
    const auto kind = std::ranges::find_if(
        kinds, [&](const auto& known) { return line.starts_with(known.first); });
    if (kind == kinds.end()) {
        return; // the start's lines and the periodic diagnostics
    }
    {
        std::lock_guard lock(mutex_);
        ++lines_[kind->second];
        if (kind->second == "output back") {
            outputBack_ = Clock::now();
        }
        if (kind->second == "target returned") {
            // Counted by the target returned from, which checkTarget() needs to know how long the
            // next wait is: a line naming 1024 frames adds one to the returns from 1024.
            ++returnsFrom_[targetNamed(line)];
        }
    }
    // Printed after the lock is released, so slow output does not hold up the checks or the
    // watcher.
    say_("native audio: " + line);
}

// The dry runs and target changes as they happen, for the settle time: the log says when a
// target was raised or returned, but not which dry run counted.
void SoakSound::watch() {
    while (!stopping_) {
        // Both are asked before the lock is taken, for the reason given in report().
        const auto status = audio_->status();
        const auto counters = audio_->counters();
        {
            std::lock_guard lock(mutex_);
            // Either change starts the settle time afresh. It is measured in frames received, not
            // by the clock, so it stands still while no stream arrives.
            if (status.targetInForce != lastTarget_ || counters.underruns != lastUnderruns_) {
                lastTarget_ = status.targetInForce;
                lastUnderruns_ = counters.underruns;
                settlingSince_ = counters.framesReceived;
            }
        }
        std::this_thread::sleep_for(watchEvery);
    }
}

// The old server is gone before the pause begins, so `down` is time without any server. restarted_
// is set only once the new one answers, which arms checkOutputBack().
void SoakSound::killServer(std::chrono::milliseconds down) {
    server_->signal(SIGKILL);
    server_.reset();
    std::this_thread::sleep_for(down);
    startServer();
    if (!server_->whyNot().empty()) {
        throw std::runtime_error("the sound server could not be started again: " +
                                 server_->whyNot());
    }
    restarted_ = true;
}

// A stopped process keeps its sockets open, so clients meet silence rather than a lost connection.
// It lasts until resumeServer().
void SoakSound::stallServer() {
    server_->signal(SIGSTOP);
}

// SIGCONT does nothing to a server that is already running, so the destructor can call this
// whether or not a stall is under way.
void SoakSound::resumeServer() {
    if (server_) {
        server_->signal(SIGCONT);
    }
}

// Exactly one stream must be there: a second one, left over from an earlier connection, fails the
// check as surely as none. A count of -1 marks a server that gave no answer, which the text tells
// apart from 0 streams.
std::optional<std::string> SoakSound::checkStreamOnServer() {
    NativeAudio::Status status;
    long streams = -1;
    const bool on = waitUntil(
        [&] {
            status = audio_->status();
            const auto inputs = server_->answer({"pactl", "list", "sink-inputs"});
            streams = -1;
            if (inputs) {
                streams = 0;
                for (auto at = inputs->find("application.name = \"Ostrel\"");
                     at != std::string::npos;
                     at = inputs->find("application.name = \"Ostrel\"", at + 1)) {
                    ++streams;
                }
            }
            return status.playing && status.streamConnected && streams == 1;
        },
        10s, 100ms);
    std::lock_guard lock(mutex_);
    if (tally("stream on the server", on)) {
        return std::nullopt;
    }
    return "native audio is not playing on the sound server (playing=" +
           std::string(status.playing ? "true" : "false") +
           ", output lost=" + (status.outputLost ? "true" : "false") +
           ", stream connected=" + (status.streamConnected ? "true" : "false") + ", " +
           (streams < 0 ? std::string("the server did not answer")
                        : std::to_string(streams) + " streams of Ostrel's on it") +
           ")";
}

// Sampled between a buffer and the device's next request, the queue may sit a packet beyond the
// band on either side: the middle of a half second's samples is what is held.
std::optional<std::string> SoakSound::checkQueueInBand() {
    std::vector<std::int64_t> samples;
    NativeAudioCore::Band band;
    std::int64_t target = 0;
    const auto inBand = [&] {
        // Read again on each try, so the band follows a target that changes during the wait.
        target = audio_->status().targetInForce;
        band = NativeAudioCore::band(target);
        samples.clear();
        for (int i = 0; i < 10; ++i) {
            samples.push_back(audio_->counters().queued);
            std::this_thread::sleep_for(50ms);
        }
        // A copy is sorted, so the failure text can list the samples in the order they were taken.
        auto sorted = samples;
        std::ranges::sort(sorted);
        const auto middle = sorted[sorted.size() / 2];
        // A band of 400 to 600 frames, for instance, would accept a middle sample from 144 to 856.
        return middle >= band.low - 256 && middle <= band.high + 256;
    };
    const bool held = waitUntil(inBand, 5s, 100ms);
    std::lock_guard lock(mutex_);
    if (tally("queue within its band", held)) {
        return std::nullopt;
    }
    std::string text;
    for (auto sample : samples) {
        text += (text.empty() ? "" : " ") + std::to_string(sample);
    }
    return "the queue is outside its band (" + std::to_string(band.low) + " to " +
           std::to_string(band.high) + " frames at a target of " + std::to_string(target) +
           "): " + text;
}

std::optional<std::string> SoakSound::checkTarget() {
    const auto status = audio_->status();
    const auto received = audio_->counters().framesReceived;
    std::lock_guard lock(mutex_);
    const bool users = status.targetInForce == status.userTarget;
    // A raised target goes back after its wait without a dry run; the watcher's sampling and the
    // step's moment (the next buffer) take a little more.
    const int returns = std::min(returnsFrom_[status.targetInForce], 14);
    const std::int64_t wait = NativeAudioCore::firstReturnAfter << returns;
    const std::int64_t slack = 3 * streamRate;
    // The frames were read before the lock, so the watcher may have noted a later change since.
    // The difference is then negative and counts as settling, which is right for a change just
    // made.
    const std::int64_t since = received - settlingSince_;
    const bool settling = !users && since <= wait + slack;
    settling_ += settling ? 1 : 0;
    if (tally("target in force the user's, or settling", users || settling)) {
        return std::nullopt;
    }
    return "the target in force is " + std::to_string(status.targetInForce) +
           " frames, the user's " + std::to_string(status.userTarget) + ", " +
           std::to_string(since / streamRate) +
           " s of the stream since it was last raised or ran dry (it goes back after " +
           std::to_string(wait / streamRate) + " s)";
}

// Opened again at the next of its tries, a second apart, and an opening's time.
std::optional<std::string> SoakSound::checkOutputBack(Clock::duration limit) {
    // Clearing the flag gives each restart one check. After two restarts in a row only the later
    // is judged, since serverStarted_ has moved on.
    if (!std::exchange(restarted_, false)) {
        return std::nullopt;
    }
    const auto back = [&] {
        std::lock_guard lock(mutex_);
        return outputBack_ >= serverStarted_;
    };
    // The wait runs 3 s past the limit so that a late return is measured: with a limit of 2 s, one
    // after 3.5 s fails and is told as such.
    waitUntil(back, std::chrono::duration_cast<std::chrono::milliseconds>(limit + 3s), 20ms);
    std::lock_guard lock(mutex_);
    const bool opened = outputBack_ >= serverStarted_;
    const auto took = outputBack_ - serverStarted_;
    // An output that did not return counts as the longest duration there is. No later return can
    // lower it, and report() prints it as "never".
    slowestReturn_ = opened ? std::max(slowestReturn_.value_or(Clock::duration(0)), took)
                            : Clock::duration::max();
    if (tally("output back within 2 s of the server's return", opened && took <= limit)) {
        return std::nullopt;
    }
    if (!opened) {
        return "native audio's output was not opened again within " +
               std::to_string(
                   std::chrono::duration_cast<std::chrono::seconds>(limit + 3s).count()) +
               " s of the sound server's return";
    }
    return "native audio's output was opened again " +
           std::to_string(std::chrono::duration<double>(took).count()) +
           " s after the sound server's return";
}

std::optional<SoakSound::Clock::duration> SoakSound::soundAfter(Clock::time_point from,
                                                                Clock::duration limit) {
    std::optional<Clock::duration> after;
    // Known once the listener has read past the limit; a listener held up by a lost server is
    // given a few seconds more.
    waitUntil(
        [&] {
            after = listener_->soundAfter(from, lastingSound);
            // Sound that begins right at the limit needs lastingSound more to prove itself: for a
            // limit of 2 s the listener must have read to 2.25 s past `from`.
            return after || listener_->heardUpTo() >= from + limit + lastingSound;
        },
        std::chrono::duration_cast<std::chrono::milliseconds>(
            std::max(from + limit + lastingSound + 3s - Clock::now(), Clock::duration(0))),
        20ms);
    std::lock_guard lock(mutex_);
    // Sound later than the limit fails the tally but is still returned, so the caller can tell
    // late from none.
    tally("sound within 2 s of a fault's end", after && *after <= limit);
    return after;
}

// A check's first use creates its pair at zero. The text is also its row's label, and report()
// knows the target check by how that label begins.
bool SoakSound::tally(const std::string& check, bool passed) {
    auto& [passes, made] = checks_[check];
    ++made;
    passes += passed ? 1 : 0;
    return passed;
}

void SoakSound::report(
    const std::function<void(const std::string&, const std::string&)>& row) const {
    // Asked before the lock, which native audio's log takes on its queue.
    const auto counters = audio_ ? audio_->counters() : NativeAudioCore::Counters{};
    std::lock_guard lock(mutex_);
    for (const auto& [check, counts] : checks_) {
        row(check, std::to_string(counts.first) + " of " + std::to_string(counts.second) +
                       (check.starts_with("target") && settling_ > 0
                            ? " (" + std::to_string(settling_) + " settling)"
                            : ""));
    }
    // Named here rather than taken from lines_, so that a kind that was not logged still gets its
    // row, with 0.
    for (const char* kind : {"output lost", "output back", "stream failed", "target raised",
                             "target returned", "queue dropped to its target"}) {
        const auto found = lines_.find(kind);
        row(std::string("native audio: ") + kind,
            std::to_string(found == lines_.end() ? 0 : found->second));
    }
    row("native audio: underruns", std::to_string(counters.underruns));
    row("native audio: frames received", std::to_string(counters.framesReceived));
    row("sound server started", std::to_string(serverStarts_) + " times");
    if (slowestReturn_) {
        char text[48];
        std::snprintf(text, sizeof text, "%.2f s",
                      std::chrono::duration<double>(*slowestReturn_).count());
        row("slowest output back after the server's return",
            *slowestReturn_ == Clock::duration::max() ? "never" : text);
    }
    row("listener connected to the sink's monitor",
        std::to_string(listener_->connections()) + " times");
}

} // namespace ostrel::soak
