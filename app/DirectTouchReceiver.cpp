/*
 * Carries each touch from the port to the page: it decodes the message, looks up the current
 * window and display frames, converts the point and runs a script in the page. start() stores the
 * page and opens the port with a handler bound to this object, and stop() undoes both. The page is
 * held weakly, so a message that arrives after the page is gone is dropped.
 */
#include "app/DirectTouchReceiver.h"

namespace ostrel {

DirectTouchReceiver::DirectTouchReceiver(OpenPort openPort, Displays displays)
    : openPort_(std::move(openPort)), displays_(std::move(displays)) {}

bool DirectTouchReceiver::start(std::weak_ptr<TouchPage> page) {
    // Stored before the early return, so a second start switches to the new page while the open
    // port stays.
    page_ = std::move(page);
    if (port_) {
        return true;
    }
    // The port lives inside this receiver, so its handler never outlives it.
    port_ = openPort_([this](std::span<const std::uint8_t> message) { receive(message); });
    if (!port_) {
        return false;
    }
    if (*log_) {
        (*log_)("Direct touch receiver listening (installed driver protocol)");
    }
    return true;
}

void DirectTouchReceiver::stop() {
    if (auto page = page_.lock()) {
        // Phase 3 ends a touch. This has to go out before page_ is reset below.
        page->evaluate("window.ostrelDirect?.(3, 0, 0)", {});
    }
    port_.reset();
    page_.reset();
}

void DirectTouchReceiver::receive(std::span<const std::uint8_t> message) {
    auto packet = DirectTouchPacket::decode(message);
    if (!packet) {
        return;
    }
    auto page = page_.lock();
    if (!page) {
        return;
    }
    auto window = page->visibleWindowFrame();
    const auto displays = displays_();
    if (!window || displays.empty()) {
        return;
    }
    // The first display is the primary one, whose top edge packet coordinates are measured from.
    const WindowPoint point = toWindow(*packet, *window, displays.front().frame);
    if (packet->phase == DirectTouchPacket::starts) {
        ++touches_;
        if (*log_) {
            (*log_)(directTouchLine(touches_, point));
        }
    }
    page->evaluate(directTouchScript(packet->phase, point),
                   [weakLog = std::weak_ptr<Log>(log_)](std::optional<std::string> error) {
                       auto log = weakLog.lock();
                       if (error && log && *log) {
                           (*log)("Direct touch dispatch failed: " + *error);
                       }
                   });
}

} // namespace ostrel
