#pragma once

#include "config/BridgeConfig.h"
#include "platform/SerialQueue.h"
#include "runtime/BridgeRunner.h"
#include "tests/emulator/EmulatorProcess.h"
#include "tests/soak/ProcessResources.h"
#include "tests/soak/SoakPlayer.h"
#include "tests/soak/SoakSound.h"
#include "virtualtouch/SimulatedTouch.h"
#include "virtualtouch/TouchLights.h"
#include "virtualtouch/TouchPanel.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace ostrel::soak {

struct SoakOptions {
    std::chrono::seconds duration{60};
    std::uint64_t seed = 1;
    std::string root;   // the repository whose configuration the bridge loads
    std::string folder; // the emulator's state, the bridge's lock and every child's output
    // The Touch as a client of this machine's ALSA sequencer, found there by the bridge, instead
    // of on the in-process MIDI system.
    bool alsa = false;
    // Native audio too, playing the stand-in's tone into a private sound server whose sink is
    // listened to, with the sound server's and the audio stream's faults.
    bool audio = false;
};

// An evening on the real pieces: the emulator stand-in as a child process, the bridge runner and
// a simulated MPC Touch (on the in-process MIDI system or the ALSA sequencer), played by a
// SoakPlayer, with faults at random moments (the stand-in stopped, killed, stalled, sending
// malformed frames; the Touch replugged; the bridge restarted), in the middle of held gestures too.
// At every quiet point (nothing held on the Touch) it checks that nothing is held or sounding in
// the stand-in, that the Touch shows the stand-in's LEDs and pad colours, that the bridge has one
// connection, and that this process's memory, descriptors and threads stay within a bound of what
// they were after warm-up. With sound (SoakSound), every other fault is one of the sound's (the
// sound server killed or stalled, the audio stream stalled or cut), and a quiet point also checks
// the sound: heard within 2 s of the last fault's end, the stream on the server, the queue in its
// band and the target the user's once settled. Each finding is printed with the fault before it.
class Soak {
public:
    Soak(SoakOptions options, std::ostream& out);
    ~Soak();
    Soak(const Soak&) = delete;
    Soak& operator=(const Soak&) = delete;

    // Plays for the duration and prints the table; true when every quiet point checked out.
    bool run();

private:
    enum class Fault {
        standInStopped,
        standInKilled,
        standInStalled,
        malformedFrames,
        touchReplugged,
        bridgeRestarted,
        soundServerKilled,
        soundServerStalled,
        audioStreamStalled,
        audioStreamCut,
    };
    // What a stall under way holds up.
    enum class Stall { none, standIn, soundServer, audioStream };

    double elapsed() const;
    void say(const std::string& line);
    bool startStandIn();
    bool startBridge();
    void stopBridge();
    void play(const SoakStep& step);
    void releaseEverything();
    // `during` names the gesture the fault strikes in.
    void inject(Fault fault, const std::string& during);
    void scheduleFault();
    // Lets what is stalled go on once its stall is over.
    void endStall();
    // The fault's effects are over: sound is due within 2 s.
    void faultEnded(Fault fault);
    void checkSound();
    // Nothing held on the Touch: the checks. False when one failed.
    bool quietPoint();
    void takeShown();
    void mismatch(const std::string& what);
    std::string status();
    int runnerLines(const std::string& prefix);
    void printTable();

    SoakOptions options_;
    std::ostream& out_;
    std::chrono::steady_clock::time_point start_;
    std::mt19937_64 random_;
    BridgeConfig config_;
    TouchPanel panel_;
    SoakPlayer player_;

    std::unique_ptr<SimulatedTouch> touch_;
    TouchLights shown_;
    std::map<std::string, TouchMessage> held_; // on the Touch, by control

    EmulatorServer::Ports ports_{0, 0, 0};
    std::optional<testing::EmulatorProcess> standIn_;
    std::shared_ptr<BridgeRunner> runner_;
    std::mutex linesLock_;
    std::vector<std::string> runnerLog_; // the current runner's lines

    SerialQueue queue_{"ostrel.soak"}; // the page clients' sockets
    Stall stalled_ = Stall::none;
    std::chrono::steady_clock::time_point stallEnds_;
    std::unique_ptr<SoakSound> sound_;
    // When the last fault's effects ended (or the sound began), and which fault it was.
    std::optional<std::chrono::steady_clock::time_point> soundFrom_;
    std::optional<Fault> soundAfter_;
    // The longest wait for sound after each kind's end; none when it never came.
    std::map<Fault, std::optional<std::chrono::steady_clock::duration>> soundWaits_;
    std::mutex sayLock_; // native audio's lines come from its queue
    std::chrono::steady_clock::time_point nextFault_;
    std::string lastFault_ = "none yet";
    std::map<Fault, int> faults_;
    int gestures_ = 0;
    int quietPoints_ = 0;
    int mismatches_ = 0;
    std::optional<ProcessResources> warmedUp_;
    ProcessResources peak_;
};

} // namespace ostrel::soak
