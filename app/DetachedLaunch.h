#pragma once

#include <expected>
#include <string>
#include <vector>

namespace ostrel {

// Starts the program (argv[0], looked up on PATH) in a session of its own and returns as soon as
// it runs, without waiting for it: signals meant for the caller, or for its process group, never
// reach it. It inherits no descriptor but the standard three. The error is the system's text when
// the program could not be started.
std::expected<void, std::string> launchDetached(const std::vector<std::string>& argv);

} // namespace ostrel
