/*
 * Turns the inputs of a running session into the lines of a replay script and hands them one by
 * one to the capture writer. An input passes through the clock, which gives its time in the
 * script, and an advance line goes in front when that time has moved on. Digest lines follow the
 * opening line and every reload whose files can be read. Once the capture is open, trouble with
 * the writer goes to the log and not to the caller.
 */
#include "runtime/SessionCapture.h"

#include "platform/UserPaths.h"
#include "platform/Version.h"
#include "session/ConfigDigests.h"

#include <ctime>

namespace ostrel {

namespace {

std::string localTime(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[64];
    // strftime returns the length without the terminator, or 0 when the text does not fit, which
    // makes an empty string.
    return std::string(text, std::strftime(text, sizeof text, format, &local));
}

} // namespace

std::expected<std::unique_ptr<SessionCapture>, std::string>
SessionCapture::open(const std::string& path, const RepoPaths& paths, Log log,
                     std::size_t capacity) {
    // Read before the writer is opened, so unreadable configuration fails without a capture begun.
    auto digests = configDigests(paths);
    if (!digests) {
        return std::unexpected(digests.error());
    }
    auto writer = CaptureWriter::open(path, capacity);
    if (!writer) {
        return std::unexpected(writer.error());
    }
    std::unique_ptr<SessionCapture> capture(new SessionCapture(std::move(*writer), std::move(log)));
    capture->write(std::string("# ostrel ") + version + " session capture, " +
                   localTime("%Y-%m-%d %H:%M:%S %z"));
    capture->writeDigests(*digests);
    return capture;
}

void SessionCapture::reloaded(const RepoPaths& paths) {
    auto digests = configDigests(paths);
    if (!digests) {
        // Gone again since it loaded: the file says so where the replay would go wrong.
        write("# configuration reloaded; its digests could not be read: " + digests.error());
        log_("capture: " + digests.error());
        return;
    }
    write("# configuration reloaded");
    writeDigests(*digests);
}

void SessionCapture::writeDigests(const std::vector<ConfigDigest>& digests) {
    for (const ConfigDigest& digest : digests) {
        write(configDigestLine(digest));
    }
}

std::string SessionCapture::defaultPath() {
    return userStateDirectory() + "/ostrel/captures/" + localTime("%Y-%m-%d_%H-%M-%S") + ".replay";
}

SessionCapture::SessionCapture(std::unique_ptr<CaptureWriter> writer, Log log)
    : writer_(std::move(writer)), log_(std::move(log)) {}

void SessionCapture::record(const ReplayCommand& input) {
    // A packet without bytes does nothing in the core, and a script has no line for it.
    if (auto* touch = std::get_if<TouchMessage>(&input.value); touch && touch->bytes.empty()) {
        return;
    }
    const auto realMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - began_)
                            .count();
    const std::int64_t at = clock_.inputAt(realMs);
    // Only a later time writes an advance, so none is zero or negative: inputs at 40, 40 and 65 ms
    // give advance 40, two inputs, advance 25, one input.
    if (at > lastLineMs_) {
        write(replayLine({ReplayCommand::Advance{at - lastLineMs_}}));
        lastLineMs_ = at;
    }
    write(replayLine(input));
}

void SessionCapture::write(std::string line) {
    switch (writer_->write(std::move(line))) {
    case CaptureWriter::Handed::gapBegins:
        log_("capture: the writer fell behind; lines are dropped until it catches up");
        break;
    case CaptureWriter::Handed::ended:
        // Said once: the bridge plays on without a capture.
        if (!ended_) {
            ended_ = true;
            log_("capture: writing failed (" + writer_->failure() + "); the capture ends here");
        }
        break;
    // A gap is logged where it begins; the lines dropped inside it add no further message.
    case CaptureWriter::Handed::buffered:
    case CaptureWriter::Handed::dropped:
        break;
    }
}

} // namespace ostrel
