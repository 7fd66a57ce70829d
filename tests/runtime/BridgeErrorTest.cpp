/*
 * Checks the wording shown to the user and the exit code for each kind of bridge error: refusals
 * to start exit with 2, configuration and MIDI errors with 1.
 */
#include "runtime/BridgeError.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(BridgeErrorTest, PrintedFormsAndExitCodes) {
    struct Case {
        BridgeError error;
        std::string printed;
        int exitCode;
    };
    // Owner names are joined with commas inside the sentence. Lock and configuration errors get a
    // prefix before their own text, while a MIDI error prints its text unchanged.
    const Case cases[] = {
        {BridgeError::ownerConflict({"MPC (process)", "koala (process)"}),
         "refusing to start: another app owns the MPC Touch (MPC (process), koala (process)). "
         "Quit it first.",
         2},
        {BridgeError::lockHeld("another Ostrel bridge or app is already running (lock /x)"),
         "refusing to start: another Ostrel bridge or app is already running (lock /x)", 2},
        {BridgeError::config("bad server URL ::"), "configuration error: bad server URL ::", 1},
        {BridgeError::midi("MIDI ports are already open in this process"),
         "MIDI ports are already open in this process", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.description(), c.printed);
        EXPECT_EQ(c.error.exitCode(), c.exitCode) << c.printed;
    }
}

} // namespace
} // namespace ostrel
