#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ostrel {

// Tells when any of a few files changes on disk, over inotify. Editors seldom write a file in
// place: most write a new one beside it and rename it over the old, which leaves a watch on the
// old file with nothing to report. So each file is watched itself (which also follows a link to
// its target) and through its folder (for the new file appearing under its name); a folder that
// is gone is watched through the nearest folder above it that is there, so that it is noticed
// coming back. The watches are set again after every change.
//
// A save that writes in steps (write, rename, touch the folder) gives a burst of events; the
// callback comes once, `settle` after the last of them.
//
// Runs on `executor`, and the callback does too; create and destroy it there as well. Pending
// work does nothing once the watcher is gone.
class FileWatcher : public std::enable_shared_from_this<FileWatcher> {
public:
    static std::expected<std::shared_ptr<FileWatcher>, std::string>
    create(boost::asio::any_io_executor executor, std::vector<std::string> files,
           std::chrono::milliseconds settle, std::function<void()> onChange);

    ~FileWatcher();
    FileWatcher(const FileWatcher&) = delete;
    FileWatcher& operator=(const FileWatcher&) = delete;

private:
    struct State;

    explicit FileWatcher(std::unique_ptr<State> state);

    void watch();
    void readEvents();
    // True when the events just read concern one of the files.
    bool drainEvents();

    std::unique_ptr<State> state_;
};

} // namespace ostrel
