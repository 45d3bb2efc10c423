#include "device_identity.h"

#include "win32/registry_win.h"

namespace vestrel::platform {

std::optional<QString> readMachineGuid() {
    const std::optional<std::wstring> guid = win32::readMachineGuid();
    if (!guid)
        return std::nullopt;
    return QString::fromStdWString(*guid);
}

} // namespace vestrel::platform
