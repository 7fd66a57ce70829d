#pragma once

#include "platform/MessageRouter.h"

#include <cstdio>
#include <string>

namespace ostrel {

// ALSA's and JACK's own messages ("underrun occurred", "jack server is not running", probes of
// devices that are not there) would go to standard error, where a user of the app or of the
// terminal can do nothing with them. While a route is held they go to its log instead, a few at
// a time: past `burst` lines in a `window`, the rest are counted and said in one line when the
// next window opens. Both libraries have one handler per process, so the latest route wins; once
// no route is held, ALSA's own handler is back and JACK's messages go to standard error again.
class AudioLibraryMessages {
public:
    using Log = MessageRouter::Log;
    using Limits = BurstLimit::Limits;
    using Route = MessageRouter::Route;

    // Some of ALSA's plugins print straight to standard error, past its handler (the JACK
    // plugin, when PortAudio probes every device). While this is held the process's standard
    // error goes to a file instead, whose lines go to the route's log when it ends: only for the
    // short stretch of opening a device.
    class StandardErrorCapture {
    public:
        StandardErrorCapture();
        ~StandardErrorCapture();
        StandardErrorCapture(const StandardErrorCapture&) = delete;
        StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

    private:
        std::FILE* file_ = nullptr;
        int saved_ = -1;
    };

    // While held, JACK's messages are dropped: for a probe whose failure is an answer (is a JACK
    // server there?), not a fault to report. Then they go where they went before.
    class JackHush {
    public:
        JackHush();
        ~JackHush();
        JackHush(const JackHush&) = delete;
        JackHush& operator=(const JackHush&) = delete;
    };

    // Each line is given as "NATIVE AUDIO ALSA ...", "NATIVE AUDIO JACK ..." or, for what was
    // captured from standard error, "NATIVE AUDIO " and the line.
    [[nodiscard]] static Route routeTo(Log log);
    [[nodiscard]] static Route routeTo(Log log, Limits limits);
};

} // namespace ostrel
