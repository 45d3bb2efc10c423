// Changes of the connection parameters tried against a real demo backend: only
// a candidate the backend answers with a configuration rewrites server.txt.

#include "managers/config_manager.h"
#include "managers/connectivity_manager.h"
#include "managers/timer_manager.h"
#include "service_registry.h"
#include "utils/async.h"
#include "view_models/notification_view_model.h"

#include "support/backend_fixture.h"
#include "support/test_env.h"
#include "support/test_services.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QSignalSpy>

#include <functional>
#include <ostream>

using namespace vestrel;
using nlohmann::json;

namespace {

const QString kServer = QStringLiteral("server.txt");
const QString kZone2 = QStringLiteral("east");
const QString kToken2 = QStringLiteral("second-token");

// A backend serving two zones and accepting two tokens.
QStringList twoZones() {
    return {QStringLiteral("--zone"),  QStringLiteral("demo"),
            QStringLiteral("--zone"),  kZone2,
            QStringLiteral("--token"), QStringLiteral("demo-token"),
            QStringLiteral("--token"), kToken2};
}

bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const QDeadlineTimer deadline(timeout);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        test::run(delay(std::chrono::milliseconds(20)));
    }
    return true;
}

int requestsTo(const test::BackendFixture& f, const std::string& path) {
    int n = 0;
    for (const json& request : f.requests())
        n += request["path"] == path ? 1 : 0;
    return n;
}

// The file as last parsed, an edit made to it afterwards (as another writer
// would), the accepted change, and the file expected after it. %1 stands for
// the backend's URL.
struct RewriteCase {
    const char* name;
    const char* parsed;
    const char* onDisk; // nullptr: the file as parsed
    const char* key;
    const char* value;
    const char* expected;
};

void PrintTo(const RewriteCase& c, std::ostream* out) {
    *out << c.name;
}

class ServerFileRewrite : public ::testing::TestWithParam<RewriteCase> {};

QString withUrl(const char* text, const test::BackendFixture& f) {
    return QString::fromUtf8(text).replace(QStringLiteral("%1"), f.backend.baseUrl());
}

} // namespace

TEST_P(ServerFileRewrite, AcceptedChangeRewritesTheFileByItsLines) {
    const RewriteCase& c = GetParam();
    test::BackendFixture f(twoZones());
    ServiceRegistry services;
    test::addAppServices(services);
    ConnectivityManager& connectivity = ConnectivityManager::instance();
    connectivity._parseContent(withUrl(c.parsed, f));
    f.data.write(kServer, withUrl(c.onDisk ? c.onDisk : c.parsed, f).toUtf8());

    QCoro::Task<> change = QByteArray(c.key) == "zone" ? connectivity.changeZone(c.value, services)
                           : QByteArray(c.key) == "token"
                               ? connectivity.changeToken(c.value, services)
                               : connectivity.changeServerUrl(withUrl(c.value, f), services);
    test::run(std::move(change));

    ASSERT_TRUE(ConfigManager::instance().lastRetrievalSucceeded);
    EXPECT_EQ(QString::fromUtf8(f.data.read(kServer)), withUrl(c.expected, f));
    EXPECT_EQ(test::fileMode(f.data.file(kServer)), 0600u);
    // The rewritten file was parsed again.
    const QString key = QString::fromLatin1(c.key);
    EXPECT_EQ(paramText(connectivity.params.value(key, QString())), withUrl(c.value, f));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ServerFileRewrite,
    ::testing::Values(
        RewriteCase{"EmptyFileGetsTheFourLines",
                    "server_url: %1\nzone: demo\ntoken: demo-token\nreadonly: true\n", "", "token",
                    "second-token",
                    "token: second-token\nserver_url: %1\nzone: demo\nreadonly: true\n"},
        RewriteCase{"DuplicateKeysAreBothRewritten",
                    "zone: old\nserver_url: %1\nzone: demo\ntoken: demo-token\n", nullptr, "zone",
                    "east", "zone: east\nserver_url: %1\nzone: east\ntoken: demo-token\n"},
        RewriteCase{"BlankLinesAndLogPathAreDropped",
                    "\nlog_path: C:\\logs\nserver_url: %1\n\n  \nzone: demo\ntoken: demo-token\n",
                    nullptr, "zone", "east", "server_url: %1\nzone: east\ntoken: demo-token\n"},
        RewriteCase{"KeysAddedAfterTheLastParseAreDropped",
                    "server_url: %1\nzone: demo\ntoken: demo-token\n",
                    "server_url: %1\nzone: demo\nlater: x\ntoken: demo-token\n"
                    "auto_update_check: 2026-01-01T10:00:00.000000\n",
                    "zone", "east", "server_url: %1\nzone: east\ntoken: demo-token\n"},
        RewriteCase{"KeyChangedSinceTheLastParseGetsTheParsedValue",
                    "server_url: %1\nauto_update_check: 2025-01-01T10:00:00.000000\nzone: demo\n"
                    "token: demo-token\n",
                    "server_url: %1\nauto_update_check: 2026-06-01T10:00:00.000000\nzone: demo\n"
                    "token: demo-token\n",
                    "token", "second-token",
                    "server_url: %1\nauto_update_check: 2025-01-01T10:00:00.000000\nzone: demo\n"
                    "token: second-token\n"},
        RewriteCase{"MissingKeysAreAppendedAndReadonlyIsNotAdded",
                    "server_url: %1\nzone: demo\ntoken: demo-token\n", "extra: kept\n", "zone",
                    "east", "token: demo-token\nserver_url: %1\nzone: east\n"},
        RewriteCase{"ReadonlyLineAndUnknownKeysAreKept",
                    "readonly: yes\nserver_url: %1\nextra: E\nzone: demo\ntoken: demo-token\n",
                    nullptr, "server_url", "%1",
                    "readonly: yes\nserver_url: %1\nextra: E\nzone: demo\ntoken: demo-token\n"}),
    [](const ::testing::TestParamInfo<RewriteCase>& info) { return std::string(info.param.name); });

TEST(ConnectivityChange, RefusedCandidateChangesNothingButStaysPending) {
    test::BackendFixture f(twoZones());
    ServiceRegistry services;
    test::addAppServices(services);
    f.connect();
    ConnectivityManager& connectivity = ConnectivityManager::instance();
    const QByteArray before = f.data.read(kServer) + "log_path: C:\\logs\n\n";
    f.data.write(kServer, before);
    const auto params = connectivity.params;
    QSignalSpy notified(&connectivity, &ChangeNotifier::changed);

    test::run(connectivity.changeZone(QStringLiteral("nowhere"), services));

    EXPECT_EQ(f.data.read(kServer), before);
    EXPECT_TRUE(connectivity.params == params);
    EXPECT_EQ(connectivity.pendingParams.value(QStringLiteral("zone")), QStringLiteral("nowhere"));
    EXPECT_EQ(notified.count(), 0);
    EXPECT_FALSE(ConfigManager::instance().lastRetrievalSucceeded);
    EXPECT_EQ(requestsTo(f, "/nowhere/config/"), 1);
    EXPECT_TRUE(TimerManager::instance().timers.isEmpty());
}

// The refused server URL goes along with the next change and is written with it.
TEST(ConnectivityChange, RefusedValueIsSentAgainWithTheNextChange) {
    test::BackendFixture f(twoZones());
    test::DemoBackend other({QStringLiteral("--token"), kToken2});
    ServiceRegistry services;
    test::addAppServices(services);
    f.connect();
    ConnectivityManager& connectivity = ConnectivityManager::instance();

    // The other backend does not accept the current token.
    test::run(connectivity.changeServerUrl(other.baseUrl(), services));
    EXPECT_EQ(connectivity.serverUrl(), f.backend.baseUrl());
    test::run(connectivity.changeToken(kToken2, services));

    EXPECT_EQ(connectivity.serverUrl(), other.baseUrl());
    EXPECT_EQ(connectivity.token(), kToken2);
    EXPECT_EQ(QString::fromUtf8(f.data.read(kServer)),
              QStringLiteral("server_url: %1\nzone: demo\ntoken: %2\nreadonly: false\n")
                  .arg(other.baseUrl(), kToken2));
}

// Polling of the new zone's channels starts beside the timers already running.
TEST(ConnectivityChange, AcceptedZonePollsItsChannelsBesideTheRunningOnes) {
    test::BackendFixture f(twoZones());
    ServiceRegistry services;
    test::addAppServices(services);
    f.connect();
    TimerManager& timers = TimerManager::instance();
    test::run(ConfigManager::instance().getNewConfigsFromServer(true));
    test::run(timers.setNotificationsRetrievalTimer(services));
    ASSERT_EQ(timers.timers.size(), 2);

    // The second zone's channels are pulled every second.
    json east =
        json::parse(f.backend.get(QStringLiteral("/_admin/config?zone=east")).toStdString());
    for (json& channel : east["channels"])
        channel["rss_pull_interval"] = 1;
    f.putConfig(east);
    ConnectivityManager& connectivity = ConnectivityManager::instance();
    QSignalSpy notified(&connectivity, &ChangeNotifier::changed);

    test::run(connectivity.changeZone(kZone2, services));

    EXPECT_EQ(connectivity.zone(), kZone2);
    EXPECT_EQ(notified.count(), 1);
    EXPECT_EQ(ConfigManager::instance().config->zoneCode, kZone2);
    ASSERT_EQ(timers.timers.size(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(timers.timers[i] && timers.timers[i]->isActive()) << i;
    EXPECT_TRUE(waitUntil([&] {
        return requestsTo(f, "/feeds/1001.xml") > 0 && requestsTo(f, "/feeds/1002.xml") > 0;
    }));
}
