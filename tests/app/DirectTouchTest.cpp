/*
 * Checks the path of a direct touch from raw driver bytes to a script call in the page. Decoding,
 * conversion to window coordinates and the script text are tested first as plain functions with
 * fixed numbers. The receiver tests then join those steps: a fake port hands bytes to the
 * receiver's handler, and a fake page records the scripts it is asked to evaluate. The receiver
 * must be started before bytes are sent, because starting it is what creates the port.
 */
#include "AppHarness.h"

#include "app/DirectTouchPacket.h"
#include "app/DirectTouchReceiver.h"

#include <gmock/gmock.h>

#include <cstring>
#include <limits>
#include <sstream>

namespace ostrel::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// NaN equals nothing, itself included, so a decoded packet holding it could not be compared; the
// decoding cases expect no packet instead.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// Builds the driver's layout: phase at byte 0, x at 8 and y at 16. Bytes 4 to 7, and 24 to 31 in
// the long form, keep the filler 0xEE, so a decoder that relied on them being zero would fail
// these tests.
std::vector<std::uint8_t> message(std::int32_t phase, double x, double y, bool longForm = false) {
    std::vector<std::uint8_t> bytes(longForm ? 32 : 24, 0xEE);
    std::memcpy(bytes.data(), &phase, 4);
    std::memcpy(bytes.data() + 8, &x, 8);
    std::memcpy(bytes.data() + 16, &y, 8);
    return bytes;
}

TEST(DirectTouchPacketTest, Decoding) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::optional<DirectTouchPacket> packet;
    };
    // Phase 4 is accepted in the 32-byte form alone and comes out as phase 3. Phases 0, 5 and -1
    // are refused, as are coordinates that are not finite. The lengths 23 and 33 sit just outside
    // the two valid sizes; their zero bytes would also fail on the phase.
    const std::vector<Case> cases{
        {message(1, 10.5, -3), DirectTouchPacket{1, 10.5, -3}},
        {message(3, 0, 0, true), DirectTouchPacket{3, 0, 0}},
        {message(4, 1, 2, true), DirectTouchPacket{3, 1, 2}}, // pinch release ends the touch
        {message(4, 1, 2), std::nullopt},
        {message(0, 1, 2), std::nullopt},
        {message(5, 1, 2, true), std::nullopt},
        {message(-1, 1, 2), std::nullopt},
        {message(1, nan, 2), std::nullopt},
        {message(1, 2, infinity, true), std::nullopt},
        {message(1, -infinity, 2), std::nullopt},
        {std::vector<std::uint8_t>(23, 0), std::nullopt},
        {std::vector<std::uint8_t>(33, 0), std::nullopt},
        {{}, std::nullopt},
    };
    for (std::size_t index = 0; index < cases.size(); ++index) {
        // Puts the case's index in the failure message, since all cases share one expectation.
        SCOPED_TRACE(index);
        EXPECT_EQ(DirectTouchPacket::decode(cases[index].bytes), cases[index].packet);
    }
}

TEST(DirectTouchPacketTest, ConversionAndPageCall) {
    const Rect primary{0, 0, 1920, 1080};
    // The window's y counts upwards from the primary's bottom edge, while touches count downwards
    // from its top. The window's top in touch coordinates is therefore 1080 - (-1880) - 800 =
    // 2160, and a touch at (2400, 2400) lands at (2400 - 2287, 2400 - 2160) = (113, 240).
    const Rect window{2287, -1880, 1280, 800};
    EXPECT_EQ(toWindow({1, 2287, 2160}, window, primary), (WindowPoint{0, 0}));
    EXPECT_EQ(toWindow({1, 3567, 2960}, window, primary), (WindowPoint{1280, 800}));
    EXPECT_EQ(toWindow({1, 2400, 2400}, window, primary), (WindowPoint{113, 240}));
    EXPECT_EQ(toWindow({1, 0, 0}, window, primary), (WindowPoint{-2287, -2160})); // unclamped
    EXPECT_EQ(directTouchScript(1, {113, 240}), "window.ostrelDirect?.(1, 113.0, 240.0)");
    EXPECT_EQ(directTouchScript(2, {0.25, -1.5}), "window.ostrelDirect?.(2, 0.25, -1.5)");
    // The log line cuts fractions towards zero, so -240.9 gives -240 and not -241, while the
    // script keeps them.
    EXPECT_EQ(directTouchLine(7, {113.9, -240.9}), "Direct touch 7 at 113,-240");
}

TEST(DirectTouchPacketTest, TheSelfTestPassesWithItsLine) {
    std::ostringstream out;
    EXPECT_TRUE(DirectTouchReceiver::selfTest(out));
    EXPECT_EQ(out.str(), "Direct touch 24/32-byte packets, pinch release and multi-display "
                         "coordinate checks passed (no hardware or message port opened)\n");
}

// Holds a receiver whose port factory and display list are lambdas over this fixture, so a test
// changes what the receiver sees by assigning to the fields. Those fields are declared before the
// receiver and so outlive it, which the captured references need.
class DirectTouchReceiverTest : public ::testing::Test {
protected:
    Events events;
    std::vector<std::string> lines;
    std::vector<Display> displays{{"HDMI-1", {0, 0, 1920, 1080}},
                                  {"MPC Touch", {2287, -1880, 1280, 800}}};
    // While true the factory returns null, as when another receiver holds the name.
    bool taken = false;
    int openPorts = 0;
    int portsMade = 0;
    // A borrowed pointer to the port made last, which the receiver owns. It dangles once the
    // receiver closes that port, so send() may be used only between a successful start and the
    // stop.
    FakePort* port = nullptr;
    DirectTouchReceiver receiver{
        [this](DirectTouchReceiver::Handler handler) -> std::unique_ptr<DirectTouchPort> {
            if (taken) {
                return nullptr;
            }
            ++portsMade;
            auto made = std::make_unique<FakePort>(std::move(handler), openPorts);
            port = made.get();
            return made;
        },
        [this] {
            return displays;
        }};
    std::shared_ptr<FakePage> page = std::make_shared<FakePage>(events);

    void SetUp() override {
        // Places the page on the second display, so the conversion has to deal with a window away
        // from the primary's origin.
        page->windowFrame = displays[1].frame;
        receiver.setLog([this](const std::string& line) { lines.push_back(line); });
    }
    void send(const std::vector<std::uint8_t>& bytes) { port->handler(bytes); }
};

TEST_F(DirectTouchReceiverTest, DeliversTouchesInWindowCoordinates) {
    ASSERT_TRUE(receiver.start(page));
    EXPECT_THAT(lines, ElementsAre("Direct touch receiver listening (installed driver protocol)"));
    // One touch goes down, moves and ends by pinch release, then a second goes down at the
    // window's corner. Only phase 1 is counted and logged, which gives two touches and two log
    // lines for four scripts.
    send(message(1, 2400, 2400));
    send(message(2, 2401.5, 2400));
    send(message(4, 2402, 2400, true));
    send(message(1, 2287, 2160));
    EXPECT_THAT(events, ElementsAre("page evaluate window.ostrelDirect?.(1, 113.0, 240.0)",
                                    "page evaluate window.ostrelDirect?.(2, 114.5, 240.0)",
                                    "page evaluate window.ostrelDirect?.(3, 115.0, 240.0)",
                                    "page evaluate window.ostrelDirect?.(1, 0.0, 0.0)"));
    EXPECT_THAT(lines, ElementsAre("Direct touch receiver listening (installed driver protocol)",
                                   "Direct touch 1 at 113,240", "Direct touch 2 at 0,0"));
    EXPECT_EQ(receiver.touches(), 2);

    // Script failures are logged; successes are not.
    page->pendingScripts[0](std::nullopt);
    // The fourth line is this failure; the first script's answer without an error added none.
    page->pendingScripts[1](std::string("ReferenceError: x"));
    EXPECT_EQ(lines.back(), "Direct touch dispatch failed: ReferenceError: x");
    EXPECT_EQ(lines.size(), 4u);
}

TEST_F(DirectTouchReceiverTest, DropsWhatCannotBeShown) {
    ASSERT_TRUE(receiver.start(page));
    send(std::vector<std::uint8_t>(25, 0));
    // Each step takes away one thing delivery needs: first the window's frame, then the displays,
    // then the page. The earlier ones are put back in between, so that each drop has a single
    // cause.
    page->windowFrame.reset(); // hidden, or in no window
    send(message(1, 2400, 2400));
    page->windowFrame = displays[1].frame;
    displays.clear();
    send(message(1, 2400, 2400));
    EXPECT_THAT(events, IsEmpty());
    EXPECT_EQ(receiver.touches(), 0);
    displays = {{"HDMI-1", {0, 0, 1920, 1080}}};
    // This was the last strong reference in the test, so the page is destroyed here unless the
    // receiver holds one too. The touch that follows must find no page and must not be counted.
    page.reset(); // the receiver never kept it alive
    send(message(1, 2400, 2400));
    EXPECT_EQ(receiver.touches(), 0);
}

TEST_F(DirectTouchReceiverTest, StartTwiceRetargetsStopReleasesAndCloses) {
    ASSERT_TRUE(receiver.start(page));
    auto second = std::make_shared<FakePage>(events);
    second->windowFrame = displays[1].frame;
    // A start while listening succeeds without asking the factory again; it only changes which
    // page gets the touches.
    ASSERT_TRUE(receiver.start(second));
    EXPECT_EQ(portsMade, 1);
    send(message(1, 2400, 2400));
    EXPECT_TRUE(page->pendingScripts.empty());
    EXPECT_EQ(second->pendingScripts.size(), 1u);

    events.clear();
    receiver.stop();
    // Stop sends phase 3 so that a finger still down does not stay pressed in the page. The script
    // has no decimals because it is a fixed text, not a converted point.
    EXPECT_THAT(events, ElementsAre("page evaluate window.ostrelDirect?.(3, 0, 0)"));
    EXPECT_EQ(second->pendingScripts.size(), 1u); // the release waits for no answer
    EXPECT_EQ(openPorts, 0);
    EXPECT_FALSE(receiver.isListening());
    receiver.stop(); // idle: nothing to release or close
    EXPECT_EQ(events.size(), 1u);

    ASSERT_TRUE(receiver.start(page)); // a new port
    EXPECT_EQ(portsMade, 2);
    // The count carries over a stop and a new start; it is not reset with the port.
    EXPECT_EQ(receiver.touches(), 1);
}

TEST_F(DirectTouchReceiverTest, ATakenNameLeavesItIdleButRemembersThePage) {
    taken = true;
    EXPECT_FALSE(receiver.start(page));
    EXPECT_FALSE(receiver.isListening());
    EXPECT_THAT(lines, IsEmpty());
    // The page is stored even though start failed, so stop has somewhere to send the release.
    receiver.stop(); // still releases a touch on the remembered page
    EXPECT_THAT(events, ElementsAre("page evaluate window.ostrelDirect?.(3, 0, 0)"));
}

// The page may answer a script after the receiver has been destroyed. The completion must notice
// that and not use the receiver's log.
TEST_F(DirectTouchReceiverTest, ACompletionAfterTheReceiverIsGoneLogsNothing) {
    TouchPage::ScriptDone pending;
    {
        DirectTouchReceiver shortLived(
            [this](DirectTouchReceiver::Handler handler) -> std::unique_ptr<DirectTouchPort> {
                auto made = std::make_unique<FakePort>(std::move(handler), openPorts);
                port = made.get();
                return made;
            },
            [this] { return displays; });
        shortLived.setLog([this](const std::string& line) { lines.push_back(line); });
        ASSERT_TRUE(shortLived.start(page));
        send(message(1, 2400, 2400));
        // Copies the completion out so that it can be called after the block has destroyed the
        // receiver.
        pending = page->pendingScripts.back();
    }
    // Counted after the destruction, so that only what the late completion logs can change the
    // result.
    const auto count = lines.size();
    pending(std::string("late"));
    EXPECT_EQ(lines.size(), count);
}

} // namespace
} // namespace ostrel::testing
