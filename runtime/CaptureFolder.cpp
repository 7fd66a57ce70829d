/*
 * Collects the folder's regular .replay files with their sizes, sorts them by path and removes
 * them from the front until both the count and the byte total leave room.
 */
#include "runtime/CaptureFolder.h"

#include <algorithm>
#include <filesystem>

namespace ostrel {

namespace fs = std::filesystem;

std::vector<std::string> makeRoomForACapture(const std::string& folder, CaptureKeeping keeping) {
    struct Capture {
        fs::path path;
        std::uintmax_t size;
    };
    std::vector<Capture> captures;
    std::uintmax_t total = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        std::error_code statError;
        // symlink_status: a link in the folder is not followed, and not removed.
        if (entry.path().extension() != ".replay" ||
            !fs::is_regular_file(entry.symlink_status(statError))) {
            continue;
        }
        const std::uintmax_t size = entry.file_size(statError);
        // A file whose size cannot be read still counts as one capture, of 0 bytes.
        captures.push_back({entry.path(), statError ? 0 : size});
        total += captures.back().size;
    }
    std::ranges::sort(captures, {}, &Capture::path);
    std::vector<std::string> removed;
    for (const Capture& oldest : captures) {
        const std::size_t left = captures.size() - removed.size();
        // With files at 100, 100 captures left means one more goes and 99 stay.
        if (left < keeping.files && total <= keeping.bytes) {
            break;
        }
        // A capture that cannot be removed stays counted, so the next oldest is tried.
        if (fs::remove(oldest.path, error)) {
            removed.push_back(oldest.path.string());
            total -= oldest.size;
        }
    }
    return removed;
}

} // namespace ostrel
