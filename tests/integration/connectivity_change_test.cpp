// Changes of the connection parameters tried against a real demo backend: only
// a candidate the backend answers with a configuration rewrites server.txt.

#include "managers/config_manager.h"
#include "managers/connectivity_manager.h"
#include "managers/timer_manager.h"
#include "network/api_client.h"
#include "service_registry.h"
#include "utils/async.h"
#include "view_models/notification_view_model.h"

#include "support/backend_fixture.h"
#include "support/test_env.h"
#include "support/test_services.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QUrl>

#include <functional>
#include <ostream>

using namespace vestrel;
using nlohmann::json;
using test::waitUntil;

namespace {

// This is the connection parameters file in the backend fixture's data folder. Each test compares
// its bytes before and after a change.
const QString kServer = QStringLiteral("server.txt");
// This is the second zone that twoZones starts the backend with. Faults aimed at its config use
// the path prefix /east/config/.
const QString kZone2 = QStringLiteral("east");
const QString kToken2 = QStringLiteral("second-token");

// A backend serving two zones and accepting two tokens.
QStringList twoZones() {
    // Each "--zone" or "--token" pair adds one value the backend accepts. The first pair of each,
    // demo and demo-token, are the values the tests treat as in effect after connect.
    return {QStringLiteral("--zone"),  QStringLiteral("demo"),
            QStringLiteral("--zone"),  kZone2,
            QStringLiteral("--token"), QStringLiteral("demo-token"),
            QStringLiteral("--token"), kToken2};
}

// This counts the recorded requests whose path equals path exactly. For example, after one refused
// zone change requestsTo(f, "/nowhere/config/") is 1, which shows the candidate was sent to the
// backend once.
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
    // This becomes the gtest parameter name through the generator lambda and PrintTo, so it must
    // be a unique identifier.
    const char* name;
    // This text is handed to _parseContent. The rewrite starts from the params it yields, not from
    // the file on disk.
    const char* parsed;
    const char* onDisk; // nullptr: the file as parsed
    // "zone" and "token" choose changeZone and changeToken. Any other key is sent to
    // changeServerUrl.
    const char* key;
    // This is the candidate value, which may contain %1. After the rewrite the re-parsed param
    // must equal it.
    const char* value;
    // These are the exact bytes server.txt must hold after the change, with %1 replaced.
    const char* expected;
};

// Failing cases print under their name rather than as raw struct bytes. gtest finds this overload
// through the parameter type's namespace.
void PrintTo(const RewriteCase& c, std::ostream* out) {
    *out << c.name;
}

class ServerFileRewrite : public ::testing::TestWithParam<RewriteCase> {};

// The backend's URL differs from one run to the next, so cases hold %1 and it is filled in here on
// every occurrence.
QString withUrl(const char* text, const test::BackendFixture& f) {
    return QString::fromUtf8(text).replace(QStringLiteral("%1"), f.backend.baseUrl());
}

} // namespace

TEST_P(ServerFileRewrite, AcceptedChangeRewritesTheFileByItsLines) {
    const RewriteCase& c = GetParam();
    // A fresh backend accepting both zones and both tokens ensures every candidate in the table is
    // accepted.
    test::BackendFixture f(twoZones());
    ServiceRegistry services;
    test::addAppServices(services);
    ConnectivityManager& connectivity = ConnectivityManager::instance();
    connectivity._parseContent(withUrl(c.parsed, f));
    // The file is written after parsing, as another writer would do between the parse and the
    // change. An empty onDisk string writes an empty file; only nullptr reuses parsed.
    f.data.write(kServer, withUrl(c.onDisk ? c.onDisk : c.parsed, f).toUtf8());

    QCoro::Task<ConnectivityManager::Change> change =
        QByteArray(c.key) == "zone" ? connectivity.changeZone(c.value, services)
        : QByteArray(c.key) == "token"
            ? connectivity.changeToken(c.value, services)
            : connectivity.changeServerUrl(withUrl(c.value, f), services);
    // This drives the change coroutine to completion.
    test::run(std::move(change));

    // An accepted candidate must have fetched a configuration. Without that, the file assertions
    // below would not test a rewrite.
    ASSERT_TRUE(ConfigManager::instance().lastRetrievalSucceeded);
    EXPECT_EQ(QString::fromUtf8(f.data.read(kServer)), withUrl(c.expected, f));
    // The rewritten file can be read and written only by its owner.
    EXPECT_EQ(test::fileMode(f.data.file(kServer)), 0600u);
    // The rewritten file was parsed again.
    const QString key = QString::fromLatin1(c.key);
    EXPECT_EQ(paramText(connectivity.params.value(key, QString())), withUrl(c.value, f));
}

// The rewrite walks the lines on disk and keeps only keys that were parsed, with their parsed
// values; the changed key takes the new value on each of its lines. Parsed keys not yet written
// are appended. In MissingKeys, "extra: kept" was never parsed, so it is dropped. Then token,
// server_url and zone are appended in that order. readonly is left out because the parsed text had
// none.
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
                    nullptr, "token", "second-token",
                    "readonly: yes\nserver_url: %1\nextra: E\nzone: demo\ntoken: second-token\n"}),
    [](const ::testing::TestParamInfo<RewriteCase>& info) { return std::string(info.param.name); });

// A refused candidate leaves everything as it was: the configuration in use,
// config.json, the retrieval status, polling and server.txt; it is dropped.
TEST(ConnectivityChange, RefusedCandidateChangesNothingAndIsDropped) {
    // Zone "nowhere" is not among the backend's zones, so the backend refuses the change.
    test::BackendFixture f(twoZones());
    ServiceRegistry services;
    test::addAppServices(services);
    f.connect();
    ConfigManager& configs = ConfigManager::instance();
    TimerManager& timers = TimerManager::instance();
    // This sets up a configuration and its polling timers. There are two timers, one for each of
    // the demo zone's two channels.
    test::run(configs.getNewConfigsFromServer(true));
    test::run(timers.setNotificationsRetrievalTimer(services));
    ASSERT_EQ(timers.timers.size(), 2);
    ConnectivityManager& connectivity = ConnectivityManager::instance();
    // The rewrite drops log_path and blank lines, so any rewrite of server.txt would show up as a
    // byte difference.
    const QByteArray before = f.data.read(kServer) + "log_path: C:\\logs\n\n";
    f.data.write(kServer, before);
    const QByteArray savedConfig = f.data.read(QStringLiteral("config.json"));
    const auto params = connectivity.params;
    const auto pending = connectivity.pendingParams;
    const auto lastUpdate = configs.lastUpdate;
    const QList<QPointer<QTimer>> running = timers.timers;
    // A refused change must not emit changed.
    QSignalSpy notified(&connectivity, &ChangeNotifier::changed);

    const ConnectivityManager::Change outcome =
        test::run(connectivity.changeZone(QStringLiteral("nowhere"), services));

    EXPECT_EQ(outcome, ConnectivityManager::Change::Refused);
    // The refusal came from the backend, which was asked once for the candidate's config.
    EXPECT_EQ(requestsTo(f, "/nowhere/config/"), 1);
    EXPECT_EQ(f.data.read(kServer), before);
    EXPECT_TRUE(connectivity.params == params);
    EXPECT_TRUE(connectivity.pendingParams == pending) << "the refused zone is not kept";
    EXPECT_EQ(notified.count(), 0);
    ASSERT_TRUE(configs.config);
    EXPECT_EQ(configs.config->zoneCode, QStringLiteral("demo"));
    EXPECT_EQ(configs.channels.size(), 2u);
    EXPECT_EQ(f.data.read(QStringLiteral("config.json")), savedConfig);
    EXPECT_TRUE(configs.lastRetrievalSucceeded);
    EXPECT_EQ(configs.lastUpdate, lastUpdate);
    // The same timer objects are compared by pointer, so timers that were stopped and recreated
    // would fail here.
    EXPECT_EQ(timers.timers, running);
    for (const QPointer<QTimer>& timer : timers.timers)
        EXPECT_TRUE(timer && timer->isActive());
}

// The next change is built from the values in effect: a refused server URL
// does not ride along with a later token change.
TEST(ConnectivityChange, RefusedValueIsNotSentWithTheNextChange) {
    test::BackendFixture f(twoZones());
    // This second backend accepts only kToken2, so the current token is refused there.
    test::DemoBackend other({QStringLiteral("--token"), kToken2});
    ServiceRegistry services;
    test::addAppServices(services);
    f.connect();
    ConnectivityManager& connectivity = ConnectivityManager::instance();

    // The other backend does not accept the current token.
    EXPECT_EQ(test::run(connectivity.changeServerUrl(other.baseUrl(), services)),
              ConnectivityManager::Change::Refused);
    // The refused URL is not applied.
    EXPECT_EQ(connectivity.serverUrl(), f.backend.baseUrl());
    // "other" also accepts kToken2, so this result alone cannot show which server was asked. The
    // URL check below does.
    EXPECT_EQ(test::run(connectivity.changeToken(kToken2, services)),
              ConnectivityManager::Change::Accepted);

    EXPECT_EQ(connectivity.serverUrl(), f.backend.baseUrl());
    EXPECT_EQ(connectivity.token(), kToken2);
    // The file is written in server_url, zone, token, readonly order from the values in effect.
    EXPECT_EQ(QString::fromUtf8(f.data.read(kServer)),
              QStringLiteral("server_url: %1\nzone: demo\ntoken: %2\nreadonly: false\n")
                  .arg(f.backend.baseUrl(), kToken2));
}

// An accepted zone replaces the polling timers with exactly its own channels;
// confirming the zone in effect again asks nothing and changes nothing.
TEST(ConnectivityChange, AcceptedZoneReplacesThePollingTimers) {
    test::BackendFixture f(twoZones());
    ServiceRegistry services;
    test::addAppServices(services);
    f.connect();
    TimerManager& timers = TimerManager::instance();
    // Before the zone change, the demo zone's two channels are being polled.
    test::run(ConfigManager::instance().getNewConfigsFromServer(true));
    test::run(timers.setNotificationsRetrievalTimer(services));
    ASSERT_EQ(timers.timers.size(), 2);
    const QList<QPointer<QTimer>> old = timers.timers;

    // The second zone has one channel, pulled every second.
    json east =
        json::parse(f.backend.get(QStringLiteral("/_admin/config?zone=east")).toStdString());
    // Removing index 1 leaves one channel.
    east["channels"].erase(1);
    // A one-second pull interval makes its feed requested within waitUntil's wait.
    east["channels"][0]["rss_pull_interval"] = 1;
    f.putConfig(east);
    // Recorded requests carry only paths, so only the path of the feed URL is matched.
    const std::string eastFeed =
        QUrl(QString::fromStdString(east["channels"][0]["rss_url"].get<std::string>()))
            .path()
            .toStdString();
    ConnectivityManager& connectivity = ConnectivityManager::instance();
    QSignalSpy notified(&connectivity, &ChangeNotifier::changed);

    EXPECT_EQ(test::run(connectivity.changeZone(kZone2, services)),
              ConnectivityManager::Change::Accepted);

    EXPECT_EQ(connectivity.zone(), kZone2);
    // An accepted zone emits changed exactly once.
    EXPECT_EQ(notified.count(), 1);
    EXPECT_EQ(ConfigManager::instance().config->zoneCode, kZone2);
    ASSERT_EQ(timers.timers.size(), 1);
    EXPECT_TRUE(timers.timers[0] && timers.timers[0]->isActive());
    for (const QPointer<QTimer>& timer : old)
        EXPECT_FALSE(timer && timer->isActive()) << "the old zone's channels are not polled";
    // This shows the new timer actually polls the east channel's feed.
    EXPECT_TRUE(waitUntil([&] { return requestsTo(f, eastFeed) > 0; }));

    // This takes the count before confirming the same zone again. "Unchanged" must add no config
    // request.
    const int asked = requestsTo(f, "/east/config/");
    const QList<QPointer<QTimer>> running = timers.timers;
    EXPECT_EQ(test::run(connectivity.changeZone(kZone2, services)),
              ConnectivityManager::Change::Unchanged);
    EXPECT_EQ(requestsTo(f, "/east/config/"), asked);
    // Confirming the same zone keeps the same timer objects.
    EXPECT_EQ(timers.timers, running);
}

namespace {

// A candidate that is not taken, and why: the backend answered without a
// usable configuration (refused), or no answer came back from it. %1 in the
// value stands for the backend's URL; the fault is set before the change.
struct NotTakenCase {
    const char* name;
    const char* key;
    const char* value;
    json fault; // null: none
    // Refused means the backend answered without a usable configuration. NoAnswer means no reply
    // came back.
    ConnectivityManager::Change change;
};

// Failing cases print under their name.
void PrintTo(const NotTakenCase& c, std::ostream* out) {
    *out << c.name;
}

class NotTaken : public ::testing::TestWithParam<NotTakenCase> {};

// Restores the default transfer time-out, which a case shortens.
struct TransferTimeoutGuard {
    // This runs on every exit, including an early return from a failed ASSERT. ApiClient is a
    // singleton, so without it the 500 ms time-out would carry into later tests.
    ~TransferTimeoutGuard() {
        ApiClient::instance().setTransferTimeout(ApiClient::kDefaultTransferTimeout);
    }
};

json eastConfigFault(json fault) {
    // Only the candidate zone's config requests fail. Other requests from the fixture still get
    // normal replies.
    fault["path_prefix"] = "/east/config/";
    // A request whose connection is closed is sent once more on a fresh one.
    fault["count"] = -1;
    return fault;
}

} // namespace

TEST_P(NotTaken, TellsARefusalFromNoAnswerAndChangesNothing) {
    const NotTakenCase& c = GetParam();
    test::BackendFixture f(twoZones());
    ServiceRegistry services;
    test::addAppServices(services);
    f.connect();
    // The guard is declared before the time-out is shortened, so it is in place whenever the
    // shorter value is set.
    const TransferTimeoutGuard guard;
    // With this limit, NoAnswerInTime's 2000 ms delay runs past the time-out.
    ApiClient::instance().setTransferTimeout(std::chrono::milliseconds(500));
    // A nullptr in the table builds a null json, so no fault is set for that case.
    if (!c.fault.is_null())
        f.fault(c.fault);
    ConnectivityManager& connectivity = ConnectivityManager::instance();
    const QByteArray before = f.data.read(kServer);
    const auto params = connectivity.params;

    const QString value = withUrl(c.value, f);
    // Keys are chosen as in ServerFileRewrite: anything other than zone or token goes to
    // changeServerUrl.
    QCoro::Task<ConnectivityManager::Change> change =
        QByteArray(c.key) == "zone"    ? connectivity.changeZone(value, services)
        : QByteArray(c.key) == "token" ? connectivity.changeToken(value, services)
                                       : connectivity.changeServerUrl(value, services);

    EXPECT_EQ(test::run(std::move(change)), c.change);
    // Neither outcome may touch server.txt or the params in effect.
    EXPECT_EQ(f.data.read(kServer), before);
    EXPECT_TRUE(connectivity.params == params);
}

using Change = ConnectivityManager::Change;

// Any answer from the backend, whether an error status, plain text, JSON that is not a full
// configuration, or JSON nested too deeply to read, counts as Refused. Missing, closed, short or
// late answers count as NoAnswer. So does a 502 or 503, unlike a 500, which is Refused.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, NotTaken,
    ::testing::Values(
        NotTakenCase{"UnknownZone", "zone", "nowhere", nullptr, Change::Refused},
        NotTakenCase{"WrongToken", "token", "wrong-token", nullptr, Change::Refused},
        NotTakenCase{"NoConfigurationAtThatPath", "server_url", "%1/elsewhere", nullptr,
                     Change::Refused},
        NotTakenCase{"ServerError", "zone", "east", eastConfigFault({{"status", 500}}),
                     Change::Refused},
        NotTakenCase{"AnswerIsText", "zone", "east",
                     eastConfigFault({{"status", 200}, {"body", "down for maintenance"}}),
                     Change::Refused},
        NotTakenCase{"AnswerIsNoConfiguration", "zone", "east",
                     eastConfigFault({{"status", 200}, {"body", R"({"zone_code": "east"})"}}),
                     Change::Refused},
        NotTakenCase{"AnswerCannotBeRead", "zone", "east",
                     eastConfigFault({{"status", 200},
                                      {"body", std::string(100, '[') + std::string(100, ']')}}),
                     Change::Refused},
        NotTakenCase{"NothingListening", "server_url", "http://127.0.0.1:1", nullptr,
                     Change::NoAnswer},
        NotTakenCase{"ConnectionClosed", "zone", "east", eastConfigFault({{"close", true}}),
                     Change::NoAnswer},
        NotTakenCase{"AnswerCutShort", "zone", "east", eastConfigFault({{"short_by", 10}}),
                     Change::NoAnswer},
        NotTakenCase{"NoAnswerInTime", "zone", "east", eastConfigFault({{"delay_ms", 2000}}),
                     Change::NoAnswer},
        NotTakenCase{"GatewayReachedNoServer", "zone", "east", eastConfigFault({{"status", 502}}),
                     Change::NoAnswer},
        NotTakenCase{"ServerUnavailable", "zone", "east", eastConfigFault({{"status", 503}}),
                     Change::NoAnswer}),
    [](const ::testing::TestParamInfo<NotTakenCase>& info) {
        // The case name becomes the gtest parameter name.
        return std::string(info.param.name);
    });
