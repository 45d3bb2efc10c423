#pragma once

#include <QString>
#include <source_location>

namespace vestrel {

// Where a record was made or an error was caught. C++20 gives us the caller's
// location; that is the trace attached to log records.
class StackTrace {
public:
    static StackTrace current(std::source_location loc = std::source_location::current()) {
        return StackTrace(loc);
    }

    QString toString() const {
        return QStringLiteral("%1:%2 (%3)")
            .arg(QString::fromUtf8(m_loc.file_name()))
            .arg(m_loc.line())
            .arg(QString::fromUtf8(m_loc.function_name()));
    }

private:
    explicit StackTrace(std::source_location loc)
        : m_loc(loc) {}
    std::source_location m_loc;
};

} // namespace vestrel
