/*
 * Pins the text form and the equality of effects, which the core tests rely on when they compare
 * lines of output. Effects come from static factories and can nest through after and batch, so
 * both summary() and == have to reach into the inner effects.
 */
#include "core/Effect.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(HexString, FormatsUpperCaseSpaceSeparated) {
    EXPECT_EQ(hexString(Bytes{}), "");
    EXPECT_EQ(hexString(Bytes{0x0A, 0xFF}), "0A FF");
    EXPECT_EQ(hexString(Bytes{0x90, 0x24, 0x7F}), "90 24 7F");
}

TEST(EffectSummary, RendersEveryCase) {
    // The fields of a ui effect come out sorted by key: type, bank, vm is written as bank, type,
    // vm. An empty ui keeps its trailing space, and after and batch put their contents in
    // brackets.
    const std::vector<std::pair<Effect, std::string>> cases = {
        {Effect::toSample({0x99, 0x24, 0x7F}), "toSample 99 24 7F"},
        {Effect::toTouch(PortRole::Private, {0xB0, 0x10, 0x01}), "toTouch Private B0 10 01"},
        {Effect::ui({{"type", std::string("status")}, {"bank", std::int64_t{2}}, {"vm", true}}),
         "ui bank=2,type=status,vm=true"},
        {Effect::ui({}), "ui "},
        {Effect::log("hello there"), "log hello there"},
        {Effect::after(35, Effect::timer(CoreTimer::walkStart(2))),
         "after 35ms [timer walkStart(2)]"},
        {Effect::batch({}), "batch []"},
        {Effect::batch(
             {Effect::log("a"), Effect::timer(CoreTimer::walkTimeout(7)),
              Effect::after(0, Effect::batch({Effect::timer(CoreTimer::walkRelease(1))}))}),
         "batch [log a; timer walkTimeout(7); after 0ms [batch [timer walkRelease(1)]]]"},
        {Effect::touchStartup(), "touchStartup"},
    };
    for (const auto& [effect, text] : cases) {
        EXPECT_EQ(effect.summary(), text);
    }
}

TEST(Effect, ComparesByValueAcrossNesting) {
    auto a = Effect::after(10, Effect::batch({Effect::log("x"), Effect::toSample({1})}));
    auto b = Effect::after(10, Effect::batch({Effect::log("x"), Effect::toSample({1})}));
    auto c = Effect::after(10, Effect::batch({Effect::log("x"), Effect::toSample({2})}));
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_NE(Effect::log("x"), Effect::toSample({}));
    // Stops the test on null, since the same pointer is dereferenced two lines below.
    ASSERT_NE(a.as<Effect::After>(), nullptr);
    EXPECT_EQ(a.as<Effect::Log>(), nullptr);
    EXPECT_EQ(a.as<Effect::After>()->ms, 10);
}

} // namespace
} // namespace ostrel
