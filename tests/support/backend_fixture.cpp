#include "backend_fixture.h"

#include "managers/connectivity_manager.h"
#include "managers/device_data_manager.h"

namespace vestrel::test {

BackendFixture::BackendFixture(QStringList backendArgs)
    : backend(std::move(backendArgs)) {
    DeviceDataSources& s = DeviceDataManager::instance().sources;
    s.deviceId = [] {
        return std::optional<QString>(QStringLiteral("U1"));
    };
    s.machineGuid = [] {
        return std::optional<QString>();
    };
    s.environment = [](const char* name) -> std::optional<QString> {
        if (QByteArray(name) == "USERNAME")
            return QStringLiteral("alice");
        return std::nullopt;
    };
    s.hostName = [] {
        return QStringLiteral("PC1");
    };
    s.localIp = [] {
        return std::optional<QString>(QStringLiteral("10.0.0.5"));
    };
}

void BackendFixture::connect(const QString& zone, const QString& token) const {
    const QString text = QStringLiteral("server_url: %1\nzone: %2\ntoken: %3\nreadonly: false\n")
                             .arg(backend.baseUrl(), zone.isEmpty() ? backend.zone() : zone,
                                  token.isEmpty() ? backend.token() : token);
    data.write(QStringLiteral("server.txt"), text.toUtf8());
    ConnectivityManager::instance()._parseContent(text);
}

nlohmann::json BackendFixture::requests() const {
    return nlohmann::json::parse(backend.get(QStringLiteral("/_admin/requests")).toStdString());
}

nlohmann::json BackendFixture::history() const {
    return nlohmann::json::parse(backend.get(QStringLiteral("/_admin/history")).toStdString());
}

nlohmann::json BackendFixture::servedConfig() const {
    return nlohmann::json::parse(backend.get(QStringLiteral("/_admin/config")).toStdString());
}

void BackendFixture::putConfig(const nlohmann::json& config, std::source_location where) const {
    backend.send("PUT", QStringLiteral("/_admin/config"), QByteArray::fromStdString(config.dump()),
                 where);
}

void BackendFixture::fault(const nlohmann::json& fault, std::source_location where) const {
    backend.send("POST", QStringLiteral("/_admin/fault"), QByteArray::fromStdString(fault.dump()),
                 where);
}

} // namespace vestrel::test
