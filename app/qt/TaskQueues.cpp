#include "app/qt/TaskQueues.h"

#include <QMetaObject>
#include <QTimer>

namespace ostrel {

MainThreadQueue::MainThreadQueue() : context_(new QObject) {}

MainThreadQueue::~MainThreadQueue() {
    // The last owner may let go on another thread; the object goes where it lives, with whatever
    // is still posted to it.
    context_->deleteLater();
}

void MainThreadQueue::post(Work work) {
    QMetaObject::invokeMethod(context_, std::move(work), Qt::QueuedConnection);
}

void MainThreadQueue::postAfter(std::chrono::milliseconds delay, Work work) {
    // Timers belong to the thread that starts them, so the delay starts on the main thread.
    QMetaObject::invokeMethod(
        context_,
        [context = context_, delay, work = std::move(work)]() mutable {
            QTimer::singleShot(delay, context, std::move(work));
        },
        Qt::QueuedConnection);
}

} // namespace ostrel
