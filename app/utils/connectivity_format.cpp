#include "utils/connectivity_format.h"

#include "utils/logging/logging_facility.h"

namespace vestrel {

std::optional<ParamLine> readParamLine(const QString& text, bool keepBlank) {
    // A file saved with Windows line ends leaves a carriage return on each line.
    const QString line = text.endsWith(QLatin1Char('\r')) ? text.chopped(1) : text;
    if (!keepBlank && line.trimmed().isEmpty())
        return std::nullopt;
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    const QString key = colon < 0 ? line : line.left(colon);
    const qsizetype blank = line.lastIndexOf(QLatin1Char(' '));
    const QString value = blank < 0 ? QString() : line.mid(blank + 1);
    if (key == QLatin1String("log_path"))
        return std::nullopt;
    return ParamLine{key, value};
}

ParamValue typedParamValue(const QString& key, const QString& value) {
    if (key == QLatin1String("readonly"))
        return value == QLatin1String("true");
    return value;
}

QString paramText(const ParamValue& value) {
    if (const bool* flag = std::get_if<bool>(&value))
        return *flag ? QStringLiteral("true") : QStringLiteral("false");
    return std::get<QString>(value);
}

QString writeParams(const ParamMap& map) {
    QString text;
    for (const auto& [key, value] : map)
        text += key + QStringLiteral(": ") + paramText(value) + QLatin1Char('\n');
    return text;
}

QString describeParams(const ParamMap& map) {
    QStringList parts;
    for (const auto& [key, value] : map) {
        QString text = paramText(value);
        if (key == QLatin1String("token") && !text.isEmpty())
            text = QLatin1String(LoggingFacility::kMask);
        parts << key + QStringLiteral(": ") + text;
    }
    return QStringLiteral("{") + parts.join(QStringLiteral(", ")) + QStringLiteral("}");
}

} // namespace vestrel
