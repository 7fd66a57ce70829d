/*
 * Follows the ALSA sequencer and keeps an in-memory snapshot of its clients and ports. startLocked
 * opens a sequencer client, subscribes to the announcements, reads the whole state and starts a
 * thread that polls. The thread calls drain, which takes in the waiting events under lock_ through
 * applyLocked and calls the listener once the lock is released. Callers of read() share the
 * snapshot and the sequencer handle with that thread, so functions ending in Locked expect lock_
 * to be held. The destructor wakes the thread through an eventfd and joins it before closing the
 * handle.
 */
#include "platform/AlsaObserver.h"

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace ostrel {

namespace {

// ALSA reports every failed open on stderr, so a missing sequencer is looked for again only after
// a pause.
constexpr auto startRetryPause = std::chrono::seconds(1);
// Only we subscribe this port to the announcements; nobody else may route to it.
constexpr unsigned int announcePortCaps = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT;

} // namespace

AlsaObserver::AlsaObserver(Listener listener) : listener_(std::move(listener)) {}

AlsaObserver::~AlsaObserver() {
    if (reader_.joinable()) {
        // An eventfd takes an 8-byte integer. Nothing reads it back, so the descriptor stays
        // readable and the thread sees the stop at its next poll even if it is busy in drain now.
        const std::uint64_t stop = 1;
        [[maybe_unused]] const auto written = ::write(stopFd_, &stop, sizeof stop);
        reader_.join();
    }
    // Closed after the join, because drain reads from this handle.
    if (seq_ != nullptr) {
        snd_seq_close(seq_);
    }
    if (stopFd_ >= 0) {
        ::close(stopFd_);
    }
}

bool AlsaObserver::start() {
    std::lock_guard lock(lock_);
    return startLocked();
}

bool AlsaObserver::startLocked() {
    if (seq_ != nullptr) {
        return true;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now < nextAttempt_) {
        return false;
    }
    // Set before the attempt, so each failing path below is covered. A failure at 10.0 s makes
    // calls before 11.0 s return false without another open.
    nextAttempt_ = now + startRetryPause;
    // Kept when a later step fails, so the next attempt reuses the descriptor.
    if (stopFd_ < 0) {
        stopFd_ = ::eventfd(0, EFD_CLOEXEC);
    }
    snd_seq_t* seq = nullptr;
    // Non-blocking, because drain reads until the queue is empty while holding lock_; a blocking
    // read there would keep every caller of read() waiting.
    if (stopFd_ < 0 || snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) {
        return false;
    }
    snd_seq_set_client_name(seq, "Ostrel observer");
    const int port = snd_seq_create_simple_port(seq, "announcements", announcePortCaps,
                                                SND_SEQ_PORT_TYPE_APPLICATION);
    // Subscribing before reading everything, so no change can fall between the two.
    if (port < 0 ||
        snd_seq_connect_from(seq, port, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE) < 0) {
        // seq_ is still null here, so a later call tries again from the beginning.
        snd_seq_close(seq);
        return false;
    }
    // Must be set before readAllLocked, which queries through seq_.
    seq_ = seq;
    readAllLocked(false);
    const int count = snd_seq_poll_descriptors_count(seq_, POLLIN);
    // Slot 0 is the stop descriptor and the sequencer's descriptors follow it.
    std::vector<pollfd> fds(static_cast<std::size_t>(count) + 1);
    fds[0] = {.fd = stopFd_, .events = POLLIN, .revents = 0};
    snd_seq_poll_descriptors(seq_, fds.data() + 1, static_cast<unsigned int>(count), POLLIN);
    // The starting caller still holds lock_, so a drain on the new thread waits until the start
    // has finished.
    reader_ = std::thread([this, fds = std::move(fds)]() mutable {
        for (;;) {
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            for (const pollfd& fd : fds) {
                if (fd.revents & (POLLERR | POLLHUP | POLLNVAL)) {
                    return;
                }
            }
            // Checked before drain, so a stop wins over announcements that arrived together with
            // it.
            if (fds[0].revents != 0) {
                return;
            }
            drain();
        }
    });
    return true;
}

void AlsaObserver::drain() {
    // Many announcements fold into one notice of each kind: a client start followed by three port
    // starts gives a single SetupChanged.
    bool setup = false;
    bool property = false;
    {
        std::lock_guard lock(lock_);
        for (;;) {
            snd_seq_event_t* event = nullptr;
            const int result = snd_seq_event_input(seq_, &event);
            if (result == -ENOSPC) { // the kernel dropped announcements: read everything afresh
                readAllLocked(true);
                setup = true;
                continue;
            }
            // An empty queue shows up as a negative result too (-EAGAIN), so this is the normal
            // end of a batch.
            if (result < 0) {
                break;
            }
            // Events from other senders carry no announcement and must not reach the snapshot.
            if (event == nullptr || event->source.client != SND_SEQ_CLIENT_SYSTEM ||
                event->source.port != SND_SEQ_PORT_SYSTEM_ANNOUNCE) {
                continue;
            }
            const std::optional<MidiNotification> notice = applyLocked(*event);
            setup = setup || notice == MidiNotification::SetupChanged;
            property = property || notice == MidiNotification::PropertyChanged;
        }
    }
    // The lock is released by now. The listener may call read(), which takes the same
    // non-recursive mutex and would deadlock inside the block above.
    if (setup) {
        listener_(MidiNotification::SetupChanged);
    }
    if (property) {
        listener_(MidiNotification::PropertyChanged);
    }
}

// Start and change events serve only as a hint to read the client again. If it has gone by then,
// readClientLocked gives nullopt and update removes it, so the snapshot follows the sequencer's
// present state and not the older event.
std::optional<MidiNotification> AlsaObserver::applyLocked(const snd_seq_event_t& event) {
    const int client = event.data.addr.client;
    switch (event.type) {
    case SND_SEQ_EVENT_CLIENT_EXIT:
        snapshot_.update(client, std::nullopt);
        break;
    case SND_SEQ_EVENT_PORT_EXIT:
        snapshot_.removePort(client, event.data.addr.port);
        break;
    case SND_SEQ_EVENT_CLIENT_START:
    case SND_SEQ_EVENT_CLIENT_CHANGE:
    case SND_SEQ_EVENT_PORT_START:
    case SND_SEQ_EVENT_PORT_CHANGE:
        // The whole client: a port's entity name depends on its siblings.
        snapshot_.update(client, readClientLocked(client));
        break;
    default:
        break;
    }
    return alsaNotification(event.type);
}

std::optional<AlsaClientInfo> AlsaObserver::readClientLocked(int client) {
    snd_seq_client_info_t* clientInfo = nullptr;
    snd_seq_port_info_t* portInfo = nullptr;
    snd_seq_client_info_alloca(&clientInfo);
    snd_seq_port_info_alloca(&portInfo);
    if (snd_seq_get_any_client_info(seq_, client, clientInfo) < 0) {
        return std::nullopt;
    }
    AlsaClientInfo info{
        .client = client, .name = snd_seq_client_info_get_name(clientInfo), .ports = {}};
    snd_seq_port_info_set_client(portInfo, client);
    // The query looks for the next port above the one in portInfo, so -1 lets port 0 be found.
    // Each call stores its find in portInfo, which moves the loop on, and a negative result ends
    // it.
    snd_seq_port_info_set_port(portInfo, -1);
    while (snd_seq_query_next_port(seq_, portInfo) >= 0) {
        info.ports.push_back({.port = snd_seq_port_info_get_port(portInfo),
                              .name = snd_seq_port_info_get_name(portInfo),
                              .capability = snd_seq_port_info_get_capability(portInfo)});
    }
    return info;
}

void AlsaObserver::readAllLocked(bool renew) {
    std::vector<AlsaClientInfo> clients;
    snd_seq_client_info_t* clientInfo = nullptr;
    snd_seq_client_info_alloca(&clientInfo);
    snd_seq_client_info_set_client(clientInfo, -1);
    while (snd_seq_query_next_client(seq_, clientInfo) >= 0) {
        // A client may exit between the query and this read; it is then left out.
        if (std::optional<AlsaClientInfo> info =
                readClientLocked(snd_seq_client_info_get_client(clientInfo))) {
            clients.push_back(std::move(*info));
        }
    }
    snapshot_.replace(clients, renew);
}

} // namespace ostrel
