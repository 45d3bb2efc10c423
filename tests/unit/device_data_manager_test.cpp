#include "managers/device_data_manager.h"

#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <map>
#include <stdexcept>

using namespace vestrel;

namespace {

using Text = std::optional<QString>;

struct Case {
    const char* name;
    Text deviceId;
    Text machineGuid;
    std::map<std::string, QString> environment;
    Text localIp;
    const char* throwing; // "id", "env", "ip" or ""
    const char* uuid;
    const char* username;
    const char* ip;
    bool guidRead;
};

} // namespace

TEST(DeviceDataManager, GathersIdentityWithFallbacks) {
    const QString guid = QStringLiteral("GUID-1");
    const std::map<std::string, QString> user{{"USERNAME", QStringLiteral("alice")}};
    const Case cases[] = {
        {"id trimmed", QStringLiteral(" ABC-123\n"), guid, user, QStringLiteral("10.0.0.5"), "",
         "ABC-123", "alice", "10.0.0.5", false},
        {"empty id takes the machine guid", QString(), QStringLiteral(" GUID-2\r\n"), user,
         QStringLiteral("10.0.0.5"), "", "GUID-2", "alice", "10.0.0.5", true},
        {"no id, guid not read", std::nullopt, guid, user, QStringLiteral("10.0.0.5"), "",
         "Unknown", "alice", "10.0.0.5", false},
        {"empty id, no guid", QString(), std::nullopt, user, QStringLiteral("10.0.0.5"), "",
         "Unknown", "alice", "10.0.0.5", true},
#ifndef Q_OS_WIN
        {"USERNAME unset, USER set",
         QStringLiteral("ID"),
         guid,
         {{"USER", QStringLiteral("bob")}},
         QStringLiteral("10.0.0.5"),
         "",
         "ID",
         "bob",
         "10.0.0.5",
         false},
#endif
        {"no user name at all",
         QStringLiteral("ID"),
         guid,
         {},
         QStringLiteral("10.0.0.5"),
         "",
         "ID",
         "Unknown",
         "10.0.0.5",
         false},
        {"empty ip", QStringLiteral("ID"), guid, user, QString(), "", "ID", "alice", "Unknown",
         false},
        {"no ip", QStringLiteral("ID"), guid, user, std::nullopt, "", "ID", "alice", "Unknown",
         false},
        {"id source throws", QStringLiteral("ID"), guid, user, QStringLiteral("10.0.0.5"), "id",
         "Unknown", "alice", "10.0.0.5", false},
        {"environment throws", QStringLiteral("ID"), guid, user, QStringLiteral("10.0.0.5"), "env",
         "ID", "Unknown", "10.0.0.5", false},
        {"ip source throws", QStringLiteral("ID"), guid, user, QStringLiteral("10.0.0.5"), "ip",
         "ID", "alice", "Unknown", false},
    };

    DeviceDataManager& manager = DeviceDataManager::instance();
    for (const Case& c : cases) {
        LoggingFacility::instance().clearHistory();
        manager.uuid.reset();
        manager.username.reset();
        manager.hostName.reset();
        manager.ip.reset();
        bool guidRead = false;
        const std::string throwing = c.throwing;

        manager.sources.deviceId = [&]() -> Text {
            if (throwing == "id")
                throw std::runtime_error("no device id");
            return c.deviceId;
        };
        manager.sources.machineGuid = [&]() -> Text {
            guidRead = true;
            return c.machineGuid;
        };
        manager.sources.environment = [&](const char* name) -> Text {
            if (throwing == "env")
                throw std::runtime_error("no environment");
            const auto it = c.environment.find(name);
            return it == c.environment.end() ? Text() : Text(it->second);
        };
        manager.sources.hostName = [] {
            return QStringLiteral("PC1");
        };
        manager.sources.localIp = [&]() -> Text {
            if (throwing == "ip")
                throw std::runtime_error("no address");
            return c.localIp;
        };
        QSignalSpy notified(&manager, &ChangeNotifier::changed);

        test::run(manager.getDeviceSpecificData());

        EXPECT_EQ(manager.uuid, Text(c.uuid)) << c.name;
        EXPECT_EQ(manager.username, Text(c.username)) << c.name;
        EXPECT_EQ(manager.hostName, Text(QStringLiteral("PC1"))) << c.name;
        EXPECT_EQ(manager.ip, Text(c.ip)) << c.name;
        EXPECT_EQ(guidRead, c.guidRead) << c.name;
        EXPECT_GE(notified.size(), 2) << c.name;
        // A failing source is reported once, through the facility's handle().
        EXPECT_EQ(test::records(LogLevel::Error).size(), throwing.empty() ? 0u : 1u) << c.name;
    }
}

TEST(DeviceDataManager, SystemSourcesFillEveryField) {
    DeviceDataManager& manager = DeviceDataManager::instance();
    test::run(manager.getDeviceSpecificData());
    ASSERT_TRUE(manager.uuid && manager.username && manager.hostName && manager.ip);
    EXPECT_FALSE(manager.uuid->isEmpty());
    EXPECT_EQ(*manager.uuid, manager.uuid->trimmed());
    EXPECT_FALSE(manager.username->isEmpty());
    EXPECT_FALSE(manager.ip->isEmpty());
}
