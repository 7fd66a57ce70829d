#pragma once

#include "config/ControlsTable.h"
#include "sim/emulator/AudioMix.h"
#include "sim/emulator/EmulatorServer.h"
#include "sim/emulator/Panel.h"

#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace ostrel {

// The emulator stand-in's logic between its sockets: the bridge's and the page's frames operate
// the panel, every change goes back to both as frames and every pad hit sounds in the mix; a stop
// saves the panel's state first. All of it runs on the server's queue, one handler at a time.
class Emulator {
public:
    using Log = std::function<void(const std::string&)>;

    // `statePath`'s saved state, when there is one, is where the panel starts.
    Emulator(const ControlsTable& table, std::string statePath, std::optional<double> toneHz,
             Log log);

    // The handlers to start the server with. `server` is where the changes go; it is attached
    // before the server serves, so no handler runs without it.
    EmulatorServer::Handlers handlers();
    void attach(EmulatorServer& server) { server_ = &server; }
    // Where each pad hit's voice starts in the audio stream (see AudioMix::onVoiceStarted).
    void onVoiceStarted(AudioMix::VoiceStarted observer) {
        mix_.onVoiceStarted(std::move(observer));
    }

    // Writes the panel's state to the state file. Off the server's queue only once the server
    // has stopped.
    std::expected<void, std::string> save();
    // Whether the control port's stop command has saved the panel.
    bool savedByStop() const { return savedByStop_; }

private:
    void bridgeText(const std::string& text);
    void pageText(const std::string& text);
    std::string stop();
    // {"held":[names...],"voices":n}: what is pressed on the panel and how many voices sound.
    std::string status() const;
    // Sends every bridge a burst of malformed frames, none of which may change what it shows.
    std::string garble();
    void broadcast(const PanelEvents& events);

    ControlsTable table_;
    Panel panel_;
    AudioMix mix_;
    std::string statePath_;
    Log log_;
    EmulatorServer* server_ = nullptr;
    std::set<int> loggedMalformed_; // kinds of ignored bridge frames already logged
    bool loggedMalformedPage_ = false;
    bool savedByStop_ = false;
};

} // namespace ostrel
