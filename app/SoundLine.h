#pragma once

#include "app/AppSeams.h"

#include <string>

namespace ostrel {

// The main window's sound line for native audio that started: what it plays and where, or what
// it waits for.
std::string soundLine(const AppSoundStatus& status);

// The same line when native audio is not running.
inline constexpr const char* soundOff = "Sound: off";
inline constexpr const char* soundOffForChrome = "Sound: off (Chrome mode)";
inline constexpr const char* soundNoDevice = "Sound: no output device";

} // namespace ostrel
