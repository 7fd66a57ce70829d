#pragma once

#include "tests/support/BringLoopbackUp.h"

#include <gtest/gtest.h>

namespace ostrel::testing {

// A test binary that includes this brings the loopback up before its first test.
class LoopbackUp : public ::testing::Environment {
public:
    void SetUp() override { bringLoopbackUp(); }
};
inline const auto* const loopbackUp = ::testing::AddGlobalTestEnvironment(new LoopbackUp);

} // namespace ostrel::testing
