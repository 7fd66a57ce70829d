/*
 * Turns socket text into panel calls and hands the resulting events to broadcast(), which starts
 * voices in the mix and encodes each event for the bridges and the pages. The server reaches this
 * code through the closures from handlers(), which capture `this`, so the emulator must outlive
 * their use. The saved state is restored during construction, before a hello or snapshot can
 * describe the panel. Panel, log flags and stop flag have no lock here and rely on handlers
 * running one at a time.
 */
#include "sim/emulator/Emulator.h"

#include "sim/emulator/PageMessages.h"
#include "sim/emulator/PanelMessages.h"
#include "sim/emulator/PanelState.h"

#include <algorithm>
#include <type_traits>

namespace ostrel {

Emulator::Emulator(const ControlsTable& table, std::string statePath, std::optional<double> toneHz,
                   Log log)
    : table_(table), panel_(table), mix_(toneHz), statePath_(std::move(statePath)),
      log_(std::move(log)) {
    // When no state loads, the panel keeps what its own constructor gave it and nothing is logged.
    if (auto saved = loadPanelState(statePath_)) {
        panel_.restore(*saved);
        log_("emulator: panel restored from " + statePath_);
    }
}

EmulatorServer::Handlers Emulator::handlers() {
    EmulatorServer::Handlers handlers;
    handlers.bridgeHello = [this] {
        log_("emulator: bridge connected");
        return helloMessage(panel_.state());
    };
    handlers.bridgeText = [this](const std::string& text) {
        bridgeText(text);
    };
    handlers.pageHello = [this] {
        return pageSnapshot(table_, panel_);
    };
    handlers.pageText = [this](const std::string& text) {
        pageText(text);
    };
    handlers.stop = [this] {
        return stop();
    };
    handlers.status = [this] {
        return status();
    };
    handlers.garble = [this] {
        return garble();
    };
    handlers.stallAudio = [this](std::chrono::milliseconds duration) {
        const std::string reply = "audio stalled for " + std::to_string(duration.count()) + " ms";
        log_("emulator: " + reply);
        // This only queues the stall behind the running handler, so it takes effect after the
        // reply is returned. The pointer is used unchecked here and in cutAudio: attach() must
        // have come first.
        server_->stallAudio(duration);
        return reply;
    };
    handlers.cutAudio = [this] {
        log_("emulator: audio listeners cut off");
        server_->cutAudio();
        return std::string("audio cut");
    };
    // A 1024-byte packet asks for 1024 / (2 × 2) = 256 frames, which come back as 512 samples and
    // again 1024 bytes. With a length that is not a multiple of 4, the last bytes stay as they
    // were.
    handlers.renderAudio = [this](std::span<std::uint8_t> packet) {
        const Bytes bytes = littleEndianBytes(
            mix_.render(packet.size() / (AudioMix::channels * sizeof(std::int16_t))));
        std::copy_n(bytes.begin(), std::min(bytes.size(), packet.size()), packet.begin());
    };
    handlers.audioSilent = [this] {
        return mix_.isSilent();
    };
    return handlers;
}

void Emulator::bridgeText(const std::string& text) {
    const BridgeFrame frame = decodeBridgeFrame(text);
    std::visit(
        [this](const auto& value) {
            using Case = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Case, BridgeFrame::Send>) {
                broadcast(panel_.receive(value.bytes));
            } else if constexpr (std::is_same_v<Case, BridgeFrame::Ui>) {
                panel_.keepUi(value.object);
                if (server_) {
                    server_->sendToPages(pageUiMessage(value.object));
                }
            } else if (loggedMalformed_.insert(static_cast<int>(value)).second) {
                log_("emulator: " + std::string(malformedFrameText(value)));
            }
        },
        frame.value);
}

void Emulator::pageText(const std::string& text) {
    const PageFrame frame = decodePageFrame(text);
    if (const auto* press = std::get_if<PageFrame::Press>(&frame.value)) {
        broadcast(panel_.press(press->control));
    } else if (const auto* release = std::get_if<PageFrame::Release>(&frame.value)) {
        broadcast(panel_.release(release->control));
    } else if (!loggedMalformedPage_) {
        loggedMalformedPage_ = true;
        log_("emulator: ignoring a page frame that is not a press or a release");
    }
}

// After a failed save savedByStop_ stays false, which tells the owner that the state has yet to be
// written.
std::string Emulator::stop() {
    if (auto saved = save(); !saved) {
        return "error: " + saved.error();
    }
    savedByStop_ = true;
    return "stopped";
}

std::string Emulator::status() const {
    JSONValue::Array held;
    for (const std::string& name : panel_.held()) {
        held.emplace_back(name);
    }
    return JSONValue(JSONValue::Object{
                         {"held", JSONValue(std::move(held))},
                         {"voices", JSONValue(static_cast<std::int64_t>(mix_.voiceCount()))},
                     })
        .compactSorted();
}

std::string Emulator::garble() {
    // Broken in every way a frame can be short of a message, and never a valid "hello" or "vm",
    // which would rightly change what the bridge believes.
    static const char* const frames[] = {
        "not json {",
        "[1,2,3]",
        R"("led")",
        R"({"v":2,"id":14})",
        R"({"t":"led","id":"14","v":2})",
        R"({"t":"led","id":14})",
        R"({"t":"led","id":14,"v":2)",
        R"({"t":"pad","i":0})",
        R"({"t":"pad","i":"0","rgb":[127,0,0]})",
        R"({"t":"mystery","id":14,"v":2})",
    };
    if (server_ != nullptr) {
        for (const char* frame : frames) {
            server_->sendToBridges(frame);
        }
    }
    // Counts the frames in the table, 10, whatever number of bridges received them.
    return "garbled " + std::to_string(std::size(frames));
}

std::expected<void, std::string> Emulator::save() {
    if (auto saved = savePanelState(panel_.state(), statePath_); !saved) {
        log_("emulator: cannot save the panel: " + saved.error().description());
        return std::unexpected(saved.error().description());
    }
    log_("emulator: panel saved to " + statePath_);
    return {};
}

void Emulator::broadcast(const PanelEvents& events) {
    for (const PanelEvent& event : events) {
        if (const auto* hit = std::get_if<PanelEvent::PadHit>(&event.value)) {
            // Comes before the server check, so a hit sounds even with none attached. The mix
            // refuses velocity 0 or a pad outside 0-15, yet the event is still sent on.
            mix_.hit(hit->pad, hit->velocity);
        }
        if (!server_) {
            continue;
        }
        if (auto frame = bridgeMessage(event)) {
            server_->sendToBridges(std::move(*frame));
        }
        // One event may give several page frames, built from the panel as it stands after the
        // whole batch, not after this event alone.
        for (std::string& frame : pageMessages(event, panel_)) {
            server_->sendToPages(std::move(frame));
        }
    }
}

} // namespace ostrel
