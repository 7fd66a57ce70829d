#include "runtime/CaptureWriter.h"

#include "platform/PrivateFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace ostrel {

std::expected<std::unique_ptr<CaptureWriter>, std::string>
CaptureWriter::open(const std::string& path, std::size_t capacity,
                    std::chrono::milliseconds flushPeriod) {
    makePrivateFolders(std::filesystem::path(path).parent_path());
    const int fd = openPrivateFile(path, O_WRONLY | O_TRUNC);
    if (fd < 0) {
        return std::unexpected("cannot write " + path + ": " + std::strerror(errno));
    }
    return std::unique_ptr<CaptureWriter>(new CaptureWriter(fd, capacity, flushPeriod));
}

CaptureWriter::CaptureWriter(int fd, std::size_t capacity, std::chrono::milliseconds flushPeriod)
    : fd_(fd), capacity_(capacity), flushPeriod_(flushPeriod), thread_([this] { run(); }) {}

namespace {

std::string gapLine(std::size_t dropped) {
    return "# gap: " + std::to_string(dropped) +
           " line(s) dropped here, the capture's buffer was full";
}

} // namespace

CaptureWriter::~CaptureWriter() {
    {
        std::lock_guard guard(lock_);
        if (dropped_ > 0) {
            buffer_.push_back(gapLine(dropped_));
        }
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
    ::close(fd_);
}

CaptureWriter::Handed CaptureWriter::write(std::string line) {
    bool wakeWriter = false;
    {
        std::lock_guard guard(lock_);
        if (buffer_.size() >= capacity_) {
            return ++dropped_ == 1 ? Handed::gapBegins : Handed::dropped;
        }
        if (dropped_ > 0) {
            buffer_.push_back(gapLine(dropped_));
            dropped_ = 0;
        }
        buffer_.push_back(std::move(line));
        // Half full: written now instead of at the period's end, to keep room.
        wakeWriter = buffer_.size() == soonAt();
    }
    if (wakeWriter) {
        wake_.notify_one();
    }
    return Handed::buffered;
}

void CaptureWriter::run() {
    std::unique_lock guard(lock_);
    while (true) {
        wake_.wait_for(guard, flushPeriod_,
                       [this] { return stopping_ || buffer_.size() >= soonAt(); });
        std::vector<std::string> lines = std::move(buffer_);
        buffer_.clear();
        const bool last = stopping_;
        guard.unlock();
        std::string batch;
        for (const std::string& line : lines) {
            batch += line;
            batch += '\n';
        }
        writeOut(batch);
        guard.lock();
        if (last && buffer_.empty()) {
            return;
        }
    }
}

void CaptureWriter::writeOut(const std::string& batch) {
    std::size_t done = 0;
    while (done < batch.size()) {
        const ssize_t n = ::write(fd_, batch.data() + done, batch.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return; // a full or failing disk: the capture ends short, the bridge goes on
        }
        done += static_cast<std::size_t>(n);
    }
}

} // namespace ostrel
