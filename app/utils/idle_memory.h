#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

namespace vestrel {

// Gives the heap memory freed by the allocator back to the system: pages that
// showing an alert used (pop-up page, text layout, upload buffers) would
// otherwise stay with the process while it waits in the tray. Does nothing
// where the C library has no such call.
void releaseFreeHeapMemory();

// Releases free heap memory once things have stayed quiet for `delay` after the
// last schedule().
class IdleMemoryRelease : public QObject {
    Q_OBJECT
public:
    explicit IdleMemoryRelease(std::chrono::milliseconds delay, QObject* parent = nullptr);

    void schedule();

private:
    QTimer m_timer;
};

} // namespace vestrel
