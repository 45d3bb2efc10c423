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

// The identity a request or a record carries, each absent value as "".
struct DeviceIdentity {
    QString uuid;
    QString ip;
    QString hostName;
    QString username;
};

// Who and where this desktop is: device UUID, user name, host name and local IP.
class DeviceDataManager : public ChangeNotifier {
    Q_OBJECT
public:
    static DeviceDataManager& instance();

    // Refreshes the four values; each step falls back to "Unknown" on its own. Never throws.
    QCoro::Task<> getDeviceSpecificData();
    std::optional<QString> getMachineGuid() const;
    DeviceIdentity identity() const {
        return {uuid.value_or(QString()), ip.value_or(QString()), hostName.value_or(QString()),
                username.value_or(QString())};
    }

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
