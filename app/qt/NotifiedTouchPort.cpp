/*
 * Ties a direct-touch socket to Qt's event loop: whenever its descriptor becomes readable, a
 * notifier has the socket read what is pending. The port owns both, so dropping it ends the
 * reading.
 */
#include "app/qt/NotifiedTouchPort.h"

#include "app/DirectTouchSocket.h"

#include <QSocketNotifier>

namespace ostrel {

namespace {

class NotifiedTouchPort : public DirectTouchPort {
public:
    // The socket must not be null: its fd() is needed at once, and socket_ is initialised before
    // notifier_ because it is declared first.
    explicit NotifiedTouchPort(std::unique_ptr<DirectTouchSocket> socket)
        : socket_(std::move(socket)), notifier_(socket_->fd(), QSocketNotifier::Read) {
        QObject::connect(&notifier_, &QSocketNotifier::activated, &notifier_,
                         [socket = socket_.get()] { socket->readPending(); });
    }

private:
    // Declared first: the notifier stops watching before the socket closes.
    std::unique_ptr<DirectTouchSocket> socket_;
    QSocketNotifier notifier_;
};

} // namespace

std::unique_ptr<DirectTouchPort> openNotifiedTouchPort(const std::string& name,
                                                       DirectTouchReceiver::Handler handler,
                                                       DirectTouchReceiver::Log log) {
    auto socket = DirectTouchSocket::open(name, std::move(handler), std::move(log));
    if (!socket) {
        return nullptr;
    }
    return std::make_unique<NotifiedTouchPort>(std::move(socket));
}

} // namespace ostrel
