#pragma once

#include "midi/TouchLayer.h"
#include "platform/MidiSystemSelection.h"
#include "platform/VirtualMidiSystem.h"
#include "virtualtouch/VirtualTouchDevice.h"

#include <gtest/gtest.h>

#include <memory>

namespace ostrel {

// Every test runs on a fresh virtual system and leaves no session open behind it.
class VirtualMidiTest : public ::testing::Test {
protected:
    std::shared_ptr<VirtualMidiSystem> midi = std::make_shared<VirtualMidiSystem>();

    void SetUp() override { useMidiSystem(midi); }
    void TearDown() override {
        touch_close();
        useMidiSystem(nullptr);
    }
};

} // namespace ostrel
