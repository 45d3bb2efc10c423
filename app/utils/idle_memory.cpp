#include "utils/idle_memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vestrel {

void releaseFreeHeapMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

IdleMemoryRelease::IdleMemoryRelease(std::chrono::milliseconds delay, QObject* parent)
    : QObject(parent) {
    m_timer.setSingleShot(true);
    m_timer.setInterval(delay);
    connect(&m_timer, &QTimer::timeout, this, [] { releaseFreeHeapMemory(); });
}

void IdleMemoryRelease::schedule() {
    m_timer.start();
}

} // namespace vestrel
