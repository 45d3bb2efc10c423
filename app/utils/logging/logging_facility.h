#pragma once

#include "utils/stack_trace.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace spdlog {
class logger;
}

namespace vestrel {

enum class LogLevel { Verbose, Debug, Info, Warning, Error };

// The text of a caught error ("unknown error" when it is not an exception).
QString errorText(const std::exception_ptr& error);

struct LogRecord {
    LogLevel level;
    QString title;   // "REQUEST", "RESPONSE", "WARNING", ...
    QString message; // secrets already masked
    QString error;   // text of the attached error, if any
    QString stackTrace;
    QDateTime time;
};

// The process-wide logging facility: leveled records kept in a bounded in-memory
// history (and echoed to stderr in development builds). Registered secrets are
// masked wherever they appear in a record before it is stored or printed.
// Code that writes a token into a record masks it there itself (headers,
// launch arguments, connectivity parameters); the registration only catches
// a long token that reaches some other text.
class LoggingFacility {
public:
    static constexpr std::size_t kHistoryCapacity = 500;
    static constexpr auto kMask = "********";
    // Shorter secrets are not masked anywhere: "0" or "demo" would turn status
    // codes, zones and URLs into asterisks.
    static constexpr qsizetype kMinSecretLength = 8;
    // The most recently registered secrets kept for masking.
    static constexpr qsizetype kSecretCapacity = 16;

    // Created by the start-up sequence; instance() creates it on first use too,
    // so code running before start-up (tests, tools) never loses a record.
    static LoggingFacility& instance();

    void log(LogLevel level, const QString& message, const QString& error = {},
             const StackTrace& trace = StackTrace::current());

    // Reports a caught exception with the place it was caught.
    void handle(const std::exception& error, const StackTrace& trace = StackTrace::current());
    void handle(const QString& error, const StackTrace& trace = StackTrace::current());
    void handle(std::exception_ptr error, const StackTrace& trace = StackTrace::current());

    // A secret (the access token) that must never appear in a record in clear.
    // Ignored when shorter than kMinSecretLength once trimmed; only the newest
    // kSecretCapacity secrets are kept.
    void addSecret(const QString& secret);
    QString mask(const QString& text) const;

    static QString title(LogLevel level);

    std::vector<LogRecord> history() const;
    void clearHistory();

    LoggingFacility(const LoggingFacility&) = delete;
    LoggingFacility& operator=(const LoggingFacility&) = delete;

private:
    LoggingFacility();

    mutable std::mutex m_mutex;
    std::deque<LogRecord> m_history;
    QStringList m_secrets;     // oldest first
    QStringList m_secretsMask; // the same, longest first
#ifdef VESTREL_DEVELOPMENT
    std::shared_ptr<spdlog::logger> m_console;
#endif
};

} // namespace vestrel
