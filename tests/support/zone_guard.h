#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <ctime>

namespace vestrel::test {

// Sets the process time zone for one test and restores it afterwards.
class ZoneGuard {
public:
    explicit ZoneGuard(const char* tz)
        : m_had(qEnvironmentVariableIsSet("TZ"))
        , m_previous(qgetenv("TZ")) {
        qputenv("TZ", tz);
        tzset();
    }
    ~ZoneGuard() {
        if (m_had)
            qputenv("TZ", m_previous);
        else
            qunsetenv("TZ");
        tzset();
    }
    ZoneGuard(const ZoneGuard&) = delete;
    ZoneGuard& operator=(const ZoneGuard&) = delete;

private:
    bool m_had;
    QByteArray m_previous;
};

} // namespace vestrel::test
