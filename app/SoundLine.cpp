/*
 * Turns a native-audio status into one line of text, with a missing device reported ahead of a
 * missing stream and the playing details last.
 */
#include "app/SoundLine.h"

namespace ostrel {

std::string soundLine(const AppSoundStatus& status) {
    if (status.outputLost || !status.playing) {
        return std::string(soundNoDevice) + " (trying again)";
    }
    if (!status.streamConnected) {
        return "Sound: no stream from the emulator (reconnecting)";
    }
    std::string line = "Sound: playing \u00B7 " + std::to_string(status.targetFrames) +
                       " frames (" + std::to_string(status.targetMilliseconds) + " ms)";
    // A target of 512 against a user's 256 adds "raised from 256"; equal targets add nothing.
    if (status.targetFrames > status.userTargetFrames) {
        line += ", raised from " + std::to_string(status.userTargetFrames) + " for this machine";
    }
    return line + " \u00B7 " + status.output;
}

} // namespace ostrel
