/*
 * Creates folders and files for the current user alone. makePrivateFolder ignores how the creation
 * went and judges the folder by what lstat then finds.
 */
#include "platform/PrivateFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ostrel {

void makePrivateFolders(const std::filesystem::path& folder) {
    std::filesystem::path made;
    for (const auto& part : folder) {
        // For a/b this tries a, then a/b; mkdir fails harmlessly on one that exists.
        made /= part;
        ::mkdir(made.c_str(), 0700);
    }
}

std::expected<void, std::string> makePrivateFolder(const std::filesystem::path& folder) {
    makePrivateFolders(folder);
    struct stat status{};
    // lstat doesn't follow a final link, so a link fails the folder test below.
    if (::lstat(folder.c_str(), &status) != 0) {
        return std::unexpected("cannot make " + folder.string() + ": " + std::strerror(errno));
    }
    if (!S_ISDIR(status.st_mode)) {
        return std::unexpected(folder.string() + " is not a folder");
    }
    if (status.st_uid != ::getuid()) {
        return std::unexpected(folder.string() + " belongs to user " +
                               std::to_string(status.st_uid));
    }
    // Mode 0750 leaves 050 here and is narrowed; 0700 leaves 0 and skips chmod.
    if ((status.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
        return std::unexpected("cannot make " + folder.string() +
                               " private: " + std::strerror(errno));
    }
    return {};
}

int openPrivateFile(const std::string& path, int flags) {
    // The 0600 applies only on creation; an existing file keeps its mode.
    return ::open(path.c_str(), flags | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

} // namespace ostrel
