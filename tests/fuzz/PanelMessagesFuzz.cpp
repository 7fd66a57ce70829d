// Property: the emulator's reader of the bridge's frames never crashes; a send frame it accepts
// reads the same bytes again when the bridge's writer sends them, and any bytes the bridge's
// writer sends are read back unchanged; every frame it refuses has a log line.
#include "tests/fuzz/FuzzSupport.h"

#include "runtime/WireProtocol.h"
#include "sim/emulator/PanelMessages.h"

#include <variant>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ostrel;
    using fuzz::require;
    const BridgeFrame frame = decodeBridgeFrame(fuzz::text(data, size));
    if (const auto* send = std::get_if<BridgeFrame::Send>(&frame.value)) {
        require(decodeBridgeFrame(sendFrame(send->bytes)) == frame,
                "accepted bytes do not survive the bridge's writer");
    } else if (const auto* malformed = std::get_if<BridgeFrame::Malformed>(&frame.value)) {
        require(!malformedFrameText(*malformed).empty(), "a refused frame without a log line");
    }
    require(decodeBridgeFrame(sendFrame(std::span(data, size))) ==
                BridgeFrame{BridgeFrame::Send{Bytes(data, data + size)}},
            "the bridge's send frame is not read back as its bytes");
    return 0;
}
