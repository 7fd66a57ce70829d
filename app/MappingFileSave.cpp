/*
 * Replaces a mapping file on disk after copying the bytes it held into a backup folder.
 * saveMappingFile works in a fixed order: the backup, then the choice of permissions, then the
 * replacement; a failed backup or replacement ends the save with a message. A backup is written in
 * full and synced before older ones are pruned, so one that fails costs none of those already
 * kept.
 */
#include "app/MappingFileSave.h"

#include "config/FileText.h"
#include "platform/PrivateFiles.h"
#include "platform/UserPaths.h"
#include "platform/WholeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

namespace ostrel {

namespace fs = std::filesystem;

namespace {

// Reads errno, so it must run before any other call that may change it.
std::string reason() {
    return std::strerror(errno);
}

std::string backupName(const fs::path& mapping) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The remainder of 1000 is the part within the second, so 7 ms becomes ".007Z". The fixed
    // widths make one mapping's backup names sort in time order.
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char stamp[32];
    const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &utc);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03dZ", static_cast<int>(milliseconds.count()));
    return mapping.stem().string() + "-" + std::string(stamp, length) + fraction + ".json";
}

// The newest `mappingBackupsKept` stay: by time written, then by name.
void pruneBackups(const fs::path& folder) {
    std::vector<std::pair<fs::file_time_type, fs::path>> backups;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.is_regular_file(error) && entry.path().extension() == ".json") {
            backups.emplace_back(entry.last_write_time(error), entry.path());
        }
    }
    if (backups.size() <= mappingBackupsKept) {
        return;
    }
    // Pairs compare by time and then by path, which puts the oldest first. The limit counts every
    // .json file in the folder, whichever mapping it came from.
    std::ranges::sort(backups);
    // With 12 backups and 10 kept, this removes indexes 0 and 1.
    for (std::size_t i = 0; i + mappingBackupsKept < backups.size(); ++i) {
        fs::remove(backups[i].second, error);
    }
}

std::expected<void, std::string> keepBackup(const std::string& path,
                                            const std::string& backupFolder) {
    auto previous = readFileText(path);
    if (!previous) {
        return {}; // a new file has nothing to keep
    }
    const std::string cannot = "cannot keep a backup in " + backupFolder + ": ";
    if (auto made = makePrivateFolder(backupFolder); !made) {
        return std::unexpected(cannot + made.error());
    }
    const std::string name = backupName(path);
    std::string target = (fs::path(backupFolder) / name).string();
    int fd = -1;
    // Two saves within a millisecond get a second name rather than one backup.
    for (int attempt = 1; fd < 0 && attempt < 100; ++attempt) {
        // O_EXCL makes a taken name fail with EEXIST instead of overwriting that backup. Only that
        // error leads to another try, with "-1" put before ".json", then "-2" and so on.
        fd = openPrivateFile(target, O_WRONLY | O_EXCL);
        if (fd < 0 && errno != EEXIST) {
            return std::unexpected(cannot + reason());
        }
        if (fd < 0) {
            target = (fs::path(backupFolder) /
                      (fs::path(name).stem().string() + "-" + std::to_string(attempt) + ".json"))
                         .string();
        }
    }
    if (fd < 0) {
        return std::unexpected(cannot + reason());
    }
    const bool written = writeAll(fd, *previous) && ::fsync(fd) == 0;
    // Taken before close and unlink, either of which can change errno.
    const std::string error = written ? "" : reason();
    ::close(fd);
    if (!written) {
        ::unlink(target.c_str());
        return std::unexpected(cannot + error);
    }
    pruneBackups(backupFolder);
    return {};
}

} // namespace

std::string mappingBackupFolder() {
    return userStateDirectory() + "/ostrel/mapping-backups";
}

std::expected<void, std::string> saveMappingFile(const std::string& path, std::string_view text,
                                                 const std::string& backupFolder) {
    if (auto kept = keepBackup(path, backupFolder); !kept) {
        return std::unexpected(kept.error());
    }
    // The saved file is readable as the one it replaces was.
    struct stat old {};
    mode_t mode = 0644;
    if (::stat(path.c_str(), &old) == 0) {
        // The mask drops the file type bits: 0100640 gives 0640.
        mode = old.st_mode & 07777;
    } else {
        // The umask can only be read by setting it, so it is set to 0 and put back at once. A mask
        // of 022 gives a new file 0666 & ~022 = 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (auto saved = replaceFileWhole(path, text, mode); !saved) {
        return std::unexpected("cannot save " + path + ": " + std::strerror(saved.error()));
    }
    return {};
}

} // namespace ostrel
