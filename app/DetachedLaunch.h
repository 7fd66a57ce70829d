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

// The launcher program (ostrel-detach) of the app at `appExecutable`: it is a helper of the app's
// alone, so it lives out of the users' way, in <prefix>/libexec/ostrel for an app in <prefix>/bin,
// and the build tree lays the two out the same way.
std::string detachedLauncherBeside(const std::string& appExecutable);

} // namespace ostrel
