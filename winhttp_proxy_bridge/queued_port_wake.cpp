#include "queued_port_wake.h"

#include <QMetaObject>
#include <QObject>

#include <mutex>
#include <utility>

namespace vestrel {

struct QueuedPortWake::Shared {
    std::mutex mutex;
    // Lives on the event loop's thread; queued calls to it are dropped by Qt
    // once it is deleted, which happens under the mutex.
    QObject* receiver = nullptr;
    std::function<void()> onLoop;
};

QueuedPortWake::QueuedPortWake(std::function<void()> onLoop)
    : m_shared(std::make_shared<Shared>()) {
    m_shared->receiver = new QObject();
    m_shared->onLoop = std::move(onLoop);
}

QueuedPortWake::~QueuedPortWake() {
    std::lock_guard lock(m_shared->mutex);
    delete std::exchange(m_shared->receiver, nullptr);
}

NativePort::Wake QueuedPortWake::wake() const {
    return [shared = m_shared] {
        std::lock_guard lock(shared->mutex);
        if (!shared->receiver)
            return;
        QMetaObject::invokeMethod(
            shared->receiver,
            [weak = std::weak_ptr<Shared>(shared)] {
                // Runs on the receiver's thread, so the receiver (and the
                // handler's owner) still exists.
                if (const auto alive = weak.lock())
                    alive->onLoop();
            },
            Qt::QueuedConnection);
    };
}

} // namespace vestrel
