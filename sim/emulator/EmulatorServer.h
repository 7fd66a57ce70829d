#pragma once

#include "config/EmulatorAddress.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace ostrel {

class SerialQueue;
class EmulatorServerCore;

// The emulator stand-in's network side, all on 127.0.0.1. It knows nothing of the panel or the
// mix: what goes over the wire comes from and goes to the handlers.
//
// HTTP port (default 8765):
//   GET or HEAD "/touch" (any query) answers the page folder's index.html; "/touch/<file>" answers
//   that file, with a content type by its extension. Paths that would leave the page folder ("..",
//   percent-encoded dots or slashes, empty segments) and every other path answer 404; other
//   methods 405. Keep-alive follows the request; a malformed request closes the connection.
//   WebSocket upgrades on "/bridge" (the bridge) and "/page" (the panel page): the connection's
//   first frame is bridgeHello() or pageHello(); every text frame received goes to bridgeText or
//   pageText; sendToBridges and sendToPages reach every open connection of that path.
// Audio port (default 5557): a WebSocket on any path. Every listener is sent the same packets of
//   44100 Hz stereo signed 16-bit little-endian PCM, one binary frame per packet of 256 frames,
//   paced at real time by the server's steady clock whether anyone listens or not. A listener
//   that falls behind loses its oldest packets, so it hears a gap and never a burst of old audio.
// Control port (default 5554): plain TCP, one command per connection. A connection closed without
//   a command changes nothing (a port probe). The line "stop" ("\n" or "\r\n" ended, or ended by
//   the client's closing its side) calls stop(), answers its reply line followed by "\n", closes
//   the connection and then every socket, and ends wait(). With their handlers, "status",
//   "garble", "audio-stall MS" and "audio-cut" are answered by them. Any other line is answered
//   "error: unknown command" and the connection closed.
//
// Every port that speaks HTTP answers 403 to a request whose Host is not a loopback one, and to a
// WebSocket handshake from a page other than its own (see EmulatorServerGate.h); a handshake with
// bytes already sent behind it is answered 400. Each port holds at most `connectionsPerPort`
// connections: the HTTP and audio ports close a newcomer past it, the control port closes its
// oldest connection instead, so that "stop" always gets through. A bridge or page socket that
// leaves megabytes of frames untaken is closed.
//
// Every handler runs on the server's own queue "ostrel.emulator", one at a time; an absent
// handler leaves that step out (no first frame, frames ignored, silent audio; the stop reply is
// then "stopped").
class EmulatorServer {
public:
    // 0 asks for any free port; boundPorts() tells which.
    struct Ports {
        std::uint16_t http = emulator::pagePort;
        std::uint16_t control = emulator::controlPort;
        std::uint16_t audio = emulator::audioPort;
    };

    struct Handlers {
        std::function<std::string()> bridgeHello;
        std::function<void(const std::string&)> bridgeText;
        std::function<std::string()> pageHello;
        std::function<void(const std::string&)> pageText;
        // Saves whatever must survive the stop; returns the reply line.
        std::function<std::string()> stop;
        // The control port's "status" reply line, for a watcher that checks nothing stays held.
        std::function<std::string()> status;
        // The control port's "garble": sends the bridges frames they must drop; the reply line.
        std::function<std::string()> garble;
        // The control port's "audio-stall MS" (MS from 0 to 60000) and "audio-cut": faults of the
        // audio stream for the tests, which call stallAudio() and cutAudio(); the reply line.
        std::function<std::string(std::chrono::milliseconds)> stallAudio;
        std::function<std::string()> cutAudio;
        // Fills the next packet of PCM bytes (256 frames × 2 channels × 2 bytes).
        std::function<void(std::span<std::uint8_t>)> renderAudio;
        // Whether the packets rendered from now on stay silent until something starts a sound.
        // Absent: never, and every packet goes out on its own.
        std::function<bool()> audioSilent;
    };

    // Far more than real use needs: a browser holds six connections to a host besides its page
    // and audio sockets, the bridge one, the lab one command at a time.
    static constexpr std::size_t defaultConnectionsPerPort = 64;

    // The connections per port that leave, within a limit on open descriptors, enough for the
    // listeners, the event loop and the files the program reads and saves, and for the control
    // port however full the others are. At most the default.
    static std::size_t connectionsPerPortWithin(std::uint64_t descriptorLimit);

    // Listens on the three ports, taking no connection yet. A port that cannot be taken gives an
    // error text naming it, and nothing is left listening.
    static std::expected<std::unique_ptr<EmulatorServer>, std::string>
    start(Ports ports, std::string pageDir, Handlers handlers,
          std::size_t connectionsPerPort = defaultConnectionsPerPort);
    // Starts taking connections and sending audio; the handlers may run from here on. Called
    // once, when everything the handlers reach is in place (a peer may be waiting already).
    void serve();

    // Stops (as stop() then wait()). Must not be called from a handler.
    ~EmulatorServer();
    EmulatorServer(const EmulatorServer&) = delete;
    EmulatorServer& operator=(const EmulatorServer&) = delete;

    Ports boundPorts() const { return bound_; }

    // From any thread; the frame is queued behind what each connection is already sending.
    void sendToBridges(std::string text);
    void sendToPages(std::string text);

    // Faults of the audio stream, as an emulator whose audio hangs or whose audio socket fails
    // shows them to its listeners. From any thread. No packet reaches a listener for `duration`
    // from now (0 ends a stall), while every connection stays open and the mix keeps time.
    void stallAudio(std::chrono::milliseconds duration);
    // Every connection of the audio port is cut off at once; the port takes new ones as before.
    void cutAudio();

    // Returns once the server has stopped (stop() or an answered "stop" command) and every socket
    // is closed. Must not be called from a handler.
    void wait();
    // Closes every socket; returns at once. From any thread.
    void stop();

private:
    EmulatorServer(std::unique_ptr<SerialQueue> queue, std::shared_ptr<EmulatorServerCore> core,
                   Ports bound);

    std::unique_ptr<SerialQueue> queue_;
    // Declared after the queue: it goes first, while the queue's thread still runs.
    std::shared_ptr<EmulatorServerCore> core_;
    Ports bound_;
};

} // namespace ostrel
