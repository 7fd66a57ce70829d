#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ostrel {

// Appends lines to a file from a thread of its own, so whoever hands them over never waits for
// the disk. Lines wait in a bounded buffer and go out in whole-line batches, one write each, at
// least every flush period; a process killed at any moment leaves every line in the file whole
// and loses at most the lines of the last period. When the buffer is full, lines are dropped
// and a comment line marks the gap where they were. When a write fails (a full disk, an I/O
// error) the capture ends there: a closing comment line is tried once, and every line handed
// over afterwards is refused as `ended`.
class CaptureWriter {
public:
    static constexpr std::size_t defaultCapacity = 16384; // lines
    static constexpr std::chrono::milliseconds defaultFlushPeriod{1000};

    // Creates (or empties) the file, and the folders above it, as the user's alone; never
    // follows a link there, and writes only to a regular file of this user's (opened without
    // waiting, so a FIFO put there cannot hang the bridge).
    static std::expected<std::unique_ptr<CaptureWriter>, std::string>
    open(const std::string& path, std::size_t capacity = defaultCapacity,
         std::chrono::milliseconds flushPeriod = defaultFlushPeriod);
    // Writes to a descriptor already open, which it closes at the end (the tests hand it a pipe
    // to stand for a slow disk, or /dev/full).
    static std::unique_ptr<CaptureWriter>
    writingTo(int fd, std::size_t capacity = defaultCapacity,
              std::chrono::milliseconds flushPeriod = defaultFlushPeriod);
    // Writes what is buffered and closes the file.
    ~CaptureWriter();
    CaptureWriter(const CaptureWriter&) = delete;
    CaptureWriter& operator=(const CaptureWriter&) = delete;

    enum class Handed { buffered, dropped, gapBegins, ended };
    // Hands one line (without its newline) over. `gapBegins` is the first line dropped after
    // others were taken, so the caller can say so once per gap; `ended`, a line refused once a
    // write has failed.
    Handed write(std::string line);
    // Why the capture ended early: the failed write's error.
    std::string failure();

private:
    CaptureWriter(int fd, std::size_t capacity, std::chrono::milliseconds flushPeriod);
    void run();
    // How many buffered lines are written without waiting for the period's end.
    std::size_t soonAt() const { return std::max<std::size_t>(1, capacity_ / 2); }
    void writeOut(const std::string& batch);
    // 0 once all of `text` is written, else the error; `done` is what was written.
    int writeAll(const std::string& text, std::size_t& done);

    const int fd_;
    const std::size_t capacity_;
    const std::chrono::milliseconds flushPeriod_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::vector<std::string> buffer_;
    std::size_t dropped_ = 0; // since the last line taken
    bool stopping_ = false;
    std::string failure_; // set once a write failed
    std::thread thread_;  // last: starts once the rest is in place
};

} // namespace ostrel
