#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ostrel {

// One running program as the owner check sees it.
struct RunningProcess {
    std::optional<std::string> bundleID; // never set on Linux: processes have no bundle
    std::string name;                    // the executable's file name, or empty
    // Other names it goes by (see OwnerCheck::aliases); a Windows program under Wine runs as
    // Wine's loader and is known only by these.
    std::vector<std::string> aliases = {};

    bool operator==(const RunningProcess&) const = default;
};

// Programs that may own the MPC Touch, so the bridge refuses to start while one runs.
struct OwnerCheck {
    // Bundle identifiers and executable names that conflict, in their fixed order. The maker's
    // own plug-in and companion app are user settings, empty unless set, and empty entries never
    // match anything.
    static std::vector<std::string> bundleIDs();
    static std::vector<std::string> executableNames();

    // Every process of the machine but the calling one whose executable can be read.
    static std::vector<RunningProcess> liveProcesses();
    // The names a process goes by besides its executable's: its command name (/proc/<pid>/comm)
    // and the file name of its first argument (after a slash or a backslash), each with a ".exe" or
    // ".EXE" removed; empty ones and repeats of `name` left out.
    static std::vector<std::string> aliases(const std::string& name, const std::string& command,
                                            const std::string& firstArgument);
    // The conflicting programs, as "name (bundle id)" or "name (process)", deduplicated and sorted;
    // a process conflicts by its name or by any of its aliases, and is listed by the one that did.
    static std::vector<std::string> conflicts(const std::vector<RunningProcess>& processes);
    static std::vector<std::string> check() { return conflicts(liveProcesses()); }
};

} // namespace ostrel
