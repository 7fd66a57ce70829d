/*
 * Sends one TouchLights a sequence of messages, checks what apply returns for each, then reads
 * back the state left behind. The steps share that object, so each expected result depends on the
 * rows before it.
 */
#include "virtualtouch/TouchLights.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TouchOutput led(PortRole role, int id, int level) {
    return {role, TouchOutput::Led{id, level}};
}
TouchOutput pad(int index, std::array<int, 3> rgb) {
    return {PortRole::Public, TouchOutput::PadColour{index, rgb}};
}

TEST(TouchLights, OnlyMessagesThatChangeALightCount) {
    TouchLights lights;
    // Order matters: the last row counts as a change only because Public LED 37 still holds 3 from
    // the second row.
    const struct {
        TouchOutput message;
        bool changes;
    } steps[] = {
        {led(PortRole::Public, 37, 0), false}, // everything starts off
        {led(PortRole::Public, 37, 3), true},
        {led(PortRole::Public, 37, 3), false}, // a refresh of what is shown
        {led(PortRole::Private, 37, 3), true}, // each port has its own LEDs
        {pad(0, {127, 54, 0}), true},
        {pad(0, {127, 54, 0}), false},
        {pad(16, {127, 0, 0}), false}, // no such pad
        {{PortRole::Public, TouchOutput::Startup{{0xF0, 0xF7}}}, false},
        {led(PortRole::Public, 37, 0), true},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(lights.apply(step.message), step.changes) << step.message.describe();
    }
    // Turning Public 37 off must leave Private 37 at 3.
    EXPECT_EQ(lights.led(PortRole::Public, 37), 0);
    EXPECT_EQ(lights.led(PortRole::Private, 37), 3);
    EXPECT_EQ(lights.pad(0), (std::array<int, 3>{127, 54, 0}));
    EXPECT_EQ(lights.pad(1), (std::array<int, 3>{}));
}

} // namespace
} // namespace ostrel
