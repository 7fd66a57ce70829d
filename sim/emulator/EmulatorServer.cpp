#include "sim/emulator/EmulatorServer.h"

#include "platform/SerialQueue.h"
#include "sim/emulator/EmulatorServerCore.h"

#include <algorithm>

namespace ostrel {

namespace {

// Descriptors the program holds besides its connections: the standard three, the listeners, the
// event loop's own, a page file being read, the state file being saved, with room to spare.
constexpr std::uint64_t reservedDescriptors = 16;

} // namespace

std::size_t EmulatorServer::connectionsPerPortWithin(std::uint64_t descriptorLimit) {
    if (descriptorLimit <= reservedDescriptors) {
        return 1;
    }
    // A quarter each for the three ports, so that a socket accepted only to be refused still
    // finds a descriptor.
    const auto share = (descriptorLimit - reservedDescriptors) / 4;
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(share, 1, defaultConnectionsPerPort));
}

std::expected<std::unique_ptr<EmulatorServer>, std::string>
EmulatorServer::start(Ports ports, std::string pageDir, Handlers handlers,
                      std::size_t connectionsPerPort) {
    auto queue = std::make_unique<SerialQueue>("ostrel.emulator");
    // The audio pacer runs on this queue, standing for the emulator's own audio thread, which a
    // real-time producer runs at a raised priority: at normal priority a busy machine delays its
    // packets by more than the smallest buffer target holds.
    static_cast<void>(queue->raisePriority(ThreadPriorityLevel::raised));
    auto core = std::make_shared<EmulatorServerCore>(queue->context(), std::move(pageDir),
                                                     std::move(handlers), connectionsPerPort);
    auto bound = queue->sync([&] { return core->listen(ports); });
    if (!bound) {
        // Nothing was started on the core, so it can go here.
        return std::unexpected(bound.error());
    }
    return std::unique_ptr<EmulatorServer>(
        new EmulatorServer(std::move(queue), std::move(core), *bound));
}

EmulatorServer::EmulatorServer(std::unique_ptr<SerialQueue> queue,
                               std::shared_ptr<EmulatorServerCore> core, Ports bound)
    : queue_(std::move(queue)), core_(std::move(core)), bound_(bound) {}

EmulatorServer::~EmulatorServer() {
    stop();
    wait();
    // The core's sockets and timers belong to the queue's thread; let go of it there.
    queue_->sync([this] { core_.reset(); });
}

void EmulatorServer::serve() {
    queue_->sync([this] { core_->run(); });
}

void EmulatorServer::sendToBridges(std::string text) {
    queue_->async([core = core_, text = std::move(text)]() mutable {
        core->broadcastText(SocketChannel::bridge, std::move(text));
    });
}

void EmulatorServer::sendToPages(std::string text) {
    queue_->async([core = core_, text = std::move(text)]() mutable {
        core->broadcastText(SocketChannel::page, std::move(text));
    });
}

void EmulatorServer::stallAudio(std::chrono::milliseconds duration) {
    queue_->async([core = core_, duration] { core->stallAudio(duration); });
}

void EmulatorServer::cutAudio() {
    queue_->async([core = core_] { core->cutAudio(); });
}

void EmulatorServer::wait() {
    core_->waitFinished();
}

void EmulatorServer::stop() {
    queue_->async([core = core_] { core->shutdown(); });
}

} // namespace ostrel
