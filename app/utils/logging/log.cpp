#include "utils/logging/log.h"

#include <cstdio>

namespace vestrel {

#ifdef VESTREL_DEVELOPMENT
void Log::console(const QString& tag, const QString& message) {
    const QByteArray line =
        (QStringLiteral("[%1] ").arg(tag) + LoggingFacility::instance().mask(message)).toUtf8();
    std::fprintf(stderr, "%s\n", line.constData());
}
#endif

void Log::jasonPrint(int statusCode, const std::optional<nlohmann::ordered_json>& data) {
    if (!data || data->is_null()) {
        i(QStringLiteral("RESPONSE: no data, STATUS CODE: %1").arg(statusCode));
        return;
    }
    try {
        const std::string encoded = data->dump(2);
        LoggingFacility::instance().log(
            LogLevel::Info, QStringLiteral("RESPONSE:") + QStringLiteral(" \n ") +
                                QString::fromStdString(encoded) + QStringLiteral(" \n ") +
                                QStringLiteral("STATUS CODE:") + QStringLiteral(" ") +
                                QString::number(statusCode));
    } catch (const std::exception& e) {
        LoggingFacility::instance().handle(e);
    }
}

} // namespace vestrel
