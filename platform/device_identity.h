#pragma once

#include <QString>

#include <optional>

namespace vestrel::platform {

// The machine GUID kept by Windows in its registry. Linux has no such value:
// the device id source there is /etc/machine-id, so this answers nothing.
std::optional<QString> readMachineGuid();

} // namespace vestrel::platform
