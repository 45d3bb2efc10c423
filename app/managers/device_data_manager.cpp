/*
 * Gathers the device identity through a table of replaceable source functions and stores each
 * value in the singleton's optional fields. That identity is a unique id, the user name, the host
 * name and a local IPv4 address. DeviceDataSources::system wires those functions to Qt system
 * queries, environment variables and the platform machine GUID reader. getDeviceSpecificData fills
 * the fields in three independent try blocks, each writing "Unknown" on its own failure, and
 * notifies listeners at the end.
 */
#include "managers/device_data_manager.h"

#include "platform/device_identity.h"
#include "utils/logging/logging_facility.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QSysInfo>

namespace vestrel {

DeviceDataManager* DeviceDataManager::_singleton = nullptr;

DeviceDataManager& DeviceDataManager::instance() {
    if (!_singleton)
        _singleton = new DeviceDataManager();
    return *_singleton;
}

namespace {

// Walks interfaces in Qt's order and returns the first non-loopback IPv4 address on an interface
// that is up, running and not loopback; a host with only IPv6 addresses gives nullopt.
std::optional<QString> firstLocalIpv4() {
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& iface : interfaces) {
        const auto flags = iface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) ||
            !flags.testFlag(QNetworkInterface::IsRunning) ||
            flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
            const QHostAddress address = entry.ip();
            if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
                return address.toString();
        }
    }
    return std::nullopt;
}

} // namespace

DeviceDataSources DeviceDataSources::system() {
    DeviceDataSources s;
    s.deviceId = []() -> std::optional<QString> {
        const QByteArray id = QSysInfo::machineUniqueId();
        // An empty answer is an answer: the machine GUID fallback handles it.
        return QString::fromUtf8(id);
    };
    s.machineGuid = [] {
        return platform::readMachineGuid();
    };
    // Separates an unset variable, which gives nullopt, from one set to an empty string, which is
    // returned empty.
    s.environment = [](const char* name) -> std::optional<QString> {
        if (!qEnvironmentVariableIsSet(name))
            return std::nullopt;
        return qEnvironmentVariable(name);
    };
    s.hostName = [] {
        return QSysInfo::machineHostName();
    };
    s.localIp = [] {
        return firstLocalIpv4();
    };
    return s;
}

std::optional<QString> DeviceDataManager::getMachineGuid() const {
    return sources.machineGuid();
}

QCoro::Task<> DeviceDataManager::getDeviceSpecificData() {
    auto& log = LoggingFacility::instance();

    try {
        log.log(LogLevel::Verbose, QStringLiteral("Fetching device UUID..."));
        // A missing id becomes "Unknown" and is kept. An empty id is replaced by the machine GUID,
        // and a missing GUID gives "Unknown". Example: id "" and GUID " abc " give uuid "abc"; an
        // empty GUID leaves uuid empty.
        std::optional<QString> value = sources.deviceId();
        if (!value)
            value = QStringLiteral("Unknown");
        if (value->isEmpty())
            value = getMachineGuid();
        uuid = value ? value->trimmed() : QStringLiteral("Unknown");
        log.log(LogLevel::Verbose, QStringLiteral("Final UUID: ") + *uuid);
        notifyListeners();
    } catch (const std::exception& e) {
        log.log(LogLevel::Verbose, QStringLiteral("Error fetching device UUID: ") + e.what());
        log.handle(e);
        uuid = QStringLiteral("Unknown");
        notifyListeners();
    }

    try {
        log.log(LogLevel::Verbose, QStringLiteral("Fetching device username..."));
        // USERNAME is tried first on every platform and USER only off Windows; with neither set,
        // the name is "Unknown".
        std::optional<QString> name = sources.environment("USERNAME");
#ifndef Q_OS_WIN
        // Linux sessions name the user in USER.
        if (!name)
            name = sources.environment("USER");
#endif
        username = name.value_or(QStringLiteral("Unknown"));
    } catch (const std::exception& e) {
        log.log(LogLevel::Verbose, QStringLiteral("Error fetching device username: ") + e.what());
        log.handle(e);
        username = QStringLiteral("Unknown");
        notifyListeners();
    }

    try {
        // hostName is assigned before the IP lookup, so if localIp throws, the new host name is
        // kept and only ip falls back; an empty address also becomes "Unknown".
        hostName = sources.hostName();
        const std::optional<QString> address = sources.localIp();
        ip = (address && !address->isEmpty()) ? *address : QStringLiteral("Unknown");
    } catch (const std::exception& e) {
        log.log(LogLevel::Verbose, QStringLiteral("Error fetching local IP: ") + e.what());
        log.handle(e);
        ip = QStringLiteral("Unknown");
        notifyListeners();
    }

    notifyListeners();
    co_return;
}

} // namespace vestrel
