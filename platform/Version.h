#pragma once

namespace ostrel {

// The project's version ("0.2.0"), as the build sets it: what every program's --version prints
// and a session capture's first line names.
extern const char* const version;

} // namespace ostrel
