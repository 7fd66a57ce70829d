/*
 * Finds the user's folders from the environment, asking the password database only when HOME gives
 * nothing.
 */
#include "platform/UserPaths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace ostrel {

namespace {

std::string passwordHome() {
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it has no size to suggest; 16384 bytes are used then.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry is no error: the call returns 0 and leaves found null.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr) {
        return {};
    }
    // pw_dir points into buffer, so the text is copied out before buffer goes.
    return found->pw_dir;
}

std::string xdgDirectory(const char* variable, const char* underHome) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] == '/') {
        return value;
    }
    // An unset, empty or relative value lands here: "cfg" with home /home/u gives /home/u/.config.
    return homeDirectory() + underHome;
}

} // namespace

std::string homeDirectory() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') {
        return home;
    }
    return passwordHome();
}

std::string userStateDirectory() {
    return xdgDirectory("XDG_STATE_HOME", "/.local/state");
}

std::string userConfigDirectory() {
    return xdgDirectory("XDG_CONFIG_HOME", "/.config");
}

std::string userDataDirectory() {
    return xdgDirectory("XDG_DATA_HOME", "/.local/share");
}

std::string userRuntimeDirectory() {
    const char* value = std::getenv("XDG_RUNTIME_DIR");
    return value != nullptr && value[0] == '/' ? value : "";
}

} // namespace ostrel
