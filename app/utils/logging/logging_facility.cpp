#include "utils/logging/logging_facility.h"

#ifdef VESTREL_DEVELOPMENT
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>
#endif

#include <algorithm>

namespace vestrel {

#ifdef VESTREL_DEVELOPMENT
namespace {

spdlog::level::level_enum toSpdlog(LogLevel level) {
    switch (level) {
    case LogLevel::Verbose:
        return spdlog::level::trace;
    case LogLevel::Debug:
        return spdlog::level::debug;
    case LogLevel::Info:
        return spdlog::level::info;
    case LogLevel::Warning:
        return spdlog::level::warn;
    case LogLevel::Error:
        return spdlog::level::err;
    }
    return spdlog::level::info;
}

} // namespace
#endif

QString errorText(const std::exception_ptr& error) {
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}

LoggingFacility& LoggingFacility::instance() {
    static LoggingFacility facility;
    return facility;
}

LoggingFacility::LoggingFacility() {
#ifdef VESTREL_DEVELOPMENT
    m_console = spdlog::stderr_color_mt("vestrel");
    m_console->set_level(spdlog::level::trace);
    m_console->set_pattern("%H:%M:%S.%e %v");
#endif
}

QString LoggingFacility::title(LogLevel level) {
    switch (level) {
    case LogLevel::Verbose:
        return QStringLiteral("REQUEST");
    case LogLevel::Debug:
        return QStringLiteral("DEBUG");
    case LogLevel::Info:
        return QStringLiteral("RESPONSE");
    case LogLevel::Warning:
        return QStringLiteral("WARNING");
    case LogLevel::Error:
        return QStringLiteral("ERROR");
    }
    return {};
}

void LoggingFacility::addSecret(const QString& secret) {
    const QString trimmed = secret.trimmed();
    if (trimmed.size() < kMinSecretLength)
        return;
    std::lock_guard lock(m_mutex);
    m_secrets.removeAll(trimmed);
    m_secrets.append(trimmed);
    while (m_secrets.size() > kSecretCapacity)
        m_secrets.removeFirst();
    // Longest first, so a token that contains another is masked whole.
    m_secretsMask = m_secrets;
    std::stable_sort(m_secretsMask.begin(), m_secretsMask.end(),
                     [](const QString& a, const QString& b) { return a.size() > b.size(); });
}

QString LoggingFacility::mask(const QString& text) const {
    std::lock_guard lock(m_mutex);
    QString out = text;
    for (const QString& secret : m_secretsMask)
        out.replace(secret, QLatin1String(kMask));
    return out;
}

void LoggingFacility::log(LogLevel level, const QString& message, const QString& error,
                          const StackTrace& trace) {
    LogRecord record{level,       title(level),     mask(message),
                     mask(error), trace.toString(), QDateTime::currentDateTime()};
#ifdef VESTREL_DEVELOPMENT
    if (m_console) {
        QString line = QStringLiteral("[%1] %2").arg(record.title, record.message);
        if (!record.error.isEmpty())
            line += QStringLiteral(" | ") + record.error;
        m_console->log(toSpdlog(level), "{}", line.toStdString());
    }
#endif
    std::lock_guard lock(m_mutex);
    m_history.push_back(std::move(record));
    while (m_history.size() > kHistoryCapacity)
        m_history.pop_front();
}

void LoggingFacility::handle(const std::exception& error, const StackTrace& trace) {
    log(LogLevel::Error, QString::fromUtf8(error.what()), QString::fromUtf8(error.what()), trace);
}

void LoggingFacility::handle(const QString& error, const StackTrace& trace) {
    log(LogLevel::Error, error, error, trace);
}

void LoggingFacility::handle(std::exception_ptr error, const StackTrace& trace) {
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception& e) {
        handle(e, trace);
    } catch (...) {
        handle(QStringLiteral("unknown error"), trace);
    }
}

std::vector<LogRecord> LoggingFacility::history() const {
    std::lock_guard lock(m_mutex);
    return {m_history.begin(), m_history.end()};
}

void LoggingFacility::clearHistory() {
    std::lock_guard lock(m_mutex);
    m_history.clear();
}

} // namespace vestrel
