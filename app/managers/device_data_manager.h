#pragma once

#include "utils/change_notifier.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace vestrel {

// Where the device identity comes from. The defaults read the running system;
// tests replace them.
struct DeviceDataSources {
    std::function<std::optional<QString>()> deviceId;
    std::function<std::optional<QString>()> machineGuid;
    std::function<std::optional<QString>(const char*)> environment;
    std::function<QString()> hostName;
    std::function<std::optional<QString>()> localIp;

    static DeviceDataSources system();
};

// Who and where this desktop is: device UUID, user name, host name and local IP.
class DeviceDataManager : public ChangeNotifier {
    Q_OBJECT
public:
    static DeviceDataManager& instance();

    // Refreshes the four values; each step falls back to "Unknown" on its own. Never throws.
    QCoro::Task<> getDeviceSpecificData();
    std::optional<QString> getMachineGuid() const;

    std::optional<QString> uuid;
    std::optional<QString> username;
    std::optional<QString> hostName;
    std::optional<QString> ip;

    DeviceDataSources sources = DeviceDataSources::system();

private:
    DeviceDataManager() = default;
    static DeviceDataManager* _singleton;
};

} // namespace vestrel
