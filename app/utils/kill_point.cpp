#include "utils/kill_point.h"

#include <QByteArray>
#include <QtGlobal>

#include <atomic>
#include <cstdlib>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#endif

namespace vestrel {

namespace {

struct Target {
    QByteArray point; // empty: no kill point set
    int hits = 1;
};

Target readTarget() {
    Target target;
    const QByteArray value = qgetenv("VESTREL_TEST_KILL_AT");
    const int colon = value.indexOf(':');
    target.point = colon < 0 ? value : value.left(colon);
    if (colon >= 0) {
        bool ok = false;
        const int hits = value.mid(colon + 1).toInt(&ok);
        target.hits = ok && hits > 0 ? hits : 1;
    }
    return target;
}

} // namespace

void killPoint(const char* name) {
    static const Target target = readTarget();
    if (target.point.isEmpty() || target.point != name)
        return;
    static std::atomic<int> reached{0};
    if (++reached != target.hits)
        return;
#ifdef Q_OS_WIN
    TerminateProcess(GetCurrentProcess(), 9);
#else
    std::raise(SIGKILL);
#endif
    std::_Exit(9);
}

} // namespace vestrel
