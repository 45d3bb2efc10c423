#pragma once

#include <QString>

namespace vestrel {

// A flag as the log lines print it: "true" or "false".
inline QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace vestrel
