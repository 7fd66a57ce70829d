/*
 * Opens a capture file and appends lines to it from a background thread. Callers put lines into a
 * buffer under a mutex; the thread takes the whole buffer, releases the mutex and writes the lines
 * as one batch, so handing over a line does not wait for the disk. A failed write stores its
 * reason, which then turns away further lines and batches. Destruction joins the thread before
 * closing the descriptor it writes to.
 */
#include "runtime/CaptureWriter.h"

#include "platform/PrivateFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel {

std::expected<std::unique_ptr<CaptureWriter>, std::string>
CaptureWriter::open(const std::string& path, std::size_t capacity,
                    std::chrono::milliseconds flushPeriod) {
    makePrivateFolders(std::filesystem::path(path).parent_path());
    const int fd = openPrivateFile(path, O_WRONLY | O_NONBLOCK);
    if (fd < 0) {
        return std::unexpected("cannot write " + path + ": " + std::strerror(errno));
    }
    // Checked before anything is emptied: what stands there may be someone else's.
    struct stat status {};
    std::string wrong;
    if (::fstat(fd, &status) != 0) {
        wrong = std::strerror(errno);
    } else if (!S_ISREG(status.st_mode)) {
        wrong = "it is not a regular file";
    } else if (status.st_uid != ::geteuid()) {
        wrong = "it belongs to user " + std::to_string(status.st_uid);
    } else if (::ftruncate(fd, 0) != 0) {
        wrong = std::strerror(errno);
    }
    // The reason is already held as text, because close may overwrite errno.
    if (!wrong.empty()) {
        ::close(fd);
        return std::unexpected("cannot write " + path + ": " + wrong);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return writingTo(fd, capacity, flushPeriod);
}

std::unique_ptr<CaptureWriter> CaptureWriter::writingTo(int fd, std::size_t capacity,
                                                        std::chrono::milliseconds flushPeriod) {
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
        // A gap still open at the end has no later line to bring its marker, so it is added here,
        // even past the capacity.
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
        if (!failure_.empty()) {
            return Handed::ended;
        }
        if (buffer_.size() >= capacity_) {
            return ++dropped_ == 1 ? Handed::gapBegins : Handed::dropped;
        }
        // The buffer is only ever emptied whole, so after a gap this marker opens the next batch,
        // right where the lines are missing.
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
        // A timeout goes on too, perhaps with an empty batch, which writes nothing. With a
        // capacity of 16384 the early wake comes at 8192 lines.
        wake_.wait_for(guard, flushPeriod_,
                       [this] { return stopping_ || buffer_.size() >= soonAt(); });
        std::vector<std::string> lines = std::move(buffer_);
        buffer_.clear();
        // Read under the same lock that took the buffer: if stopping_ is set during the write
        // below, last is false and another round takes the remaining lines.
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

std::string CaptureWriter::failure() {
    std::lock_guard guard(lock_);
    return failure_;
}

// One write may take only part of the text, so the loop continues from done. EAGAIN would count as
// a failure, so the descriptor has to be blocking, as open() leaves it.
int CaptureWriter::writeAll(const std::string& text, std::size_t& done) {
    done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return errno;
        }
        if (n == 0) {
            return EIO;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

void CaptureWriter::writeOut(const std::string& batch) {
    {
        std::lock_guard guard(lock_);
        if (!failure_.empty()) {
            return;
        }
    }
    std::size_t done = 0;
    const int error = writeAll(batch, done);
    if (error == 0) {
        return;
    }
    // A full or failing disk: the capture ends here and the bridge goes on. After a whole line
    // a closing comment may still fit; a line cut short is left as it is, which a replay reads
    // as the capture's end.
    const std::string reason = std::strerror(error);
    // For the batch "ab\ncd\n", a failure after 3 bytes finds a newline at batch[2] and tries the
    // closing comment; after 4 bytes the file ends in a cut "c" and gets none.
    if (done == 0 || batch[done - 1] == '\n') {
        std::size_t closing = 0;
        writeAll("# capture ended: " + reason + "\n", closing);
    }
    std::lock_guard guard(lock_);
    failure_ = reason;
    // Lines handed over during the failed write would never be written, so they are discarded.
    buffer_.clear();
}

} // namespace ostrel
