#include "platform/PrivateFiles.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace ostrel {

void makePrivateFolders(const std::filesystem::path& folder) {
    std::filesystem::path made;
    for (const auto& part : folder) {
        made /= part;
        ::mkdir(made.c_str(), 0700);
    }
}

int openPrivateFile(const std::string& path, int flags) {
    return ::open(path.c_str(), flags | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

} // namespace ostrel
