#pragma once

// Brings a native port's wake-ups onto a Qt event loop: the wake function may
// be called from any thread (the bridge library's callbacks run on WinHTTP's
// threads), and each call queues one run of the receiver's handler on the
// thread of the event loop that made this object, where the handler takes the
// port's messages in posting order.

#include "native_port.h"

#include <functional>
#include <memory>

class QObject;

namespace vestrel {

class QueuedPortWake {
public:
    explicit QueuedPortWake(std::function<void()> onLoop);
    QueuedPortWake(const QueuedPortWake&) = delete;
    QueuedPortWake& operator=(const QueuedPortWake&) = delete;
    // After this, the handler never runs again, whatever wakes are still
    // queued or still to come.
    ~QueuedPortWake();

    // The function to give the port; it outlives this object harmlessly.
    NativePort::Wake wake() const;

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};

} // namespace vestrel
