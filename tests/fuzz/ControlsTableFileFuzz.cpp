// Property: the emulator's panel table reader never crashes on any file, and a core built from what
// it reads, with the repository's other two files, runs and sends the Touch only well-formed MIDI
// (see driveConfig; the frames to the emulator are the table's own bytes).
#include "tests/fuzz/ConfigDrive.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& shipped = ostrel::fuzz::shippedObjects();
    if (auto object = ostrel::fuzz::objectOf(ostrel::fuzz::text(data, size))) {
        ostrel::fuzz::driveConfig(shipped.profile, shipped.mapping, *object,
                                  ostrel::fuzz::Checked::touchOnly);
    }
    return 0;
}
