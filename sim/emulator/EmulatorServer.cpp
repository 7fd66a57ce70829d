#include "sim/emulator/EmulatorServer.h"

#include "platform/SerialQueue.h"
#include "sim/emulator/EmulatorServerCore.h"

namespace ostrel {

std::expected<std::unique_ptr<EmulatorServer>, std::string>
EmulatorServer::start(Ports ports, std::string pageDir, Handlers handlers) {
    auto queue = std::make_unique<SerialQueue>("ostrel.emulator");
    auto core = std::make_shared<EmulatorServerCore>(queue->context(), std::move(pageDir),
                                                     std::move(handlers));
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

void EmulatorServer::wait() {
    core_->waitFinished();
}

void EmulatorServer::stop() {
    queue_->async([core = core_] { core->shutdown(); });
}

} // namespace ostrel
