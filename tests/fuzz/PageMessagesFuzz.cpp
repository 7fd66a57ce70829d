// Property: the emulator's reader of the page's frames never crashes, and a press or release it
// reads is read the same again from the frame the page would send for it.
#include "tests/fuzz/FuzzSupport.h"

#include "sim/emulator/PageMessages.h"

#include <variant>

namespace {

// What the page sends for a control: {"t":"press","control":...}, keys sorted as on the wire.
std::string pageFrame(std::string_view type, const std::string& control) {
    return ostrel::JSONValue(
               ostrel::JSONValue::Object{{"t", std::string(type)}, {"control", control}})
        .compactSorted();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ostrel;
    using fuzz::require;
    const PageFrame frame = decodePageFrame(fuzz::text(data, size));
    if (const auto* press = std::get_if<PageFrame::Press>(&frame.value)) {
        require(decodePageFrame(pageFrame("press", press->control)) == frame,
                "a press does not read back");
    } else if (const auto* release = std::get_if<PageFrame::Release>(&frame.value)) {
        require(decodePageFrame(pageFrame("release", release->control)) == frame,
                "a release does not read back");
    }
    return 0;
}
