// Pad to sound: how long a pad hit on the MPC Touch takes to be heard. A pad's note-on is fed to a
// virtual MPC Touch (on the in-process MIDI system; and on the ALSA sequencer where this machine
// has one) and goes through the bridge runner and its WebSocket to the emulator stand-in, run in
// this process, whose voice for that pad starts in its paced audio stream; native audio plays the
// stream through the player a user gets (here straight to the server) into the null sink of a
// private PulseAudio server, then of a private PipeWire one, and a recording of that sink's monitor
// tells when the voice was heard. 60 hits at about 5 per second (160 to 240 ms apart, the pads in
// varying order, velocities 90 to 127, each held 40 ms) for buffer targets 256, 512 and 1024 at
// sink rates 44100 and 48000; printed as one table of median, 95th percentile and maximum per
// part:
//   (a) the pad's packet fed to the Touch -> its "send" frame read by the stand-in;
//   (b) that frame read -> the packet that holds the voice's first sample rendered (and sent: the
//       server hands a packet to its listeners as soon as it is rendered);
//   (c) that packet sent -> the buffer made of it scheduled on the player;
//   (d) that buffer scheduled -> the voice's onset in the recording;
// and the total. Beside each row, its floor: the packet wait (part b's median), the target less the
// packet that arrives into it (the queue's share), and the latency a bare libpulse client of the
// same server gets with the smallest buffer that holds, measured in the same run on the same
// recording before native audio starts (BarePulseClient.h); and the median total's ratio to it.
// Aim: within 1.5 times the floor at every target, with no underrun while the hits play.
// Then 8 hits each after 5 s of silence, when native audio has let its output idle at a long
// buffer: their total in a row of its own, "first hit after 5 s of silence", whose median is to be
// within 1 ms of the hits while sound plays.
// `--hold SECONDS` plays the stream alone (the stand-in's steady tone) at the smallest target and
// counts its dry runs.
//
// Clocks. Feeding, the stand-in's handlers (frame read, packet rendered), the stamping player
// (buffer scheduled) and the recorder's reads all read std::chrono::steady_clock in this process;
// touch_now_ns, the bridge's clock, is CLOCK_MONOTONIC too, so they are one clock. The recording's
// own clock, its frame count at 44100 Hz, is tied to it by the reads of the pipe: a read at time t
// that brings the frames read so far to N says frame N was captured no later than t, so the
// earliest t - N / 44100 over the reads is the tightest bound, the offset, and frame i was heard
// at offset + i / 44100. The null sink's clock runs up to a few thousand parts per million off the
// steady clock, which over a second comes to a millisecond, so the offset for frame i is the
// earliest over the reads within a tenth of a second of it; the table says how far off the sink ran
// and how far behind that bound the median read came. The stand-in's stream is tied by its packet
// index: the voice observer names the packet (and the frame in it) where a voice starts, stamped
// when rendered; the player's buffers are tied to packets by their contents (decoding makes the
// same 16-bit values floats exactly; a buffer that drift correction trimmed or stretched by a frame
// keeps its first frame and, to rounding, its last).
//
// Onsets. A voice starts from silence with a 5 ms attack, over what is left of the voices before
// it, so a level alone places it only roughly. The stand-in's own stream is kept, and the onset is
// where the recording best matches (normalised cross-correlation) the stream's 15 ms around the
// voice's first sample: 5 ms before it and 10 ms after. It is looked for from the moment the
// voice's buffer was scheduled (it cannot sound earlier) for 400 ms; a best match below 0.9 means
// the recording does not hold that stretch as rendered (a starved player's gap, a dropped buffer)
// and the hit counts as not heard.
#include "audio/AudioOutput.h"
#include "audio/NativeAudio.h"
#include "audio/SystemAudioOutput.h"
#include "bench/BarePulseClient.h"
#include "bench/PipeRecorder.h"
#include "bench/RecordingClock.h"
#include "midi/TouchLayer.h"
#include "platform/MidiSystemSelection.h"
#include "runtime/BridgeRunner.h"
#include "runtime/LatencyReport.h"
#include "sim/emulator/AudioPacer.h"
#include "sim/emulator/Emulator.h"
#include "sim/emulator/PanelMessages.h"
#include "tests/support/PipeWireServer.h"
#include "tests/support/PulseServer.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/ShippedConfig.h"
#include "tests/support/TempDirectory.h"
#include "tests/support/WaitUntil.h"
#include "virtualtouch/AlsaVirtualTouch.h"
#include "virtualtouch/VirtualSystemTouch.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Time = Clock::time_point;

constexpr int hitCount = 60;
// Then hits that each come after this long a silence: the voice before has died away (some 0.65 s)
// and the stream has been silent for 5 s, so native audio has let its output idle.
constexpr int hitsAfterSilence = 8;
constexpr auto voiceLasts = 700ms;
constexpr auto silenceBefore = 5s;
constexpr auto shortestGap = 160ms;
constexpr auto longestGap = 240ms;
constexpr auto holdTime = 40ms;
constexpr int softestVelocity = 90;
// The pads' notes on the Touch: PAD 1 to 16 on channel 10.
constexpr std::uint8_t firstPadNote = 37;
constexpr std::uint8_t padOn = 0x99;
constexpr std::uint8_t padOff = 0x89;

constexpr double streamRate = AudioMix::sampleRate;
constexpr std::size_t packetFrames = AudioPacer::packetFrames;
constexpr std::size_t channels = AudioMix::channels;
constexpr double packetMs = packetFrames * 1000.0 / streamRate;

constexpr std::array<std::int64_t, 3> targets{256, 512, 1024};
constexpr std::array<int, 2> sinkRates{44100, 48000};

// Far beyond any expected wait; only keeps a broken run from hanging.
constexpr auto patience = 10s;

// The device native audio plays on.
std::unique_ptr<AudioOutput> makeOutput() {
    return std::make_unique<SystemAudioOutput>();
}

using recording::ms;

struct Hit {
    int pad = 0;
    int velocity = 0;
    Clock::duration gap{}; // before the next hit
    bool afterSilence = false;
};

// The same varied playing for every configuration: never the same pad twice running, so each
// voice has a pitch of its own beside the one before it.
std::vector<Hit> hitPlan() {
    std::mt19937 random(15);
    std::uniform_int_distribution<int> step(1, AudioMix::pads - 1);
    std::uniform_int_distribution<int> velocity(softestVelocity, 127);
    std::uniform_int_distribution<long> gapMs(shortestGap.count(), longestGap.count());
    std::vector<Hit> plan;
    int pad = 0;
    for (int i = 0; i < hitCount; ++i) {
        pad = (pad + step(random)) % AudioMix::pads;
        plan.push_back({pad, velocity(random), std::chrono::milliseconds(gapMs(random))});
    }
    plan.back().gap = voiceLasts + silenceBefore;
    for (int i = 0; i < hitsAfterSilence; ++i) {
        pad = (pad + step(random)) % AudioMix::pads;
        plan.push_back({pad, velocity(random), voiceLasts + silenceBefore, true});
    }
    return plan;
}

// The emulator stand-in in this process, noting on its queue when each pad's "send" frame is
// read, when each packet is rendered (and so sent) and what it holds, and where each voice starts.
class StandIn {
public:
    struct VoiceStart {
        int pad = 0;
        std::size_t frame = 0; // in the stream since the server started
    };
    struct Record {
        std::vector<Time> padFramesRead;
        std::vector<VoiceStart> voices;
        std::vector<Time> packetsSent;
        std::vector<std::int16_t> stream; // every packet, interleaved
    };

    // With `toneHz`, its steady tone under the voices.
    static std::expected<std::unique_ptr<StandIn>, std::string>
    start(const std::string& folder, std::optional<double> toneHz = std::nullopt) {
        auto shipped = testing::loadShippedConfig();
        if (!shipped) {
            return std::unexpected(shipped.error().description());
        }
        std::unique_ptr<StandIn> standIn(new StandIn(shipped->config.controls, folder, toneHz));
        if (auto started = standIn->serve(); !started) {
            return std::unexpected(started.error());
        }
        return standIn;
    }

    EmulatorServer::Ports ports() const { return server_->boundPorts(); }

    Record record() const {
        std::lock_guard lock(mutex_);
        return record_;
    }

private:
    StandIn(const ControlsTable& table, const std::string& folder, std::optional<double> toneHz)
        : emulator_(table, folder + "/emulator-state.json", toneHz, [](const std::string&) {}) {
        // Room for a long run up front: growing the record copies it, on the pacer's thread,
        // which would hold up the packets it stands for by milliseconds.
        constexpr std::size_t packets = 100 * AudioMix::sampleRate / packetFrames;
        record_.packetsSent.reserve(packets);
        record_.stream.reserve(packets * packetFrames * channels);
    }

    std::expected<void, std::string> serve() {
        EmulatorServer::Handlers handlers = emulator_.handlers();
        handlers.bridgeText = [this,
                               handle = std::move(handlers.bridgeText)](const std::string& text) {
            const Time read = Clock::now();
            const BridgeFrame frame = decodeBridgeFrame(text);
            if (const auto* send = std::get_if<BridgeFrame::Send>(&frame.value);
                send && send->bytes.size() == 3 && send->bytes[0] == padOn && send->bytes[2] > 0) {
                std::lock_guard lock(mutex_);
                record_.padFramesRead.push_back(read);
            }
            handle(text);
        };
        handlers.renderAudio = [this, render = std::move(handlers.renderAudio)](
                                   std::span<std::uint8_t> packet) {
            render(packet); // the voice observer runs in here
            const Time sent = Clock::now();
            std::lock_guard lock(mutex_);
            record_.packetsSent.push_back(sent);
            for (std::size_t i = 0; i + 1 < packet.size(); i += 2) {
                record_.stream.push_back(static_cast<std::int16_t>(packet[i] | packet[i + 1] << 8));
            }
        };
        emulator_.onVoiceStarted([this](int pad, std::size_t frame) {
            std::lock_guard lock(mutex_);
            record_.voices.push_back({pad, record_.packetsSent.size() * packetFrames + frame});
        });
        auto server = EmulatorServer::start(
            {0, 0, 0}, std::string(OSTREL_SOURCE_DIR) + "/sim/emulator/page", std::move(handlers));
        if (!server) {
            return std::unexpected(server.error());
        }
        server_ = std::move(*server);
        emulator_.attach(*server_);
        server_->serve();
        return {};
    }

    Emulator emulator_;
    mutable std::mutex mutex_;
    Record record_;
    // Declared after the emulator and the record, which its handlers use: it stops first.
    std::unique_ptr<EmulatorServer> server_;
};

// The player native audio drives, passed through, noting when each buffer is handed to it and
// what the buffer holds, back as the stream's 16-bit samples (decoding made them floats exactly).
class StampedOutput : public AudioOutput {
public:
    struct Scheduled {
        Time at;
        std::vector<std::int16_t> samples; // interleaved
    };

    explicit StampedOutput(std::unique_ptr<AudioOutput> output) : output_(std::move(output)) {}

    std::vector<Scheduled> scheduled() const {
        std::lock_guard lock(mutex_);
        return scheduled_;
    }

    void schedule(AudioBuffer buffer, Consumed consumed) override {
        const AudioBuffer copy = buffer;
        const Time at = Clock::now();
        output_->schedule(std::move(buffer), std::move(consumed));
        Scheduled entry{at, {}};
        for (std::int64_t i = 0; i < copy.frames; ++i) {
            for (const auto& channel : copy.samples) {
                const auto value = std::lround(channel[static_cast<std::size_t>(i)] * 32768.0f);
                entry.samples.push_back(
                    static_cast<std::int16_t>(std::clamp(value, -32768L, 32767L)));
            }
        }
        std::lock_guard lock(mutex_);
        scheduled_.push_back(std::move(entry));
    }
    void play() override { output_->play(); }
    void stop() override { output_->stop(); }
    void skipTo(std::int64_t frames) override { output_->skipTo(frames); }
    bool isPlaying() const override { return output_->isPlaying(); }
    std::int64_t framesWaiting() const override { return output_->framesWaiting(); }
    void setIdle(bool idle) override { output_->setIdle(idle); }
    std::expected<void, AudioOutputError> start() override { return output_->start(); }
    void stopEngine() override { output_->stopEngine(); }
    std::string name() const override { return output_->name(); }
    double sampleRate() const override { return output_->sampleRate(); }
    int channels() const override { return output_->channels(); }
    double latencySeconds() const override { return output_->latencySeconds(); }
    std::int64_t periodFrames() const override { return output_->periodFrames(); }
    std::string devicePriority() const override { return output_->devicePriority(); }
    std::optional<std::string> failure() const override { return output_->failure(); }
    void onFailure(std::function<void()> wake) override { output_->onFailure(std::move(wake)); }
    void onUnderrun(std::function<void()> wake) override { output_->onUnderrun(std::move(wake)); }

private:
    std::unique_ptr<AudioOutput> output_;
    mutable std::mutex mutex_;
    std::vector<Scheduled> scheduled_;
};

// Whether buffer holds packet: the same frames, or the packet trimmed or stretched by one frame.
bool holds(const std::vector<std::int16_t>& buffer, std::span<const std::int16_t> packet) {
    if (buffer.size() == packet.size()) {
        return std::equal(buffer.begin(), buffer.end(), packet.begin());
    }
    if (buffer.size() + channels != packet.size() && buffer.size() != packet.size() + channels) {
        return false;
    }
    for (std::size_t c = 0; c < channels; ++c) {
        if (buffer[c] != packet[c] || std::abs(buffer[buffer.size() - channels + c] -
                                               packet[packet.size() - channels + c]) > 1) {
            return false;
        }
    }
    return true;
}

constexpr std::size_t framesPerMs = AudioMix::sampleRate / 1000;
// The stretch of the stream matched against the recording: a little of what sounded before the
// voice, the voice's attack and the start of its decay.
constexpr std::size_t beforeOnset = 5 * framesPerMs;
constexpr std::size_t afterOnset = 10 * framesPerMs;
// How long after its buffer was scheduled a voice is looked for.
constexpr std::size_t searchFrames = 400 * framesPerMs;
// Below this the recording does not hold the stretch as the stand-in rendered it (a gap from a
// starved player, or a buffer dropped), and the hit counts as not heard.
constexpr double closestMatch = 0.9;

// The mean of the two channels, as -1..1.
std::vector<float> mono(std::span<const std::int16_t> samples) {
    std::vector<float> out(samples.size() / channels);
    for (std::size_t frame = 0; frame < out.size(); ++frame) {
        out[frame] = static_cast<float>(samples[frame * channels] + samples[frame * channels + 1]) /
                     65536.0f;
    }
    return out;
}

// The recording, with running sums of its squares so a window's energy costs two look-ups.
struct Heard {
    explicit Heard(std::span<const std::int16_t> samples) : frames(mono(samples)) {
        energy.reserve(frames.size() + 1);
        energy.push_back(0);
        for (float value : frames) {
            energy.push_back(energy.back() + static_cast<double>(value) * value);
        }
    }
    std::vector<float> frames;
    std::vector<double> energy; // energy[i]: of frames 0 to i - 1
};

struct Match {
    std::size_t at = 0;   // the recording's frame
    double closeness = 0; // normalised cross-correlation, at most 1
};

// Where in the recording the stream's frame `start` was heard, looking from frame `from` on: the
// alignment at which the recording is most like the stream around that frame. Matching the whole
// stretch rather than a level places the onset to the frame, over whatever earlier voices leave
// sounding.
std::optional<Match> heardAt(const std::vector<float>& stream, std::size_t start,
                             const Heard& heard, std::size_t from) {
    if (start < beforeOnset || start + afterOnset > stream.size() ||
        heard.frames.size() < afterOnset) {
        return std::nullopt;
    }
    const std::span<const float> pattern(stream.data() + start - beforeOnset,
                                         beforeOnset + afterOnset);
    double patternEnergy = 0;
    for (float value : pattern) {
        patternEnergy += static_cast<double>(value) * value;
    }
    std::optional<Match> best;
    const std::size_t last = std::min(from + searchFrames, heard.frames.size() - afterOnset);
    for (std::size_t at = std::max(from, beforeOnset); at < last; ++at) {
        const float* window = heard.frames.data() + at - beforeOnset;
        double product = 0;
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            product += static_cast<double>(pattern[i]) * window[i];
        }
        const double windowEnergy = heard.energy[at + afterOnset] - heard.energy[at - beforeOnset];
        if (windowEnergy <= 0) {
            continue;
        }
        const double closeness = product / std::sqrt(patternEnergy * windowEnergy);
        if (!best || closeness > best->closeness) {
            best = Match{at, closeness};
        }
    }
    return best;
}

constexpr std::size_t partCount = 5;
constexpr std::array<const char*, partCount> partNames{
    "(a) pad packet fed -> \"send\" frame read", "(b) frame read -> voice's packet rendered",
    "(c) packet sent -> buffer scheduled", "(d) buffer scheduled -> voice heard",
    "total: packet fed -> voice heard"};

struct Figures {
    std::array<std::vector<double>, partCount> ms; // per part, per hit heard, sorted
    int heard = 0;
    // The hits after a silence: their totals, and their packets' sent -> heard ((c) + (d)), sorted;
    // the latter also for the hits while sound plays.
    std::vector<double> afterSilenceMs;
    std::vector<double> afterSilenceSentToHeardMs;
    std::vector<double> sentToHeardMs;
    int heardAfterSilence = 0;
    std::vector<std::string> missed; // why hits were not measured
};

struct Run {
    std::vector<Time> fed;
    StandIn::Record standIn;
    std::vector<StampedOutput::Scheduled> scheduled;
    std::vector<std::int16_t> recording;
    RecordingClock clock;
};

// Ties every hit to its frame, its voice's packet, that packet's buffer and its onset.
Figures measure(const std::vector<Hit>& plan, const Run& run) {
    Figures figures;
    const auto& record = run.standIn;
    if (record.padFramesRead.size() != plan.size() || record.voices.size() != plan.size()) {
        figures.missed.push_back(std::to_string(plan.size()) + " hits fed, " +
                                 std::to_string(record.padFramesRead.size()) + " frames read, " +
                                 std::to_string(record.voices.size()) + " voices started");
        return figures;
    }
    const std::span<const std::int16_t> rendered(record.stream);
    auto packet = [&](std::size_t k) {
        return rendered.subspan(k * packetFrames * channels, packetFrames * channels);
    };
    const std::vector<float> stream = mono(rendered);
    const Heard heard(run.recording);
    const std::size_t packets = record.packetsSent.size();
    for (std::size_t i = 0; i < plan.size(); ++i) {
        auto miss = [&](const std::string& why) {
            figures.missed.push_back("hit " + std::to_string(i) + ": " + why);
        };
        const StandIn::VoiceStart voice = record.voices[i];
        if (voice.pad != plan[i].pad) {
            miss("voice of pad " + std::to_string(voice.pad) + ", pad " +
                 std::to_string(plan[i].pad) + " hit");
            continue;
        }
        const std::size_t k = voice.frame / packetFrames;
        if (k + 1 >= packets) {
            miss("the voice's packet was not followed by another");
            continue;
        }
        const Time sent = record.packetsSent[k];
        auto candidate = std::lower_bound(
            run.scheduled.begin(), run.scheduled.end(), sent,
            [](const StampedOutput::Scheduled& entry, Time t) { return entry.at < t; });
        // Its buffer is among the first scheduled after it was sent (more only if the listener
        // fell behind and lost packets).
        std::optional<Time> scheduled;
        for (int tries = 0; candidate + 1 < run.scheduled.end() && tries < 64;
             ++candidate, ++tries) {
            if (holds(candidate->samples, packet(k)) &&
                holds((candidate + 1)->samples, packet(k + 1))) {
                scheduled = candidate->at;
                break;
            }
        }
        if (!scheduled) {
            miss("the voice's packet was never scheduled");
            continue;
        }

        // The tie never places a frame earlier than it was heard, so the scheduled moment falls
        // at or before its own frame here: the search cannot start past the voice.
        const double fromFrame = std::floor(run.clock.frameAt(*scheduled));
        const auto found =
            heardAt(stream, voice.frame, heard, static_cast<std::size_t>(std::max(fromFrame, 0.0)));
        if (!found || found->closeness < closestMatch) {
            std::ostringstream closeness;
            closeness << std::setprecision(2) << (found ? found->closeness : 0.0);
            miss("not heard as rendered (the closest match " + closeness.str() + ")");
            continue;
        }
        const Time heardTime = run.clock.timeOf(static_cast<double>(found->at));

        const Time read = record.padFramesRead[i];
        const std::array<double, partCount> parts{ms(read - run.fed[i]), ms(sent - read),
                                                  ms(*scheduled - sent), ms(heardTime - *scheduled),
                                                  ms(heardTime - run.fed[i])};
        const double sentToHeard = ms(heardTime - sent);
        if (plan[i].afterSilence) {
            figures.afterSilenceMs.push_back(parts[partCount - 1]);
            figures.afterSilenceSentToHeardMs.push_back(sentToHeard);
            ++figures.heardAfterSilence;
            continue;
        }
        figures.sentToHeardMs.push_back(sentToHeard);
        for (std::size_t p = 0; p < partCount; ++p) {
            figures.ms[p].push_back(parts[p]);
        }
        ++figures.heard;
    }
    for (auto& values : figures.ms) {
        std::sort(values.begin(), values.end());
    }
    for (auto* values :
         {&figures.afterSilenceMs, &figures.afterSilenceSentToHeardMs, &figures.sentToHeardMs}) {
        std::sort(values->begin(), values->end());
    }
    return figures;
}

struct Outcome {
    std::string failure; // empty when measured
    Figures figures;
    BarePulseClient::Result bare;
    std::vector<double> bareMs; // its clicks' hand-over to onset, sorted
    std::string device;
    double deviceLatencyMs = 0;
    NativeAudioCore::Counters counters;
    std::int64_t underrunsWhilePlaying = 0; // of counters.underruns, those while the hits played
    double loadAverage = 0;                 // over the last minute, when the run ended
    double tieSlackMs = 0;
    double driftPpm = 0;
    std::size_t reads = 0;
    std::vector<std::string> log; // native audio's
};

enum class TouchKind { inProcess, alsaSequencer };

// The process's MIDI system with a Touch plugged into it, until this goes.
class PluggedTouch {
public:
    explicit PluggedTouch(TouchKind kind) {
        if (kind == TouchKind::inProcess) {
            touch_ = VirtualSystemTouch::onProcessMidiSystem();
            return;
        }
        useMidiSystem(makeMidiSystem(MidiBackend::Alsa));
        auto touch = std::make_unique<AlsaVirtualTouch>();
        if (touch->plugged()) {
            touch_ = std::move(touch);
        }
    }
    ~PluggedTouch() {
        touch_close();
        useMidiSystem(nullptr);
    }
    PluggedTouch(const PluggedTouch&) = delete;
    PluggedTouch& operator=(const PluggedTouch&) = delete;

    SimulatedTouch* get() const { return touch_.get(); }

private:
    std::unique_ptr<SimulatedTouch> touch_;
};

enum class ServerKind { pulseAudio, pipeWire };

std::unique_ptr<testing::SoundServer> startServer(ServerKind kind, const std::string& folder,
                                                  int sinkRate) {
    if (kind == ServerKind::pulseAudio) {
        return std::make_unique<testing::PulseServer>(folder, sinkRate);
    }
    return std::make_unique<testing::PipeWireServer>(folder, sinkRate);
}

Outcome playRoad(ServerKind serverKind, TouchKind kind, std::int64_t target, int sinkRate,
                 const std::vector<Hit>& plan) {
    Outcome outcome;
    testing::TempDirectory folder;
    testing::ScopedVariable stateHome("XDG_STATE_HOME", folder.path());
    const auto server = startServer(serverKind, folder.path(), sinkRate);
    if (!server->whyNot().empty()) {
        outcome.failure = "no sound server: " + server->whyNot();
        return outcome;
    }
    const testing::ScopedVariables environment{server->environment()};
    Recording recording;
    PipeRecorder recorder(*server, folder.path(),
                          [&](std::span<const std::int16_t> samples, Time readAt) {
                              recording.add(samples, readAt);
                          });
    if (!recorder.whyNot().empty()) {
        outcome.failure = recorder.whyNot();
        return outcome;
    }
    // An idle null sink renders a long block at once before it follows a client's latency; the
    // recording's tie to the clock is made after that.
    std::this_thread::sleep_for(2500ms);
    // The bare client first, into the same recording: what the server itself costs.
    outcome.bare = BarePulseClient::run();
    if (!outcome.bare.failure.empty()) {
        outcome.failure = "bare client: " + outcome.bare.failure;
        return outcome;
    }
    auto standIn = StandIn::start(folder.path());
    if (!standIn) {
        outcome.failure = "stand-in: " + standIn.error();
        return outcome;
    }
    const EmulatorServer::Ports ports = (*standIn)->ports();

    PluggedTouch touch(kind);
    if (!touch.get()) {
        outcome.failure = "the virtual Touch could not be plugged in";
        return outcome;
    }
    BridgeOptions options;
    options.serverURL = "ws://127.0.0.1:" + std::to_string(ports.http) + "/bridge";
    options.rootPath = OSTREL_SOURCE_DIR;
    auto runner = BridgeRunner::create(options);
    runner->log = [](const std::string&) {
    };
    if (auto started = runner->start(); !started) {
        outcome.failure = "runner: " + started.error().description();
        return outcome;
    }
    struct StopRunner {
        std::shared_ptr<BridgeRunner>& runner;
        ~StopRunner() { runner->stop(); }
    } stopRunner{runner};
    if (!waitUntil([&] { return runner->state() == BridgeRunner::State{true, true}; }, patience)) {
        outcome.failure = "the runner did not connect to both the Touch and the stand-in";
        return outcome;
    }

    auto output = std::make_unique<StampedOutput>(makeOutput());
    StampedOutput& stamped = *output;
    NativeAudio::Options audioOptions;
    audioOptions.port = ports.audio;
    audioOptions.settingsPath =
        folder.write("settings.json", "{\"audioTargetFrames\": " + std::to_string(target) + "}");
    std::mutex logLock;
    auto audio = NativeAudio::create(std::move(output), audioOptions);
    audio->log = [&](const std::string& line) {
        std::lock_guard lock(logLock);
        outcome.log.push_back(line);
    };
    if (auto started = audio->start(); !started) {
        outcome.failure = "native audio: " + started.error().description();
        return outcome;
    }
    outcome.device = stamped.name();
    outcome.deviceLatencyMs = stamped.latencySeconds() * 1000;
    // Past the Touch's start-up and its light refreshes, and playing at the target.
    std::this_thread::sleep_for(
        std::max<Clock::duration>(BridgeSession::touchUpDelay + BridgeSession::refreshDelays[1],
                                  2s) +
        300ms);

    const std::int64_t underrunsBefore = audio->counters().underruns;
    Run run;
    auto next = Clock::now();
    for (const Hit& hit : plan) {
        std::this_thread::sleep_until(next);
        const auto note = static_cast<std::uint8_t>(firstPadNote + hit.pad);
        run.fed.push_back(Clock::now());
        touch.get()->play(PortRole::Public, {padOn, note, static_cast<std::uint8_t>(hit.velocity)});
        std::this_thread::sleep_for(holdTime);
        touch.get()->play(PortRole::Public, {padOff, note, 0});
        next = run.fed.back() + hit.gap;
        touch.get()->takeReceived(); // the lights it was sent are not looked at
    }
    std::this_thread::sleep_for(1s); // the last voice recorded
    outcome.counters = audio->counters();
    outcome.underrunsWhilePlaying = outcome.counters.underruns - underrunsBefore;
    audio->stop();
    std::ifstream("/proc/loadavg") >> outcome.loadAverage;

    run.clock = recording.clock();
    if (run.clock.empty()) {
        outcome.failure = "nothing was recorded";
        return outcome;
    }
    run.standIn = (*standIn)->record();
    run.scheduled = stamped.scheduled();
    run.recording = recording.samples();
    outcome.tieSlackMs = run.clock.medianSlackMs();
    outcome.driftPpm = run.clock.driftPpm();
    outcome.reads = run.clock.reads();
    outcome.figures = measure(plan, run);
    outcome.bareMs = BarePulseClient::latenciesMs(outcome.bare, recording);
    return outcome;
}

std::string fixed(double value, int width, int precision = 2) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(precision) << std::setw(width) << value;
    return text.str();
}

std::string padded(const std::string& text, std::size_t width) {
    return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

// The lines, one of each kind (the same words, whatever the numbers), with how many times each
// kind came.
std::vector<std::pair<std::string, int>> lineKinds(const std::vector<std::string>& lines) {
    std::vector<std::pair<std::string, int>> kinds;
    std::vector<std::string> words;
    for (const std::string& line : lines) {
        static const std::regex number("[0-9][0-9.]*");
        const std::string kind = std::regex_replace(line, number, "#");
        const auto known = std::find(words.begin(), words.end(), kind);
        if (known == words.end()) {
            words.push_back(kind);
            kinds.emplace_back(line, 1);
        } else {
            ++kinds[static_cast<std::size_t>(known - words.begin())].second;
        }
    }
    return kinds;
}

void printOutcome(std::int64_t target, int sinkRate, const Outcome& outcome, bool showLog) {
    const std::string config =
        fixed(static_cast<double>(target), 6, 0) + "  " + fixed(sinkRate, 7, 0) + "  ";
    const std::string indent(config.size(), ' ');
    if (!outcome.failure.empty()) {
        std::cout << config << "not measured: " << outcome.failure << "\n";
        return;
    }
    const Figures& figures = outcome.figures;
    for (std::size_t p = 0; p < partCount; ++p) {
        std::cout << (p == 0 ? config : indent) << padded(partNames[p], 44);
        if (figures.ms[p].empty()) {
            std::cout << "       -       -       -\n";
            continue;
        }
        const auto& values = figures.ms[p];
        std::cout << fixed(percentileOfSorted(values, 0.5), 8)
                  << fixed(percentileOfSorted(values, 0.95), 8) << fixed(values.back(), 8) << "\n";
    }
    // The hits after a silence, beside those while sound plays: in all, and from their packet
    // sent, where the wait for the stand-in's next packet (part b, anywhere from 0 to a packet's
    // 5.8 ms) is left out, which over 8 hits moves a median by a millisecond or more by itself.
    const auto row = [&](const char* name, const std::vector<double>& quiet,
                         const std::vector<double>& playing, bool counted) {
        std::cout << indent << padded(name, 44);
        if (quiet.empty() || playing.empty()) {
            std::cout << "       -       -       -\n";
            return;
        }
        const double difference = percentileOfSorted(quiet, 0.5) - percentileOfSorted(playing, 0.5);
        std::cout << fixed(percentileOfSorted(quiet, 0.5), 8)
                  << fixed(percentileOfSorted(quiet, 0.95), 8) << fixed(quiet.back(), 8)
                  << "  median " << (difference < 0 ? "" : "+") << fixed(difference, 0, 2)
                  << " ms from a hit while sound plays"
                  << (std::fabs(difference) <= 1 ? "" : " (over 1 ms)");
        if (counted) {
            std::cout << "; " << figures.heardAfterSilence << " of " << hitsAfterSilence
                      << " heard";
        }
        std::cout << "\n";
    };
    row("first hit after 5 s of silence", figures.afterSilenceMs, figures.ms[partCount - 1], true);
    row("  the same from its packet sent: (c) + (d)", figures.afterSilenceSentToHeardMs,
        figures.sentToHeardMs, false);
    // The floor: the wait for the stand-in's next packet (part b), the queue's share of the target
    // (the target less the packet that arrives into it), and the server's own latency as a bare
    // client gets it with the smallest buffer that holds.
    const bool floorKnown = !figures.ms[1].empty() && !outcome.bareMs.empty();
    const double packetWait = floorKnown ? percentileOfSorted(figures.ms[1], 0.5) : 0;
    const double queueShare =
        static_cast<double>(target - static_cast<std::int64_t>(packetFrames)) / 44.1;
    const double bare = floorKnown ? percentileOfSorted(outcome.bareMs, 0.5) : 0;
    const double floor = packetWait + queueShare + bare;
    std::cout << indent;
    if (floorKnown) {
        std::cout << "floor " << fixed(floor, 0, 1) << " ms = " << fixed(packetWait, 0, 1)
                  << " (packet wait) + " << fixed(queueShare, 0, 1) << " (target less a packet) + "
                  << fixed(bare, 0, 1) << " (bare client, " << outcome.bare.bufferFrames
                  << "-frame buffer, " << outcome.bare.grantedFrames << " granted)";
        if (!figures.ms[partCount - 1].empty()) {
            const double ratio = percentileOfSorted(figures.ms[partCount - 1], 0.5) / floor;
            std::cout << "; median total " << fixed(ratio, 0, 2) << " x floor"
                      << (ratio <= 1.5 ? "" : " (over 1.5)");
        }
    } else {
        std::cout << "floor not known (the bare client's clicks were not heard)";
    }
    std::cout << "; device " << fixed(outcome.deviceLatencyMs, 0, 1) << " ms as reported"
              << "; underruns " << outcome.counters.underruns << " ("
              << outcome.underrunsWhilePlaying << " while the hits played)\n"
              << indent << figures.heard << " of " << hitCount << " hits heard; " << outcome.device
              << "; load average " << fixed(outcome.loadAverage, 0, 2) << "; trimmed "
              << outcome.counters.trimmed << ", stretched " << outcome.counters.stretched
              << "; recording tied over " << outcome.reads << " reads (the median read "
              << fixed(outcome.tieSlackMs, 0, 2) << " ms behind the best near it), its clock "
              << fixed(outcome.driftPpm, 0, 0) << " ppm off the steady clock\n";
    if (showLog) {
        for (const auto& [line, times] : lineKinds(outcome.log)) {
            std::cout << indent << times << "x: " << line << "\n";
        }
    }
    for (std::size_t i = 0; i < figures.missed.size() && i < 5; ++i) {
        std::cout << indent << "not measured: " << figures.missed[i] << "\n";
    }
}

void playAll(ServerKind server, TouchKind kind, const std::vector<Hit>& plan, bool showLog) {
    std::cout
        << "\nPad to sound on " << (server == ServerKind::pulseAudio ? "PulseAudio" : "PipeWire")
        << ", the virtual Touch on "
        << (kind == TouchKind::inProcess ? "the in-process MIDI system" : "the ALSA sequencer")
        << ": " << hitCount << " hits " << shortestGap.count() << " to " << longestGap.count()
        << " ms apart, then " << hitsAfterSilence << " hits each after " << silenceBefore.count()
        << " s of silence; milliseconds\n"
        << "target     sink  part                                         median     p95     max\n";
    for (std::int64_t target : targets) {
        for (int sinkRate : sinkRates) {
            printOutcome(target, sinkRate, playRoad(server, kind, target, sinkRate, plan), showLog);
            std::cout.flush();
        }
    }
}

// The stand-in's stream alone at the smallest target, for `length` at each sink rate: the dry runs
// once the first second of playing is past, and whether the target had to be raised.
void holdAll(ServerKind serverKind, std::chrono::seconds length, bool showLog) {
    std::cout << "\nHolding 256 frames on "
              << (serverKind == ServerKind::pulseAudio ? "PulseAudio" : "PipeWire") << " for "
              << length.count() << " s\n";
    for (int sinkRate : sinkRates) {
        testing::TempDirectory folder;
        testing::ScopedVariable stateHome("XDG_STATE_HOME", folder.path());
        const auto server = startServer(serverKind, folder.path(), sinkRate);
        const std::string row = fixed(sinkRate, 7, 0) + " Hz  ";
        if (!server->whyNot().empty()) {
            std::cout << row << "not measured: no sound server: " << server->whyNot() << "\n";
            continue;
        }
        const testing::ScopedVariables environment{server->environment()};
        // A stream that sounds throughout: a silent one would let the output idle after a second.
        auto standIn = StandIn::start(folder.path(), 440);
        if (!standIn) {
            std::cout << row << "not measured: stand-in: " << standIn.error() << "\n";
            continue;
        }
        NativeAudio::Options options;
        options.port = (*standIn)->ports().audio;
        options.settingsPath = folder.write("settings.json", "{\"audioTargetFrames\": 256}");
        std::mutex logLock;
        std::vector<std::string> log;
        auto audio = NativeAudio::create(makeOutput(), options);
        audio->log = [&](const std::string& line) {
            std::lock_guard lock(logLock);
            log.push_back(line);
        };
        if (auto started = audio->start(); !started) {
            std::cout << row << "not measured: native audio: " << started.error().description()
                      << "\n";
            continue;
        }
        waitUntil([&] { return audio->status().playing; }, patience);
        std::this_thread::sleep_for(1s);
        const auto atOne = audio->counters();
        std::this_thread::sleep_for(length - 1s);
        const auto end = audio->counters();
        const auto status = audio->status();
        audio->stop();
        std::cout << row << "dry runs after the first second " << end.underruns - atOne.underruns
                  << " (" << end.underruns << " in all); target in force " << status.targetInForce
                  << "; trimmed " << end.trimmed << ", stretched " << end.stretched << "; "
                  << end.framesReceived << " frames received\n";
        std::cout.flush();
        if (showLog) {
            std::lock_guard lock(logLock);
            for (const auto& [line, times] : lineKinds(log)) {
                std::cout << "           " << times << "x: " << line << "\n";
            }
        }
    }
}

} // namespace
} // namespace ostrel

int main(int argc, char** argv) {
    using namespace ostrel;
    bool showLog = false;
    std::optional<int> holdSeconds;
    std::vector<ServerKind> servers{ServerKind::pulseAudio, ServerKind::pipeWire};
    bool usage = false;
    for (int i = 1; i < argc && !usage; ++i) {
        const std::string arg = argv[i];
        if (arg == "--log") {
            showLog = true;
        } else if (arg == "--server" && i + 1 < argc) {
            const std::string name = argv[++i];
            usage = name != "pulseaudio" && name != "pipewire";
            servers = {name == "pipewire" ? ServerKind::pipeWire : ServerKind::pulseAudio};
        } else if (arg == "--hold" && i + 1 < argc) {
            holdSeconds = std::atoi(argv[++i]);
            usage = *holdSeconds < 2;
        } else {
            usage = true;
        }
    }
    if (usage) {
        std::cerr << "usage: pad_to_sound_bench [--log] [--server pulseaudio|pipewire] "
                     "[--hold SECONDS]\n"
                     "  --log     also print native audio's log, one line of each kind\n"
                     "  --server  only that sound server (both by default)\n"
                     "  --hold    instead of the pad-to-sound table, play the stand-in's stream at "
                     "a target of 256 frames for that long at each sink rate and count the dry "
                     "runs after the first second\n";
        return 2;
    }
    if (holdSeconds) {
        for (ServerKind server : servers) {
            holdAll(server, std::chrono::seconds(*holdSeconds), showLog);
        }
        return 0;
    }
    std::cout
        << "Clocks: feeding, the stand-in's handlers, the player's scheduling and the "
           "recorder's reads read std::chrono::steady_clock (touch_now_ns is the same "
           "CLOCK_MONOTONIC). The recording's frame i was heard at offset + i/44100, the "
           "offset the earliest (read time - frames read so far/44100) over the reads within "
           "a tenth of a second of frame i. The stand-in's packets are tied by index (its voice "
           "observer) and to the player's buffers by their contents.\n";
    const std::vector<Hit> plan = hitPlan();
    for (ServerKind server : servers) {
        playAll(server, TouchKind::inProcess, plan, showLog);
        if (AlsaVirtualTouch::sequencerAvailable()) {
            playAll(server, TouchKind::alsaSequencer, plan, showLog);
        } else {
            std::cout << "\nThe ALSA sequencer variant is skipped: this machine has no ALSA "
                         "sequencer (/dev/snd/seq).\n";
        }
    }
    return 0;
}
