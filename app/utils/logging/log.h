#pragma once

#include "utils/logging/logging_facility.h"

#include <nlohmann/json.hpp>

#include <QString>

#include <optional>

namespace vestrel {

// Static logging facade used throughout the client.
class Log {
public:
    // Verbose record ("REQUEST") with the caller's location.
    static void d(const QString& message, const StackTrace& trace = StackTrace::current()) {
        LoggingFacility::instance().log(LogLevel::Verbose, message, {}, trace);
    }

    // Warning, optionally with the error that caused it.
    static void w(const QString& message, const QString& error = {},
                  const StackTrace& trace = StackTrace::current()) {
        LoggingFacility::instance().log(LogLevel::Warning, message, error, trace);
    }

    // Development console only: compiled out of release builds.
    static void i([[maybe_unused]] const QString& message = {}) {
#ifdef VESTREL_DEVELOPMENT
        console(QStringLiteral("INFO"), message);
#endif
    }
    static void f([[maybe_unused]] const QString& message) {
#ifdef VESTREL_DEVELOPMENT
        console(QStringLiteral("FATAL"), message);
#endif
    }

    // Records a response body at level info ("RESPONSE"); nothing when there is no body.
    static void jasonPrint(int statusCode, const std::optional<nlohmann::ordered_json>& data);

private:
#ifdef VESTREL_DEVELOPMENT
    static void console(const QString& tag, const QString& message);
#endif
};

class LogHelper {
public:
    static void warnLog(LoggingFacility& facility, const QString& message,
                        const StackTrace& trace = StackTrace::current()) {
        facility.log(LogLevel::Warning, message, {}, trace);
    }
};

} // namespace vestrel
