/*
 * Compares the sound status line with its exact text for a playing output and for each way the
 * sound can be missing. Every case starts from one playing status and changes only the fields it
 * is about.
 */
#include "app/SoundLine.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(SoundLine, SaysWhatTheSoundDoes) {
    // Target and user target are both 1024 frames, so the line mentions no raise.
    const AppSoundStatus playing{true, false, true, 1024, 23, 1024, "PulseAudio alsa_output.usb"};
    struct Case {
        const char* what;
        AppSoundStatus status;
        std::string line;
    };
    // Changes a copy, so no case affects the next.
    auto with = [&](auto change) {
        AppSoundStatus status = playing;
        change(status);
        return status;
    };
    for (const Case& c : {
             Case{"playing", playing,
                  "Sound: playing \u00B7 1024 frames (23 ms) \u00B7 PulseAudio alsa_output.usb"},
             Case{"raised for this machine", with([](AppSoundStatus& s) {
                      // The target of 512 is above the user's 256, which adds the "raised from
                      // 256" wording.
                      s.targetFrames = 512, s.targetMilliseconds = 12, s.userTargetFrames = 256;
                  }),
                  "Sound: playing \u00B7 512 frames (12 ms), raised from 256 for this machine "
                  "\u00B7 PulseAudio alsa_output.usb"},
             Case{"the output lost", with([](AppSoundStatus& s) { s.outputLost = true; }),
                  "Sound: no output device (trying again)"},
             Case{"the output not playing", with([](AppSoundStatus& s) { s.playing = false; }),
                  "Sound: no output device (trying again)"},
             Case{"no stream", with([](AppSoundStatus& s) { s.streamConnected = false; }),
                  "Sound: no stream from the emulator (reconnecting)"},
         }) {
        EXPECT_EQ(soundLine(c.status), c.line) << c.what;
    }
}

} // namespace
} // namespace ostrel
