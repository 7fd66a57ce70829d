#pragma once

#include "config/FileText.h"
#include "config/JSONValue.h"
#include "config/TouchProfileFile.h"

#include <gtest/gtest.h>

namespace ostrel::testing {

// The repository's own Touch profile, read as the bridge reads it; a failure to read it fails the
// test.
inline TouchProfile shippedTouchProfile() {
    auto text = readFileText(OSTREL_SOURCE_DIR "/hardware/touch-profile.json");
    EXPECT_TRUE(text);
    auto json = JSONValue::parse(text.value_or(""));
    EXPECT_TRUE(json);
    auto profile = touchProfileFromJSON(json.value_or(JSONValue()));
    EXPECT_TRUE(profile);
    return profile.value_or(TouchProfile{});
}

} // namespace ostrel::testing
