#pragma once

#include "core/Messages.h"
#include "virtualtouch/SimulatedTouch.h"
#include "virtualtouch/TouchLights.h"
#include "virtualtouch/TouchStory.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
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
// The same from a file; the error names the file.
std::expected<std::vector<TouchScriptStep>, std::string>
readTouchScriptFile(const std::string& path);

// Plays a script in real time on a simulated MPC Touch and tells it as a story, one line each:
// what the player does ("player: PAD 1 pressed, velocity 100") and what the bridge sends the Touch
// that changes what it shows ("touch <- PLAY lit"; every start-up or unknown message too), by the
// profile's control names.
class VirtualTouchPlayer {
public:
    using Print = std::function<void(const std::string&)>;

    // Starts printing what reaches the Touch.
    VirtualTouchPlayer(std::unique_ptr<SimulatedTouch> touch, Print print, TouchStory story = {});
    ~VirtualTouchPlayer();
    VirtualTouchPlayer(const VirtualTouchPlayer&) = delete;
    VirtualTouchPlayer& operator=(const VirtualTouchPlayer&) = delete;

    // Plays the steps on a thread of its own, once `ready` holds (it is polled until
    // `readyLimit`, then the steps are played anyway); after the last one it says how many
    // messages it played, and `done` is called.
    void play(std::vector<TouchScriptStep> steps, std::function<bool()> ready,
              std::function<void()> done,
              std::chrono::milliseconds readyLimit = std::chrono::seconds(10));
    // When the Touch was first sent its start-up sequence: the bridge has brought it up.
    std::optional<std::chrono::steady_clock::time_point> startedUpAt();
    // Ends the playing at once, even inside a pause. Printing goes on until the player is
    // dropped, which prints what is left first.
    void stop();

private:
    void printNew();
    // Wakes every wait and returns whether this call was the first.
    bool end(bool& flag);

    std::unique_ptr<SimulatedTouch> touch_;
    Print print_;
    const TouchStory story_;
    TouchLights shown_;
    std::mutex lock_;
    std::optional<std::chrono::steady_clock::time_point> startedUpAt_;
    std::condition_variable wake_;
    bool stopping_ = false; // the player thread ends
    bool closing_ = false;  // the printer thread ends
    std::thread player_;
    std::thread printer_;
};

} // namespace ostrel
