/*
 * Checks which control names an entry reports and how entries linked through shift are freed. A
 * very long chain has to come apart iteratively, and a link still held elsewhere has to outlive
 * its parent.
 */
#include "config/MappingEntry.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(MappingEntry, ReferencedControlsFollowSendMacroThenShiftChain) {
    auto inner = std::make_shared<MappingEntry>();
    inner->send = "d";
    inner->bridge = "fullLevel";
    auto outer = std::make_shared<MappingEntry>();
    outer->send = "a";
    outer->macro = std::vector<std::string>{"b", "c"};
    outer->bank = 2;
    outer->shift = inner;
    // The bridge and bank values add no names here: the list holds send, then the macro items,
    // then whatever the shift entry lists.
    EXPECT_EQ(outer->referencedControls(), (std::vector<std::string>{"a", "b", "c", "d"}));

    MappingEntry bridgeOnly;
    bridgeOnly.bridge = "bank";
    bridgeOnly.bank = 1;
    EXPECT_TRUE(bridgeOnly.referencedControls().empty());
}

TEST(MappingEntry, DeepShiftChainIsDestroyedWithoutRecursion) {
    MappingEntryRef head;
    for (int i = 0; i < 1'000'000; ++i) {
        auto entry = std::make_shared<MappingEntry>();
        // Each new entry takes over the previous head, so head stays the sole owner of the whole
        // chain.
        entry->shift = std::move(head);
        head = std::move(entry);
    }
    head.reset(); // would overflow the stack if each link destroyed the next recursively
    SUCCEED();
}

TEST(MappingEntry, SharedTailSurvivesItsParent) {
    auto tail = std::make_shared<MappingEntry>();
    tail->send = "tail";
    {
        auto parent = std::make_shared<MappingEntry>();
        parent->shift = tail;
    }
    EXPECT_EQ(tail->referencedControls(), std::vector<std::string>{"tail"});
    EXPECT_EQ(tail.use_count(), 1);
}

} // namespace
} // namespace ostrel
