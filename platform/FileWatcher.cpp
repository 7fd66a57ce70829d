#include "platform/FileWatcher.h"

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

namespace ostrel {

namespace fs = std::filesystem;

namespace {

// One mask for every watch: adding a watch on an inode that is watched already replaces its mask,
// and a file and its folder can be the same inode's watch from two files' points of view.
constexpr std::uint32_t watchMask = IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_MOVED_FROM |
                                    IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;

// What one watch descriptor stands for.
struct Watch {
    bool file = false;           // one of the files itself: every event on it counts
    std::set<std::string> names; // entries of a folder on the way to a file
};

} // namespace

struct FileWatcher::State {
    State(const boost::asio::any_io_executor& executor, int fd, std::vector<fs::path> files,
          std::chrono::milliseconds settle, std::function<void()> onChange)
        : descriptor(executor, fd), settleTimer(executor), files(std::move(files)), settle(settle),
          onChange(std::move(onChange)) {}

    boost::asio::posix::stream_descriptor descriptor;
    boost::asio::steady_timer settleTimer;
    const std::vector<fs::path> files;
    const std::chrono::milliseconds settle;
    const std::function<void()> onChange;
    std::map<int, Watch> watches;
    // The first watch that could not be set, for create() to report.
    std::optional<std::string> watchError;
};

std::expected<std::shared_ptr<FileWatcher>, std::string>
FileWatcher::create(boost::asio::any_io_executor executor, std::vector<std::string> files,
                    std::chrono::milliseconds settle, std::function<void()> onChange) {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(std::string("inotify: ") + std::strerror(errno));
    }
    std::vector<fs::path> absolute;
    for (const std::string& file : files) {
        absolute.push_back(fs::absolute(file).lexically_normal());
    }
    auto watcher = std::shared_ptr<FileWatcher>(new FileWatcher(
        std::make_unique<State>(executor, fd, std::move(absolute), settle, std::move(onChange))));
    watcher->watch();
    if (watcher->state_->watchError) {
        return std::unexpected(*watcher->state_->watchError);
    }
    watcher->readEvents();
    return watcher;
}

FileWatcher::FileWatcher(std::unique_ptr<State> state) : state_(std::move(state)) {}

FileWatcher::~FileWatcher() = default;

void FileWatcher::watch() {
    const int fd = state_->descriptor.native_handle();
    std::map<int, Watch> next;
    auto add = [&](const fs::path& path) -> Watch* {
        const int wd = ::inotify_add_watch(fd, path.c_str(), watchMask);
        if (wd < 0) {
            if (!state_->watchError) {
                state_->watchError = "cannot watch " + path.string() + ": " + std::strerror(errno);
            }
            return nullptr;
        }
        return &next[wd];
    };
    for (const fs::path& file : state_->files) {
        std::error_code error;
        if (fs::is_regular_file(file, error)) {
            if (Watch* watch = add(file)) {
                watch->file = true;
            }
        }
        fs::path child = file;
        fs::path folder = file.parent_path();
        while (!fs::is_directory(folder, error) && folder.has_relative_path()) {
            child = folder;
            folder = folder.parent_path();
        }
        if (Watch* watch = add(folder)) {
            watch->names.insert(child.filename().string());
        }
    }
    // A file replaced by a rename keeps its old watch until the old file is gone for good.
    for (const auto& [wd, watch] : state_->watches) {
        if (!next.contains(wd)) {
            ::inotify_rm_watch(fd, wd);
        }
    }
    state_->watches = std::move(next);
}

void FileWatcher::readEvents() {
    state_->descriptor.async_wait(
        boost::asio::posix::stream_descriptor::wait_read,
        [weak = weak_from_this()](const boost::system::error_code& error) {
            auto self = weak.lock();
            if (error || !self) {
                return;
            }
            if (self->drainEvents()) {
                self->watch();
                self->state_->settleTimer.expires_after(self->state_->settle);
                self->state_->settleTimer.async_wait(
                    [weak](const boost::system::error_code& error) {
                        if (auto self = weak.lock(); self && !error) {
                            self->state_->onChange();
                        }
                    });
            }
            self->readEvents();
        });
}

bool FileWatcher::drainEvents() {
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    bool relevant = false;
    for (;;) {
        const ssize_t length = ::read(state_->descriptor.native_handle(), buffer, sizeof buffer);
        if (length <= 0) {
            return relevant;
        }
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                relevant = true; // events were lost: any of them may have been ours
                continue;
            }
            const auto found = state_->watches.find(event->wd);
            if (found == state_->watches.end()) {
                continue; // a watch given up at the last re-watch
            }
            const Watch& watch = found->second;
            if (watch.file) {
                relevant = true;
            } else if (event->len > 0) {
                relevant = relevant || watch.names.contains(event->name);
            } else {
                relevant = true; // the folder itself went
            }
        }
    }
}

} // namespace ostrel
