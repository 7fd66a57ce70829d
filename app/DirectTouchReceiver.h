#pragma once

#include "app/DirectTouchPacket.h"
#include "app/Geometry.h"
#include "app/TouchSurface.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace ostrel {

// A named local endpoint on which the installed touch driver sends its touch points. It listens
// from creation until it is destroyed and hands each message's bytes to its handler on the main
// thread.
class DirectTouchPort {
public:
    virtual ~DirectTouchPort() = default;
};

// Takes the touch driver's points, converts them into the Touch window's coordinates and hands
// them to the page's `window.ostrelDirect` hook. It only receives: it never answers the driver and
// never opens hardware. Main thread only.
class DirectTouchReceiver {
public:
    using Handler = std::function<void(std::span<const std::uint8_t>)>;
    // Opens the endpoint under the shared name, or gives nothing when another receiver holds it.
    using OpenPort = std::function<std::unique_ptr<DirectTouchPort>(Handler)>;
    using Displays = std::function<std::vector<Display>()>;
    using Log = std::function<void(const std::string&)>;

    DirectTouchReceiver(OpenPort openPort, Displays displays);
    DirectTouchReceiver(const DirectTouchReceiver&) = delete;
    DirectTouchReceiver& operator=(const DirectTouchReceiver&) = delete;

    void setLog(Log log) { *log_ = std::move(log); }

    // Delivers to `page` from now on, listening first when not already; false when the endpoint
    // cannot be had (the page then works through its ordinary input).
    bool start(std::weak_ptr<TouchPage> page);
    // Releases a touch the page may still hold and stops listening. A later start listens anew.
    void stop();

    bool isListening() const { return port_ != nullptr; }
    // Touches started since the receiver was made; stop() keeps the count.
    std::int64_t touches() const { return touches_; }

    // Checks decoding and conversion on built messages, opening no port and no window; prints its
    // pass line to `out`, or what failed to `out` and answers false.
    static bool selfTest(std::ostream& out);

private:
    void receive(std::span<const std::uint8_t> message);

    OpenPort openPort_;
    Displays displays_;
    std::unique_ptr<DirectTouchPort> port_;
    std::weak_ptr<TouchPage> page_;
    // Shared with pending script completions, which log only while the receiver exists.
    std::shared_ptr<Log> log_ = std::make_shared<Log>();
    std::int64_t touches_ = 0;
};

} // namespace ostrel
