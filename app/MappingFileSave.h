#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace ostrel {

// Where a saved mapping's previous text is kept: $XDG_STATE_HOME/ostrel/mapping-backups.
std::string mappingBackupFolder();

// How many backups the folder keeps; the oldest go first.
inline constexpr std::size_t mappingBackupsKept = 10;

// Saves a mapping file without a moment where it is half written: the text goes to a new file in
// the same folder, which is synced and then renamed over the old, whose permissions it takes.
// The old file's bytes are first kept in `backupFolder` (made private, 0700, its files 0600) as
// "<name without .json>-<UTC time>.json"; when that cannot be done the file is not touched. On
// failure the reason names the file and the system's error ("cannot save …: Permission denied").
std::expected<void, std::string> saveMappingFile(const std::string& path, std::string_view text,
                                                 const std::string& backupFolder);

} // namespace ostrel
