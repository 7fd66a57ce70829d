#pragma once

#include "core/Messages.h"
#include "platform/VirtualMidiSystem.h"
#include "sim/TouchLights.h"
#include "sim/VirtualTouchDevice.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace ostrel {

// What a simulated Touch plays: the Touch lines of a replay script and the pauses between them.
// The script's other lines (emulator events, core timers, start and stop) are the real emulator's
// and the bridge's business in a live run, so they are skipped.
using TouchScriptStep = std::variant<TouchMessage, std::chrono::milliseconds>;
std::expected<std::vector<TouchScriptStep>, std::string> readTouchScript(std::istream& script);

// A simulated MPC Touch plugged into the in-process MIDI system: it plays a script in real time
// from its sources and prints, one line each, what the bridge sends to its destinations that
// changes what the Touch shows (and every start-up or unknown message).
class VirtualTouchPlayer {
public:
    using Print = std::function<void(const std::string&)>;

    // Plugs the Touch into `midi` and starts printing what reaches it.
    VirtualTouchPlayer(std::shared_ptr<VirtualMidiSystem> midi, Print print);
    ~VirtualTouchPlayer();
    VirtualTouchPlayer(const VirtualTouchPlayer&) = delete;
    VirtualTouchPlayer& operator=(const VirtualTouchPlayer&) = delete;

    // Plays the steps on a thread of its own, once `ready` holds (it is polled for a few seconds,
    // then the steps are played anyway); `done` is called after the last one.
    void play(std::vector<TouchScriptStep> steps, std::function<bool()> ready,
              std::function<void()> done);
    // Ends the playing at once, even inside a pause. Printing goes on until the player is
    // dropped, which prints what is left first.
    void stop();

private:
    void printNew();
    // Wakes every wait and returns whether this call was the first.
    bool end(bool& flag);

    std::shared_ptr<VirtualMidiSystem> midi_;
    VirtualTouch touch_;
    Print print_;
    std::map<MidiEndpointRef, std::size_t> printed_; // per destination, messages already printed
    TouchLights shown_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false; // the player thread ends
    bool closing_ = false;  // the printer thread ends
    std::thread player_;
    std::thread printer_;
};

} // namespace ostrel
