#include "tests/soak/Soak.h"

#include "config/ConfigLoading.h"
#include "config/JSONValue.h"
#include "platform/MidiSystemSelection.h"
#include "tests/emulator/EmulatorClients.h"
#include "tests/soak/SoakPicture.h"
#include "tests/support/BringLoopbackUp.h"
#include "tests/support/WaitUntil.h"
#include "virtualtouch/AlsaVirtualTouch.h"
#include "virtualtouch/VirtualSystemTouch.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <utility>

namespace ostrel::soak {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The index is the numeric value of Soak::Fault, so the table must keep the order of that enum: 4
// is touchReplugged and gives "Touch unplugged and plugged back". A new kind needs its name at the
// same position.
std::string faultName(int fault) {
    static const char* const names[] = {
        "stand-in stopped by its control port, restarted",
        "stand-in killed (SIGKILL, no save), restarted",
        "stand-in stalled (SIGSTOP) for seconds",
        "stand-in sent malformed frames",
        "Touch unplugged and plugged back",
        "bridge stopped and started",
        "sound server killed (SIGKILL), started again",
        "sound server stalled (SIGSTOP) for seconds",
        "emulator's audio stream stalled for seconds",
        "emulator's audio stream cut",
    };
    return names[fault];
}

// The soak's conditions ask the stand-in over its sockets: a poll every 20 ms is plenty.
template <class Condition> bool within(std::chrono::milliseconds limit, Condition condition) {
    return waitUntil(condition, limit, 20ms);
}

// Two decimals: a wait of 1234 ms reads "1.23 s".
std::string secondsText(Clock::duration duration) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", std::chrono::duration<double>(duration).count());
    return text;
}

// A configuration that does not load becomes an exception, since this runs in the constructor's
// initialiser list, where there is no result to return.
BridgeConfig loadConfig(const std::string& root) {
    auto loaded = loadRepositoryConfig({.root = root});
    if (!loaded) {
        throw std::runtime_error(loaded.error().description());
    }
    return std::move(loaded->config);
}

} // namespace

// The initialisers depend on the order of the members in the class: options_ takes over the
// argument first, config_ needs its root, panel_ needs the profile in config_ and player_ needs
// panel_. Reordering the members would read one before it is built. A constructor that throws
// leaves no object, so the destructor does not run then.
Soak::Soak(SoakOptions options, std::ostream& out)
    : options_(std::move(options)), out_(out), start_(Clock::now()), random_(options_.seed),
      config_(loadConfig(options_.root)), panel_(TouchPanel::fromProfile(config_.profile)),
      player_(panel_, options_.seed) {
    // The bridge's single-instance lock lives under the state folder.
    ::setenv("XDG_STATE_HOME", options_.folder.c_str(), 1);
    if (options_.audio) {
        sound_ = std::make_unique<SoakSound>(options_.folder + "/sound",
                                             [this](const std::string& line) { say(line); });
    }
    if (!options_.alsa) {
        touch_ = VirtualSystemTouch::onProcessMidiSystem();
        return;
    }
    if (!AlsaVirtualTouch::sequencerAvailable()) {
        throw std::runtime_error("no ALSA sequencer this user may open (/dev/snd/seq)");
    }
    ::setenv("OSTREL_MIDI", "alsa", 1);
    testing::bringLoopbackUp();
    auto touch = std::make_unique<AlsaVirtualTouch>(AlsaVirtualTouch::Naming::Device);
    if (!touch->plugged()) {
        throw std::runtime_error("the ALSA sequencer refused the Touch's client");
    }
    touch_ = std::move(touch);
}

Soak::~Soak() {
    stopBridge();
    sound_.reset();
    if (standIn_) {
        standIn_->signal(SIGCONT);
        standIn_->signal(SIGKILL);
        standIn_->wait(10s);
    }
    useMidiSystem(nullptr);
}

double Soak::elapsed() const {
    return std::chrono::duration<double>(Clock::now() - start_).count();
}

// The time is read under the lock, so stamps do not run backwards from line to line when two
// threads speak. Each line is flushed at once and is there to read even if the process dies right
// after it.
void Soak::say(const std::string& line) {
    std::lock_guard guard(sayLock_);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%7.1f s] ", elapsed());
    out_ << stamp << line << std::endl;
}

// The first call passes the zeros ports_ starts with and then keeps the ports the child reports. A
// restart passes those back, so the new child is asked for the same ones and the URL a running
// bridge already has stays right. emplace() drops the former process object before it builds the
// new one, so a former child must have ended by then.
bool Soak::startStandIn() {
    std::vector<std::string> tone;
    if (options_.audio) {
        tone = {"--tone", "440"};
    }
    standIn_.emplace(options_.folder, ports_, tone);
    if (!standIn_->listening()) {
        say("the stand-in did not start: " + standIn_->output());
        return false;
    }
    ports_ = standIn_->ports();
    return true;
}

bool Soak::startBridge() {
    {
        std::lock_guard guard(linesLock_);
        runnerLog_.clear();
    }
    BridgeOptions options;
    options.serverURL = standIn_->bridgeURL();
    options.rootPath = options_.root;
    runner_ = BridgeRunner::create(options);
    runner_->log = [this](const std::string& line) {
        std::lock_guard guard(linesLock_);
        runnerLog_.push_back(line);
    };
    if (auto started = runner_->start(); !started) {
        say("the bridge did not start: " + started.error().description());
        runner_.reset();
        return false;
    }
    return true;
}

// Does nothing without a runner, so the destructor may call it after a start that failed.
void Soak::stopBridge() {
    if (runner_) {
        runner_->stop();
        runner_.reset();
    }
}

// A press step brings the message that will undo it, and held_ keeps that message under the
// control's name until the matching release step. Releasing everything therefore needs no
// knowledge of the gesture. Releasing a control that is not in the map, as happens when a replug
// cleared it in mid-gesture, changes nothing there.
void Soak::play(const SoakStep& step) {
    if (step.hold == SoakStep::Hold::press) {
        held_.insert_or_assign(step.control, step.release);
    } else if (step.hold == SoakStep::Hold::release) {
        held_.erase(step.control);
    }
    touch_->play(step.message.role, step.message.bytes);
}

// Sends the stored releases 10 ms apart, in the order of the control names and not in the order
// they were pressed.
void Soak::releaseEverything() {
    for (const auto& [control, release] : held_) {
        touch_->play(release.role, release.bytes);
        std::this_thread::sleep_for(10ms);
    }
    held_.clear();
}

// In the loop this runs after inject() has returned, so the time a fault itself takes is not part
// of the gap. The mean of 3000 and 17000 ms is 10 s, which gives the six a minute.
void Soak::scheduleFault() {
    // Some six faults a minute, at random moments.
    nextFault_ = Clock::now() + std::chrono::milliseconds(
                                    std::uniform_int_distribution<int>(3000, 17000)(random_));
}

// Notes the fault, ends an earlier stall where it must, then causes the new one. Faults that are
// over on return are reported to faultEnded() at the bottom. Stalls only set stalled_ and
// stallEnds_ and return, and endStall() reports them later. A piece that cannot be brought back
// throws, because the run has nothing left to test.
void Soak::inject(Fault fault, const std::string& during) {
    const auto pick = [&](int low, int high) {
        return std::chrono::milliseconds(std::uniform_int_distribution<int>(low, high)(random_));
    };
    // Built before the fault acts, since a replug empties held_. Only the first held control by
    // name is mentioned, as in "... at 42 s during walk to B with SHIFT held".
    lastFault_ = faultName(static_cast<int>(fault)) + " at " + std::to_string(int(elapsed())) +
                 " s during " + during +
                 (held_.empty() ? "" : " with " + held_.begin()->first + " held");
    ++faults_[fault];
    say("fault: " + lastFault_);
    if (fault != Fault::touchReplugged && fault != Fault::bridgeRestarted) {
        // A stalled program neither answers its control port nor ends, and a stall begun ends
        // the one before.
        stallEnds_ = Clock::now();
        endStall();
    }
    switch (fault) {
    case Fault::standInStopped:
    case Fault::standInKilled: {
        if (fault == Fault::standInStopped) {
            const std::string reply = testing::control(ports_.control, "stop\n");
            if (reply != "stopped\n") {
                mismatch("the stand-in answered the stop with \"" + reply + "\"");
            }
        } else {
            standIn_->signal(SIGKILL);
        }
        // The restart asks for the same ports, so the old process has to be gone first. One that
        // outlives 20 s is a finding, and is then killed so that the run can go on.
        if (!standIn_->wait(20s)) {
            mismatch("the stand-in did not end");
            standIn_->signal(SIGKILL);
            standIn_->wait(10s);
        }
        std::this_thread::sleep_for(pick(200, 2000));
        if (!startStandIn()) {
            throw std::runtime_error("the stand-in could not be restarted");
        }
        break;
    }
    case Fault::standInStalled:
        // A stopped process keeps its sockets open, so the other side sees silence and not a
        // closed connection. That makes this a different case from the two faults above.
        standIn_->signal(SIGSTOP);
        // The player goes on meanwhile.
        stalled_ = Stall::standIn;
        stallEnds_ = Clock::now() + pick(1000, 5000);
        break;
    case Fault::malformedFrames:
        if (const std::string reply = testing::control(ports_.control, "garble\n");
            !reply.starts_with("garbled")) {
            mismatch("the stand-in answered the garble with \"" + reply + "\"");
        }
        break;
    case Fault::touchReplugged:
        touch_->unplug();
        // The player's hands were on it: what they held is not let go through the Touch.
        held_.clear();
        std::this_thread::sleep_for(pick(200, 2000));
        // Drops what the Touch received before it was unplugged. Left in place, it would be
        // applied by the next takeShown() on top of the dark picture set below and show lights
        // that are no longer lit. It has to happen before the Touch is plugged in again, or the
        // first new lights would be lost with it.
        touch_->takeReceived();
        shown_ = TouchLights{}; // a Touch that was unplugged comes back dark
        if (!touch_->plug()) {
            throw std::runtime_error("the Touch could not be plugged back");
        }
        break;
    case Fault::bridgeRestarted:
        // held_ is kept here, unlike for a replug: the Touch stays plugged in with its controls
        // down, and their releases reach the new bridge.
        stopBridge();
        std::this_thread::sleep_for(pick(100, 1000));
        if (!startBridge()) {
            throw std::runtime_error("the bridge could not be restarted");
        }
        break;
    case Fault::soundServerKilled:
        sound_->killServer(pick(200, 2000));
        break;
    case Fault::soundServerStalled:
        sound_->stallServer();
        stalled_ = Stall::soundServer;
        stallEnds_ = Clock::now() + pick(1000, 5000);
        break;
    case Fault::audioStreamStalled: {
        const auto length = pick(1000, 5000);
        const std::string asked = "audio-stall " + std::to_string(length.count()) + "\n";
        if (const std::string reply = testing::control(ports_.control, asked);
            reply != "audio stalled for " + std::to_string(length.count()) + " ms\n") {
            mismatch("the stand-in answered the audio stall with \"" + reply + "\"");
        }
        stalled_ = Stall::audioStream;
        stallEnds_ = Clock::now() + length;
        break;
    }
    case Fault::audioStreamCut:
        if (const std::string reply = testing::control(ports_.control, "audio-cut\n");
            reply != "audio cut\n") {
            mismatch("the stand-in answered the audio cut with \"" + reply + "\"");
        }
        break;
    }
    // A replug or a bridge restart can strike while an earlier stall is still under way. Sound is
    // not due yet then, and the end of that stall will set the moment it is.
    if (stalled_ == Stall::none) {
        faultEnded(fault);
    }
}

// The wait for sound starts now, or at the sink's own time if that is later. Each call replaces
// what the one before left, so checkSound() judges the latest fault only.
void Soak::faultEnded(Fault fault) {
    soundFrom_ = sound_ ? std::max(Clock::now(), sound_->sinkPlaysFrom()) : Clock::now();
    soundAfter_ = fault;
}

// The loop calls this between steps, so a stall can outlast its time by as much as one step's wait
// or pause. To end one early, a caller sets stallEnds_ to now first, which lets it past the time
// test. stalled_ is cleared before the work is done, so one stall is not ended twice.
void Soak::endStall() {
    if (stalled_ == Stall::none || Clock::now() < stallEnds_) {
        return;
    }
    switch (std::exchange(stalled_, Stall::none)) {
    case Stall::none:
        break;
    case Stall::standIn:
        standIn_->signal(SIGCONT);
        faultEnded(Fault::standInStalled);
        break;
    case Stall::soundServer:
        sound_->resumeServer();
        faultEnded(Fault::soundServerStalled);
        break;
    case Stall::audioStream:
        // Over by itself at its time; one ended early is ended at once.
        try {
            testing::control(ports_.control, "audio-stall 0\n");
        } catch (const std::exception&) {
            // the stand-in stopped meanwhile: nothing to go on
        }
        faultEnded(Fault::audioStreamStalled);
        break;
    }
}

// Sound that lasts, within 2 s of the last fault's end: a restarted server played into again, a
// stalled one caught up with, a stream reconnected or resumed, the stand-in back.
void Soak::checkSound() {
    // soundFrom_ is reset at the end, so each moment is judged once, and a quiet point with no
    // fault since the last one has nothing to judge here.
    if (!sound_ || !soundFrom_) {
        return;
    }
    const auto after = sound_->soundAfter(*soundFrom_, 2s);
    const std::string name =
        soundAfter_ ? faultName(static_cast<int>(*soundAfter_)) : std::string("the start");
    if (soundAfter_) {
        // The longest wait, and none once it never came.
        if (const auto found = soundWaits_.find(*soundAfter_); found == soundWaits_.end()) {
            soundWaits_.emplace(*soundAfter_, after);
        } else if (found->second && (!after || *after > *found->second)) {
            // Waits of 0.8 s and then 1.4 s leave 1.4 s. If none came the next time, the entry
            // becomes empty and stays so, even when 0.5 s follows.
            found->second = after;
        }
    }
    if (!after || *after > 2s) {
        mismatch("no sound within 2 s of the end of " + name +
                 (after ? " (it came after " + secondsText(*after) + ")" : " (none came)"));
    }
    soundFrom_.reset();
}

// Applies the outputs in the order they came, so the last value for a light wins. shown_ carries
// over between calls, because the Touch is sent changes and keeps the rest.
void Soak::takeShown() {
    for (const TouchOutput& output : touch_->takeReceived()) {
        shown_.apply(output);
    }
}

// Only counts and prints. The run goes on, so one quiet point can add several findings.
void Soak::mismatch(const std::string& what) {
    ++mismatches_;
    say("MISMATCH after " + lastFault_ + ": " + what);
}

std::string Soak::status() {
    try {
        return testing::control(ports_.control, "status\n");
    } catch (const std::exception& error) {
        return std::string("no answer: ") + error.what();
    }
}

int Soak::runnerLines(const std::string& prefix) {
    std::lock_guard guard(linesLock_);
    return static_cast<int>(
        std::count_if(runnerLog_.begin(), runnerLog_.end(),
                      [&](const std::string& line) { return line.starts_with(prefix); }));
}

bool Soak::quietPoint() {
    ++quietPoints_;
    stallEnds_ = Clock::now();
    endStall();
    const int before = mismatches_;

    if (sound_) {
        checkSound();
        // The braces run all four checks, in this order, before the first finding is reported.
        for (auto wrong : {sound_->checkOutputBack(2s), sound_->checkStreamOnServer(),
                           sound_->checkQueueInBand(), sound_->checkTarget()}) {
            if (wrong) {
                mismatch(*wrong);
            }
        }
    }

    // Nothing held on the Touch, so nothing held in the stand-in, and its voices die away.
    const auto statusJSON = [&] {
        return JSONValue::parse(status());
    };
    // Needs an array that is present and empty. A missing answer or field counts as still held, so
    // silence does not pass for success.
    const auto heldNothing = [&] {
        auto json = statusJSON();
        const JSONValue* held = json ? json->get("held") : nullptr;
        return held != nullptr && held->arrayValue() != nullptr && held->arrayValue()->empty();
    };
    if (!within(10s, heldNothing)) {
        mismatch("held in the stand-in with nothing held on the Touch: " + status());
    }
    const auto silent = [&] {
        auto json = statusJSON();
        return json && json->get("voices") != nullptr && json->get("voices")->intValue() == 0;
    };
    if (!within(5s, silent)) {
        mismatch("voices still sounding in the stand-in: " + status());
    }

    // The Touch shows the stand-in's lights once the bridge has caught up.
    std::vector<std::string> differences{"no snapshot from the stand-in's page socket"};
    // The result of the wait is not used: differences holds one entry from the start and is
    // replaced by each comparison, so a snapshot that does not arrive is a finding too. Each round
    // takes new Touch output and opens a new page client for a fresh snapshot. Lights that change
    // between the two make one round differ, and the next compares again.
    within(15s, [&] {
        takeShown();
        testing::FrameClient page(queue_, ports_.http, "/page");
        if (!within(3s, [&] { return !page.received().empty(); })) {
            return false;
        }
        auto panel = panelFromPageSnapshot(page.received().front());
        if (!panel) {
            return false;
        }
        differences = pictureMismatches(config_, *panel, shown_);
        return differences.empty();
    });
    if (!differences.empty()) {
        std::string text;
        // At most six are spelled out: nine differences give six and "; and 3 more".
        for (std::size_t i = 0; i < differences.size() && i < 6; ++i) {
            text += (i ? "; " : "") + differences[i];
        }
        if (differences.size() > 6) {
            text += "; and " + std::to_string(differences.size() - 6) + " more";
        }
        mismatch("the Touch's lights differ from the stand-in's: " + text);
    }

    // One connection to the stand-in, and the Touch up.
    BridgeRunner::State state;
    int open = 0;
    // Three connected lines and two closed ones make one open connection; two open ones would fail
    // as surely as none. The values live outside the lambda so that the finding can print those of
    // the last poll.
    const bool once = within(10s, [&] {
        state = runner_->state();
        open = runnerLines("bridge socket connected") - runnerLines("bridge socket closed");
        return state.touchConnected && state.socketConnected && open == 1;
    });
    if (!once) {
        mismatch("the bridge is not connected once to each side (Touch " +
                 std::string(state.touchConnected ? "up" : "down") + ", socket " +
                 (state.socketConnected ? "up" : "down") + ", " + std::to_string(open) +
                 " connections open)");
    }

    // Flat resources once warmed up: a quarter of the run, at most half a minute.
    const ProcessResources now = currentResources();
    // A run of 60 s warms up for 15 s, and one of two minutes or more for 30 s. The first quiet
    // point after that sets the baseline, which then stays fixed, so slow growth adds up against
    // it.
    const double warmUp = std::min(30.0, options_.duration.count() / 4.0);
    if (!warmedUp_ && elapsed() >= warmUp) {
        warmedUp_ = now;
        say("warmed up: " + now.describe());
    } else if (warmedUp_) {
        peak_.residentKb = std::max(peak_.residentKb, now.residentKb);
        peak_.descriptors = std::max(peak_.descriptors, now.descriptors);
        peak_.threads = std::max(peak_.threads, now.threads);
        // Allocators keep freed memory for reuse: a bound well above the working set, and far
        // below what an evening's leak adds.
        const long memoryBound = warmedUp_->residentKb + warmedUp_->residentKb / 4 + 32 * 1024;
        // A baseline of 100000 KB allows 100000 + 25000 + 32768 = 157768 KB. Exactly 16 more
        // descriptors or 4 more threads still pass.
        if (now.residentKb > memoryBound || now.descriptors > warmedUp_->descriptors + 16 ||
            now.threads > warmedUp_->threads + 4) {
            mismatch("grown since warm-up: " + now.describe() + " (then " + warmedUp_->describe() +
                     ")");
        }
    }
    say(std::string("quiet point ") + std::to_string(quietPoints_) +
        (mismatches_ == before
             ? ": nothing held, lights match, one connection, " +
                   std::string(sound_ ? "sound playing in band, " : "") + now.describe()
             : ": see above"));
    return mismatches_ == before;
}

// False either when a piece does not start, and then without a table, or when any quiet point
// found a mismatch.
bool Soak::run() {
    say("soak for " + std::to_string(options_.duration.count()) + " s with seed " +
        std::to_string(options_.seed) +
        ": the stand-in as a child process, the bridge runner, a Touch on " +
        (options_.alsa ? "the ALSA sequencer" : "the in-process MIDI system") +
        (sound_ ? ", native audio into a private sound server" : ""));
    if (!startStandIn() || !startBridge()) {
        return false;
    }
    if (sound_) {
        sound_->play(ports_.audio);
        // soundAfter_ stays empty here, so the first check speaks of "the start" and adds no row
        // to the longest waits.
        soundFrom_ = std::max(Clock::now(), sound_->sinkPlaysFrom());
    }
    // Checked once before any gesture or fault, so a mismatch found here comes from the start-up
    // alone.
    quietPoint();
    scheduleFault();
    auto nextQuiet = Clock::now() + 10s;
    auto nextProgress = Clock::now() + 10s;
    // Counted from construction, as elapsed() is, so starting the pieces uses up part of the
    // duration.
    const auto end = start_ + options_.duration;
    bool checkDue = false;
    // Every kind of fault once in each round, in an order the seed shuffles, so a short run
    // meets most of them; with sound, the sound's faults take every other turn.
    std::vector<Fault> deck;
    std::vector<Fault> soundDeck;
    bool soundsTurn = false;
    // Takes from the back of a shuffled deck and refills it only when it is empty, so a kind does
    // not return before the others of its deck have come. With sound, the first draw is from the
    // sound deck: eight draws give all four sound faults and four of the six others.
    const auto draw = [&] {
        soundsTurn = sound_ && !soundsTurn;
        auto& from = soundsTurn ? soundDeck : deck;
        if (from.empty()) {
            from = soundsTurn ? std::vector{Fault::soundServerKilled, Fault::soundServerStalled,
                                            Fault::audioStreamStalled, Fault::audioStreamCut}
                              : std::vector{Fault::standInStopped, Fault::standInKilled,
                                            Fault::standInStalled, Fault::malformedFrames,
                                            Fault::touchReplugged, Fault::bridgeRestarted};
            std::shuffle(from.begin(), from.end(), random_);
        }
        const Fault fault = from.back();
        from.pop_back();
        return fault;
    };
    // Every other replug waits for a bank walk and strikes once the walk's bank button is down,
    // while the bridge presses PAD BANK and waits for the bank lights: the moment a replug is most
    // likely to leave a bank light wrong. It waits half a minute at most.
    std::optional<Fault> due;
    Clock::time_point dueSince;
    bool waitsForWalk = false;
    int replugsDrawn = 0;
    while (Clock::now() < end) {
        const SoakGesture gesture = player_.next();
        ++gestures_;
        bool faulted = false;
        // Ends the wait of the fault that is due and sets the time of the next. The faulted flag
        // limits a gesture to one fault.
        const auto strike = [&] {
            inject(*due, gesture.name);
            due.reset();
            scheduleFault();
            faulted = true;
        };
        for (const SoakStep& step : gesture.steps) {
            std::this_thread::sleep_for(step.wait);
            endStall();
            if (!faulted && !due && Clock::now() >= nextFault_) {
                due = draw();
                dueSince = Clock::now();
                // The count rises only when a replug is drawn: the first strikes at once, the
                // second waits for a walk, the third strikes at once again.
                waitsForWalk = *due == Fault::touchReplugged && ++replugsDrawn % 2 == 0;
            }
            // Strikes before the step is played, so a control this step presses is not yet held.
            if (!faulted && due && !waitsForWalk) {
                strike();
            }
            play(step);
            // Tested after play(), so the button is already down when the replug comes. SHIFT is
            // left out because pressing it alone does not yet press a bank button.
            const bool walkBankDown = gesture.name.starts_with("walk to ") &&
                                      step.hold == SoakStep::Hold::press && step.control != "SHIFT";
            if (!faulted && due && waitsForWalk &&
                (walkBankDown || Clock::now() - dueSince > 30s)) {
                strike();
            }
        }
        std::this_thread::sleep_for(player_.pause());
        endStall();
        // Stays set until a check has been made, so a fault that stalls something gets its quiet
        // point some gestures later.
        checkDue = checkDue || faulted || Clock::now() >= nextQuiet;
        // A stall lasts its seconds while the player goes on; the check comes after it.
        if (checkDue && stalled_ == Stall::none) {
            releaseEverything();
            quietPoint();
            nextQuiet = Clock::now() + 10s;
            checkDue = false;
        }
        if (Clock::now() >= nextProgress) {
            say("progress: " + std::to_string(gestures_) + " gestures, " +
                std::to_string(quietPoints_) + " quiet points, " + std::to_string(mismatches_) +
                " mismatches");
            nextProgress = Clock::now() + 10s;
        }
    }
    releaseEverything();
    // Made even if a stall is still under way, which quietPoint() then cuts short.
    quietPoint();
    if (sound_) {
        // Its lines would otherwise run into the table.
        sound_->stop();
    }
    printTable();
    return mismatches_ == 0;
}

void Soak::printTable() {
    out_ << "\nsoak of " << options_.duration.count() << " s, seed " << options_.seed << "\n";
    // Values start in one column: "mismatches" has 10 characters and gets 42 spaces. A name of 52
    // or more gets a single space.
    const auto row = [&](const std::string& name, const std::string& value) {
        out_ << "  " << name << std::string(name.size() < 52 ? 52 - name.size() : 1, ' ') << value
             << "\n";
    };
    row("gestures played", std::to_string(gestures_));
    // The sound faults are last in the enum, so without sound the rows can stop at
    // bridgeRestarted. A kind that did not strike is listed with 0.
    const auto lastFault = sound_ ? Fault::audioStreamCut : Fault::bridgeRestarted;
    for (int fault = 0; fault <= static_cast<int>(lastFault); ++fault) {
        const auto found = faults_.find(static_cast<Fault>(fault));
        row(faultName(fault), std::to_string(found == faults_.end() ? 0 : found->second));
    }
    row("quiet points checked", std::to_string(quietPoints_));
    row("mismatches", std::to_string(mismatches_));
    if (sound_) {
        sound_->report(row);
        out_ << "  longest wait for sound after the end of:\n";
        for (const auto& [fault, longest] : soundWaits_) {
            row("    " + faultName(static_cast<int>(fault)),
                longest ? secondsText(*longest) : "none came");
        }
    }
    if (warmedUp_) {
        row("after warm-up", warmedUp_->describe());
        row("largest since", peak_.describe());
    }
    out_ << std::flush;
}

} // namespace ostrel::soak
