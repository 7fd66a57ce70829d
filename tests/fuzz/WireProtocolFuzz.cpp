// Property: the bridge's reader of the emulator's frames never crashes, and the LED and pad
// events it reads come back the same when the emulator's own writer sends them again, so the two
// sides of the socket agree on every value the bridge accepts. The other way, a ui frame the bridge
// writes with the input as a text is read back by the emulator with that text unchanged.
#include "tests/fuzz/FuzzSupport.h"

#include "runtime/WireProtocol.h"
#include "sim/emulator/PanelMessages.h"

#include <variant>

namespace {

// A ui object is written only when its texts are UTF-8.
void uiFrameRoundTrip(std::string_view input) {
    using namespace ostrel;
    using fuzz::require;
    const std::string text(input);
    auto frame = uiFrame(UiObject{{"t", std::string("ui")}, {"text", text}});
    if (!frame) {
        return;
    }
    auto read = decodeBridgeFrame(*frame);
    const auto* ui = std::get_if<BridgeFrame::Ui>(&read.value);
    require(ui != nullptr, "a ui frame is not read as one");
    const JSONValue* member = ui->object.get("text");
    require(member != nullptr && member->stringValue() && *member->stringValue() == text,
            "a ui frame's text does not survive the emulator's reader");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ostrel;
    using fuzz::require;
    uiFrameRoundTrip(fuzz::text(data, size));
    auto event = decodeSampleMessage(fuzz::text(data, size));
    if (!event) {
        return 0;
    }
    if (const auto* led = std::get_if<SampleEvent::Led>(&event->value)) {
        require(decodeSampleMessage(ledMessage(led->id, led->v)) == event,
                "an LED does not survive the emulator's writer");
    } else if (const auto* pad = std::get_if<SampleEvent::Pad>(&event->value)) {
        if (pad->rgb.size() == 3) {
            const Rgb rgb{pad->rgb[0], pad->rgb[1], pad->rgb[2]};
            require(decodeSampleMessage(padMessage(pad->i, rgb)) == event,
                    "a pad colour does not survive the emulator's writer");
        }
    }
    return 0;
}
