#include "core/BridgeCore.h"
#include "runtime/WireProtocol.h"
#include "session/BridgeSession.h"
#include "session/VirtualExecutor.h"
#include "sim/emulator/PanelMessages.h"
#include "tests/support/ShippedConfig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

namespace ostrel {
namespace {

// The bridge's core and the emulator's panel joined by the wire's text frames: what the core
// sends the panel reads, and what the panel answers reaches the core a little later, as over a
// socket. Time is virtual.
class Loop {
public:
    Loop()
        : config(testing::shippedConfig()), session(config, false), core(session.core()),
          panel(config.controls),
          executor(session, [this](std::int64_t, const Effect& leaf) { carry(leaf); }) {
        executor.run(session.carryOut(core.start()));
        answers.push_back(helloMessage(panel.state()));
        settle(0);
    }

    // A Touch button press and release, by the profile's name for it.
    void touchButton(std::string_view name, bool down) {
        auto control = std::ranges::find_if(config.profile.controls,
                                            [&](const TouchControl& c) { return c.name == name; });
        ASSERT_NE(control, config.profile.controls.end()) << name;
        const auto status = static_cast<std::uint8_t>((down ? 0x90 : 0x80) | control->channel);
        executor.run(session.carryOut(core.handle(TouchMessage{
            control->port,
            {status, static_cast<std::uint8_t>(control->id), std::uint8_t(down ? 0x7F : 0)}})));
    }

    // Runs the clock for `ms`, delivering the panel's answers one millisecond after they leave.
    void settle(int ms) {
        for (int t = 0; t <= ms; ++t) {
            std::deque<std::string> due;
            due.swap(answers);
            for (const std::string& text : due) {
                if (auto event = decodeSampleMessage(text)) {
                    executor.run(session.carryOut(core.handle(*event)));
                }
            }
            executor.advance(1);
        }
    }

    BridgeConfig config;
    BridgeSession session;
    BridgeCore& core;
    Panel panel;
    VirtualExecutor executor;
    int presses = 0;

private:
    void carry(const Effect& leaf) {
        const auto* toSample = leaf.as<Effect::ToSample>();
        if (toSample == nullptr) {
            return;
        }
        auto frame = decodeBridgeFrame(sendFrame(toSample->bytes));
        const auto* send = std::get_if<BridgeFrame::Send>(&frame.value);
        ASSERT_NE(send, nullptr);
        if (send->bytes == *config.controls.press("PAD BANK")) {
            ++presses;
        }
        for (const PanelEvent& event : panel.receive(send->bytes)) {
            if (auto text = bridgeMessage(event)) {
                answers.push_back(*text);
            }
        }
    }

    std::deque<std::string> answers;
};

TEST(PanelBankWalk, TheBridgesWalkReachesEveryBankOverTheWire) {
    Loop loop;
    ASSERT_EQ(loop.core.currentBank(), 0);
    struct Step {
        const char* button;
        bool shift;
        int bank;
        int presses; // PAD BANK presses this walk needs from the bank before
    };
    for (const Step& step : {Step{"BANK C", false, 2, 2}, Step{"BANK A", false, 0, 6},
                             Step{"BANK B", true, 5, 5}, Step{"BANK D", false, 3, 6}}) {
        loop.presses = 0;
        if (step.shift) {
            loop.touchButton("SHIFT", true);
        }
        loop.touchButton(step.button, true);
        loop.touchButton(step.button, false);
        if (step.shift) {
            loop.touchButton("SHIFT", false);
        }
        loop.settle(3000);
        EXPECT_EQ(loop.panel.state().bank, step.bank) << step.button;
        EXPECT_EQ(loop.core.currentBank(), step.bank) << step.button;
        EXPECT_FALSE(loop.core.currentWalk().has_value()) << step.button;
        EXPECT_EQ(loop.presses, step.presses) << step.button;
        EXPECT_EQ(loop.panel.state().leds.at(2), 0) << "PAD BANK released after " << step.button;
    }
}

} // namespace
} // namespace ostrel
