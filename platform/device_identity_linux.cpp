#include "device_identity.h"

namespace vestrel::platform {

std::optional<QString> readMachineGuid() {
    return std::nullopt;
}

} // namespace vestrel::platform
