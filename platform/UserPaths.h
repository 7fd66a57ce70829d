#pragma once

#include <string>

namespace ostrel {

// The user's home: $HOME when set and not empty, else the password database's entry for the
// real user id, else empty.
std::string homeDirectory();

// The base folders of the XDG layout: the variable's value when it is an absolute path (the XDG
// base directory rules declare relative ones invalid), else the usual folder under the home.
std::string userStateDirectory();  // $XDG_STATE_HOME, or ~/.local/state
std::string userConfigDirectory(); // $XDG_CONFIG_HOME, or ~/.config
std::string userDataDirectory();   // $XDG_DATA_HOME, or ~/.local/share
// $XDG_RUNTIME_DIR when it is an absolute path, else empty: it has no folder to fall back on.
std::string userRuntimeDirectory();

} // namespace ostrel
