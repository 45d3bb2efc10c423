// The backend client and the configuration manager against the demo backend.
#include "backend_fixture.h"
#include "wait.h"

#include "managers/config_manager.h"
#include "managers/connectivity_manager.h"
#include "managers/device_data_manager.h"
#include "models/rss_history_item_model.h"
#include "network/api_client.h"
#include "network/config_service.h"
#include "network/network_helper.h"
#include "network/rss_feed_service.h"
#include "repository/history_repository.h"
#include "utils/async.h"
#include "utils/instant.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>

#include <functional>
#include <utility>
#include <vector>

using namespace vestrel;
using namespace std::chrono_literals;
using namespace vestrel::test;
using nlohmann::json;

namespace {

int configRequests(const BackendFixture& f) {
    int count = 0;
    for (const auto& r : f.requests())
        if (r["path"].get<std::string>().find("/config") != std::string::npos &&
            r["method"] == "GET" && r["path"].get<std::string>().rfind("/_admin", 0) != 0)
            ++count;
    return count;
}

bool hasHeader(const json& request, const std::string& name) {
    for (const auto& [key, value] : request["headers"].items())
        if (QString::fromStdString(key).compare(QString::fromStdString(name),
                                                Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

void writeSavedConfig(const BackendFixture& f, qint64 secondsAgo, const QString& token) {
    json config = f.servedConfig();
    const Instant saved = Instant::fromQDateTime(QDateTime::currentDateTime().addSecs(-secondsAgo));
    nlohmann::ordered_json object;
    object["config"] = ConfigModel::fromJson(nlohmann::ordered_json::parse(config.dump())).toJson();
    object["last_update"] = saved.toLocalDateTimeText().toStdString();
    object["token"] = token.toStdString();
    f.data.write("config.json", QByteArray::fromStdString(object.dump()));
}

} // namespace

TEST(ConfigService, SendsExactUrlAndHeaders) {
    BackendFixture f;
    f.connect();
    const auto model = run(ConfigService::getConfigs());
    ASSERT_TRUE(model.has_value());
    EXPECT_EQ(model->zoneCode, f.backend.zone());

    const json last = f.requests().back();
    EXPECT_EQ(last["method"], "GET");
    EXPECT_EQ(last["path"], "/demo/config/");
    EXPECT_EQ(last["query"], "uuid=U1&hostname=PC1&local_ip=10.0.0.5&version=2.3.1");
    EXPECT_EQ(last["headers"]["Access-Token"], "demo-token");
    EXPECT_EQ(last["headers"]["content-type"], "application/json");
    // A GET has no body, so it says nothing about a body's length.
    EXPECT_FALSE(hasHeader(last, "Content-Length"));

    // The token never reaches a log record in clear.
    for (const LogRecord& r : LoggingFacility::instance().history())
        EXPECT_FALSE(r.message.contains("demo-token") || r.error.contains("demo-token"))
            << r.message.toStdString();
    EXPECT_FALSE(
        recordsContaining("GET: \n " + f.backend.baseUrl() + "/demo/config/?uuid=U1").empty());
}

TEST(ConfigService, FailuresYieldNothing) {
    BackendFixture f;
    f.connect(QString(), QStringLiteral("wrong-token"));
    EXPECT_FALSE(run(ConfigService::getConfigs()).has_value()); // 401

    f.connect();
    f.fault({{"path_prefix", "/demo/config"}, {"status", 500}, {"count", 1}});
    EXPECT_FALSE(run(ConfigService::getConfigs()).has_value());

    f.fault({{"path_prefix", "/demo/config"}, {"status", 200}, {"body", "[1,2]"}, {"count", 1}});
    EXPECT_FALSE(run(ConfigService::getConfigs()).has_value());
    // No configuration was held, so nothing reaches error.txt.
    EXPECT_TRUE(f.data.read("error.txt").isEmpty());

    f.fault({{"path_prefix", "/demo/config"}, {"status", 200}, {"body", ""}, {"count", 1}});
    EXPECT_FALSE(run(ConfigService::getConfigs()).has_value());
}

TEST(ConfigService, MalformedAnswerWhileConfiguredIsLoggedOnce) {
    BackendFixture f;
    f.connect();
    run(ConfigManager::instance().getNewConfigsFromServer());
    ASSERT_TRUE(ConfigManager::instance().config.has_value());

    f.fault({{"path_prefix", "/demo/config"}, {"status", 200}, {"body", "[1]"}, {"count", 2}});
    EXPECT_FALSE(run(ConfigService::getConfigs()).has_value());
    EXPECT_FALSE(run(ConfigService::getConfigs()).has_value());
    const QString line =
        QStringLiteral("Failed to retrieve configuration from Vestrel backend service.");
    EXPECT_TRUE(
        waitUntil([&] { return QString::fromUtf8(f.data.read("error.txt")).contains(line); }, 5s));
    EXPECT_EQ(QString::fromUtf8(f.data.read("error.txt")).count(line), 1);
}

TEST(ConfigService, HostNameWithBlankSendsNothing) {
    BackendFixture f;
    f.connect();
    DeviceDataManager::instance().sources.hostName = [] {
        return QStringLiteral("PC 1");
    };
    const int before = configRequests(f);
    EXPECT_FALSE(run(ConfigService::getConfigs()).has_value());
    EXPECT_EQ(configRequests(f), before);
    EXPECT_FALSE(recordsContaining("Invalid Input Exception").empty());
}

TEST(ConfigManager, SavesThenReusesWhileValid) {
    BackendFixture f;
    f.connect();
    ConfigManager& m = ConfigManager::instance();
    run(m.getNewConfigsFromServer());
    ASSERT_TRUE(m.config.has_value());
    EXPECT_TRUE(m.lastRetrievalSucceeded);
    EXPECT_EQ(configRequests(f), 1);

    // config.json: config, last_update, token in that order, compact, owner-only.
    const json saved = json::parse(f.data.read("config.json").toStdString());
    std::vector<std::string> keys;
    const auto ordered = nlohmann::ordered_json::parse(f.data.read("config.json").toStdString());
    for (const auto& [key, value] : ordered.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"config", "last_update", "token"}));
    EXPECT_EQ(saved["token"], "demo-token");
    EXPECT_TRUE(QFileInfo(f.data.file("config.json")).permissions() ==
                (QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser));
    const int interval = static_cast<int>(m.config->configRetrievalInterval);
    EXPECT_GE(m.configRetrievalIntervalSeconds, interval - 2);
    ASSERT_TRUE(m.configRetrievalTimer);
    EXPECT_TRUE(m.configRetrievalTimer->isActive());

    // A new start reuses the saved copy: no second request.
    m.config.reset();
    run(m.getNewConfigsFromServer());
    EXPECT_TRUE(m.config.has_value());
    EXPECT_EQ(configRequests(f), 1);
}

TEST(ConfigManager, StaleSavedCopyIsFetchedAgain) {
    BackendFixture f;
    f.connect();
    const qint64 interval = f.servedConfig()["config_retrieval_interval"].get<qint64>();
    writeSavedConfig(f, interval - 600, "demo-token");
    run(ConfigManager::instance().getNewConfigsFromServer());
    EXPECT_EQ(configRequests(f), 0);
    EXPECT_NEAR(ConfigManager::instance().configRetrievalIntervalSeconds, 600, 2);

    writeSavedConfig(f, interval + 1, "demo-token");
    ConfigManager::instance().config.reset();
    run(ConfigManager::instance().getNewConfigsFromServer());
    EXPECT_EQ(configRequests(f), 1);
}

TEST(ConfigManager, TokenMismatchClearsSavedCopyAndFetches) {
    BackendFixture f;
    f.connect();
    writeSavedConfig(f, 10, "other-token");
    run(ConfigManager::instance().getNewConfigsFromServer());
    EXPECT_EQ(configRequests(f), 1);
    EXPECT_FALSE(recordsContaining("Token mismatch — clearing saved config.").empty());
    const json saved = json::parse(f.data.read("config.json").toStdString());
    EXPECT_EQ(saved["token"], "demo-token");
}

TEST(ConfigManager, SanityFailureClearsSavedCopy) {
    BackendFixture f;
    f.connect();
    writeSavedConfig(f, 10, "demo-token");
    f.connect(QStringLiteral("elsewhere")); // the saved zone_code no longer matches
    run(ConfigManager::instance().getNewConfigsFromServer());
    EXPECT_FALSE(recordsContaining("Config sanity failed (zone/URL mismatch)").empty());
    EXPECT_EQ(configRequests(f), 1); // to the unknown zone: 404, nothing stored
    EXPECT_TRUE(f.data.exists("config.json"));
    EXPECT_TRUE(f.data.read("config.json").isEmpty());
    EXPECT_FALSE(ConfigManager::instance().config.has_value());
    // Without a configuration the next try comes soon (30 s and a tenth at most).
    EXPECT_GE(ConfigManager::instance().configRetrievalIntervalSeconds, 30);
    EXPECT_LE(ConfigManager::instance().configRetrievalIntervalSeconds, 33);
}

// A retrieval whose answer cannot be used keeps the configuration held and its
// saved copy: an error status, a body that is not a configuration, an answer
// cut short (a transport failure, however well-formed the part that arrived)
// and one nested too deeply to read (refused like a malformed answer, never
// copied or printed). Where the backend then answers properly, that answer
// is taken.
TEST(ConfigManager, HeldConfigurationSurvivesABadAnswer) {
    struct Case {
        const char* name;
        std::function<void(const BackendFixture&)> prepare;
        // Log records that must appear this many times, and ones that must
        // appear at all.
        std::vector<std::pair<const char*, std::size_t>> logged;
        std::vector<const char*> loggedAtAll;
        // Whether the answer must not be logged as a response.
        bool noResponseLogged;
        // Whether the next retrieval gets a proper answer and takes it.
        bool nextTaken;
    };
    const Case cases[] = {
        {"error status",
         [](const BackendFixture& f) {
             f.fault({{"path_prefix", "/demo/config"}, {"status", 500}, {"count", 1}});
         },
         {},
         {},
         false,
         true},
        {"not a configuration",
         [](const BackendFixture& f) {
             f.fault({{"path_prefix", "/demo/config"},
                      {"status", 200},
                      {"body", "{\"zone_name\": 1}"},
                      {"count", 1}});
         },
         {},
         {},
         false,
         true},
        {"cut short",
         [](const BackendFixture& f) {
             // The whole of a changed configuration arrives, but 500 bytes
             // fewer than declared.
             json changed = f.servedConfig();
             changed["zone_name"] = "Changed zone";
             f.putConfig(changed);
             f.fault({{"path_prefix", "/demo/config"}, {"short_by", 500}, {"count", 1}});
         },
         {{"/demo/config/?uuid=U1", 2}}, // request and failure
         {" failed: "},
         true,
         true},
        {"nested too deeply",
         [](const BackendFixture& f) {
             f.backend.send("PUT", QStringLiteral("/_admin/config"),
                            QByteArray(100'000, '[') + QByteArray(100'000, ']'));
         },
         {{"cannot be read: JSON document nested deeper than 64", 1}},
         {},
         true,
         false},
    };
    BackendFixture f;
    f.connect();
    ConfigManager& m = ConfigManager::instance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        f.backend.send("POST", QStringLiteral("/_admin/reset"), {});
        run(m.getNewConfigsFromServer(true));
        ASSERT_TRUE(m.lastRetrievalSucceeded);
        ASSERT_TRUE(m.config.has_value());
        const ConfigModel before = *m.config;
        const QByteArray saved = f.data.read("config.json");
        ASSERT_FALSE(saved.isEmpty());

        c.prepare(f);
        LoggingFacility::instance().clearHistory();
        run(m.getNewConfigsFromServer(true));

        EXPECT_FALSE(m.lastRetrievalSucceeded);
        ASSERT_TRUE(m.config.has_value());
        EXPECT_EQ(*m.config, before);
        EXPECT_EQ(f.data.read("config.json"), saved);
        for (const auto& [text, count] : c.logged)
            EXPECT_EQ(recordsContaining(QString::fromUtf8(text)).size(), count) << text;
        for (const char* text : c.loggedAtAll)
            EXPECT_FALSE(recordsContaining(QString::fromUtf8(text)).empty()) << text;
        if (c.noResponseLogged) {
            EXPECT_TRUE(recordsContaining("RESPONSE:").empty());
        }

        if (c.nextTaken) {
            run(m.getNewConfigsFromServer(true));
            EXPECT_TRUE(m.lastRetrievalSucceeded);
            ASSERT_TRUE(m.config.has_value());
            EXPECT_EQ(m.config->zoneName,
                      QString::fromStdString(f.servedConfig()["zone_name"].get<std::string>()));
        }
    }
}

TEST(ConfigManager, InactiveCustomerResetsToFactoryDefaults) {
    BackendFixture f;
    f.connect();
    ConfigManager& m = ConfigManager::instance();
    run(m.getNewConfigsFromServer());
    f.data.write("error.txt", "\nsomething\n");

    RSSHistoryItemTableCompanion row;
    row.rssGuid = QStringLiteral("g1");
    run(HistoryRepository::instance().saveHistoryItem(row));
    ASSERT_EQ(run(HistoryRepository::instance().getRowCount()), 1);

    int resets = 0;
    ConfigManager::onFactoryReset = [&resets] {
        ++resets;
    };
    json config = f.servedConfig();
    config["customer"]["active"] = false;
    f.putConfig(config);
    run(m.getNewConfigsFromServer(true));

    EXPECT_EQ(resets, 1);
    EXPECT_FALSE(m.config.has_value());
    EXPECT_FALSE(m.configRetrievalTimer);
    for (const char* name : {"server.txt", "config.json", "error.txt"}) {
        EXPECT_TRUE(f.data.exists(name)) << name;
        EXPECT_TRUE(f.data.read(name).isEmpty()) << name;
    }
    EXPECT_EQ(run(HistoryRepository::instance().getRowCount()), 0);
}

// An interval of zero or less asks for a minute between retrievals, not a
// request at every turn of the event loop; config.json keeps what was sent.
TEST(ConfigManager, IntervalBelowAMinuteIsFloored) {
    for (const qint64 configured : {0LL, -5LL, 59LL}) {
        BackendFixture f;
        json config = f.servedConfig();
        config["config_retrieval_interval"] = configured;
        f.putConfig(config);
        f.connect();
        ConfigManager& m = ConfigManager::instance();
        run(m.getNewConfigsFromServer());
        EXPECT_EQ(m.configRetrievalIntervalSeconds, 60) << configured;
        ASSERT_TRUE(m.configRetrievalTimer) << configured;
        EXPECT_EQ(m.configRetrievalTimer->interval(), 60'000) << configured;
        const int before = configRequests(f);
        expectQuietFor(1s);
        EXPECT_EQ(configRequests(f), before) << configured;
        const json saved = json::parse(f.data.read("config.json").toStdString());
        EXPECT_EQ(saved["config"]["config_retrieval_interval"], configured) << configured;
        ConfigManager::onFactoryReset = nullptr;
    }
}

TEST(RssFeedService, UploadBodyAndUrl) {
    BackendFixture f;
    f.connect();
    DeviceDataManager::instance().sources.environment =
        [](const char* name) -> std::optional<QString> {
        return QByteArray(name) == "USERNAME" ? std::optional<QString>(QStringLiteral("a&b Jürgen"))
                                              : std::nullopt;
    };
    run(DeviceDataManager::instance().getDeviceSpecificData());

    RssHistoryItemModel record;
    record.rssUrl = QStringLiteral("http://feeds.example/1.xml");
    record.rssPubdate = Instant::fromQDateTime(
        QDateTime::fromString(QStringLiteral("2025-03-04T08:15:00Z"), Qt::ISODate));
    record.rssGuid = QStringLiteral("g-1");
    record.rssTitle = QStringLiteral("Title \"quoted\" é");
    record.rssLink = QStringLiteral("http://l");
    record.retrievedDate = record.rssPubdate;
    record.action = QStringLiteral("displayed");
    record.channel = 7;
    record.desktopUuid = QStringLiteral("U1");
    record.localIpAddress = QString();
    record.hostname = QStringLiteral("PC1");
    record.zone = QStringLiteral("UTC");
    run(RssFeedService::postNotificationHistory(record));

    const json uploads = f.history();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0]["body"].get<std::string>(), record.toJsonText().toStdString());
    EXPECT_EQ(uploads[0]["query"], "desktop_uuid=U1&username=a%26b%20J%C3%BCrgen");
    const json post = f.requests().back();
    ASSERT_EQ(post["method"], "POST");
    EXPECT_TRUE(hasHeader(post, "Content-Length"));
}

TEST(RssFeedService, FeedResults) {
    BackendFixture f;
    f.connect();
    f.backend.send("POST", "/_admin/publish",
                   R"({"channel": 1, "title": "Hello", "description": "<p>x</p>"})");
    const QString feed = f.backend.baseUrl() + "/feeds/1.xml";

    const RssFeedResult ok = run(RssFeedService::getRssFeed(feed));
    ASSERT_TRUE(std::holds_alternative<RssFeedSuccess>(ok));
    ASSERT_EQ(std::get<RssFeedSuccess>(ok).feed.items.size(), 1u);
    EXPECT_FALSE(hasHeader(f.requests().back(), "Content-Length"));
    // Feed downloads leave no request or response record.
    EXPECT_TRUE(recordsContaining("/feeds/1.xml").empty());

    EXPECT_TRUE(std::holds_alternative<RssFeedEmpty>(
        run(RssFeedService::getRssFeed(f.backend.baseUrl() + "/feeds/999.xml"))));

    f.fault({{"path_prefix", "/feeds/1"}, {"status", 200}, {"body", "<html/>"}, {"count", 1}});
    const RssFeedResult bad = run(RssFeedService::getRssFeed(feed));
    ASSERT_TRUE(std::holds_alternative<ErrorModel>(bad));
    EXPECT_EQ(std::get<ErrorModel>(bad).code, 103);
    EXPECT_EQ(std::get<ErrorModel>(bad).level, ErrorLevel::Error);

    f.fault({{"path_prefix", "/feeds/1"}, {"status", 503}, {"body", "busy"}, {"count", 1}});
    const RssFeedResult busy = run(RssFeedService::getRssFeed(feed));
    ASSERT_TRUE(std::holds_alternative<ErrorModel>(busy));
    EXPECT_EQ(std::get<ErrorModel>(busy).code, 503);
    EXPECT_EQ(std::get<ErrorModel>(busy).level, ErrorLevel::Info);
    EXPECT_TRUE(std::get<ErrorModel>(busy).message.startsWith(
        "Invalid response from RSS service: [" + feed + "] \n Statud code: 503"));

    // Qt resends an idempotent GET once when a reused connection closes without
    // an answer, so the fault must outlast that retry.
    f.fault({{"path_prefix", "/feeds/1"}, {"close", true}, {"count", 3}});
    const RssFeedResult gone = run(RssFeedService::getRssFeed(feed));
    ASSERT_TRUE(std::holds_alternative<ErrorModel>(gone));
    EXPECT_EQ(std::get<ErrorModel>(gone),
              (ErrorModel{101, "No Internet Connection", ErrorLevel::Error}));
}

// A status line alone is not an answer: a body cut short is a transport
// failure whatever the status, while a complete answer with an error status
// still reaches the caller.
TEST(ApiClient, OnlyCompleteAnswersAreAnswers) {
    BackendFixture f;
    f.connect();
    const QString feed = f.backend.baseUrl() + "/feeds/1.xml";
    struct Case {
        json fault;
        std::optional<int> answeredWith; // absent: a transport failure
    };
    const std::vector<Case> cases = {
        {{{"short_by", 1}}, std::nullopt},
        {{{"status", 200}, {"body", "<rss/>"}, {"short_by", 100}}, std::nullopt},
        {{{"status", 404}, {"body", "gone"}, {"short_by", 100}}, std::nullopt},
        {{{"status", 401}, {"body", "no"}}, 401},
        {{{"status", 404}, {"body", "gone"}}, 404},
        {{{"status", 410}, {"body", ""}}, 410},
        {{{"status", 500}, {"body", "{\"error\": 1}"}}, 500},
        {{{"status", 503}, {"body", "busy"}}, 503},
    };
    // Each case on its own path: Qt may resend a GET whose connection closed,
    // and the resend must not meet the next case's fault.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string path = "/case/" + std::to_string(i);
        json fault = c.fault;
        fault["path_prefix"] = path;
        fault["count"] = 1;
        f.fault(fault);
        const HttpOutcome outcome =
            run(ApiClient::instance().getFeed(f.backend.baseUrl() + QString::fromStdString(path)));
        if (!c.answeredWith) {
            EXPECT_FALSE(outcome.response.has_value()) << fault.dump();
            EXPECT_FALSE(outcome.transportError.isEmpty()) << fault.dump();
        } else {
            ASSERT_TRUE(outcome.response.has_value()) << fault.dump();
            EXPECT_EQ(outcome.response->statusCode, *c.answeredWith);
            EXPECT_EQ(outcome.response->raw, QByteArray::fromStdString(fault["body"]));
        }
    }

    // A feed cut short is "No Internet Connection", not a feed.
    f.backend.send("POST", "/_admin/publish", R"({"channel": 1, "title": "Hello"})");
    f.fault({{"path_prefix", "/feeds/1"}, {"short_by", 1}, {"count", 1}});
    const RssFeedResult cut = run(RssFeedService::getRssFeed(feed));
    ASSERT_TRUE(std::holds_alternative<ErrorModel>(cut));
    EXPECT_EQ(std::get<ErrorModel>(cut),
              (ErrorModel{101, "No Internet Connection", ErrorLevel::Error}));
    EXPECT_TRUE(std::holds_alternative<RssFeedSuccess>(run(RssFeedService::getRssFeed(feed))));

    // An upload whose answer is cut short yields nothing.
    const QString upload = RssFeedService::historyUrl(f.backend.baseUrl(), f.backend.zone(),
                                                      QStringLiteral("U1"), QStringLiteral("a"));
    const HeaderMap headers = NetworkHelper::getHeaders(f.backend.token());
    f.fault({{"path_prefix", "/demo/notif-history"},
             {"status", 201},
             {"body", "{}"},
             {"short_by", 10},
             {"count", 1}});
    EXPECT_FALSE(run(ApiClient::instance().post(QStringLiteral("{}"), headers, upload)));
    EXPECT_TRUE(run(ApiClient::instance().post(QStringLiteral("{}"), headers, upload)));
}

TEST(ApiClient, SilentServerEndsAsTransportFailure) {
    BackendFixture f;
    f.connect();
    ApiClient::instance().setTransferTimeout(std::chrono::milliseconds(300));
    f.fault({{"path_prefix", "/feeds/1"}, {"delay_ms", 3000}, {"status", 200}, {"count", 1}});
    const RssFeedResult result =
        run(RssFeedService::getRssFeed(f.backend.baseUrl() + "/feeds/1.xml"));
    ASSERT_TRUE(std::holds_alternative<ErrorModel>(result));
    EXPECT_EQ(std::get<ErrorModel>(result).code, 101);
}

// An upload answer of thirty thousand nested arrays (within the size an
// upload's answer may have) is refused the way a malformed answer is, and never
// copied or printed. (The configuration's answer: HeldConfigurationSurvivesABadAnswer.)
TEST(ApiClient, DeeplyNestedAnswersAreRefused) {
    BackendFixture f;
    f.connect();
    LoggingFacility::instance().clearHistory();
    const std::string deepAnswer = std::string(30'000, '[') + std::string(30'000, ']');
    const QString upload = RssFeedService::historyUrl(f.backend.baseUrl(), f.backend.zone(),
                                                      QStringLiteral("U1"), QStringLiteral("a"));
    f.fault({{"path_prefix", "/demo/notif-history"},
             {"status", 201},
             {"body", deepAnswer},
             {"count", 1}});
    EXPECT_FALSE(run(ApiClient::instance().post(
        QStringLiteral("{}"), NetworkHelper::getHeaders(f.backend.token()), upload)));
    EXPECT_EQ(recordsContaining("cannot be read: JSON document nested deeper than 64").size(), 1u);
}

// A download ends at its limits: a body larger than allowed, whether declared
// or still arriving, and an answer still dripping at the total time bound are
// cut off there as transport failures, and the next request is served.
TEST(ApiClient, DownloadsEndAtTheirLimits) {
    BackendFixture f;
    f.connect();
    ApiClient& api = ApiClient::instance();
    api.setLimits(RequestKind::Feed, {std::chrono::seconds(2), qint64{1} << 20});
    struct Case {
        json fault;
        QString reason;
    };
    const std::vector<Case> cases = {
        {{{"drip_bytes", 65536}, {"drip_ms", 1}}, "the answer is larger than 1048576 bytes"},
        {{{"status", 200}, {"body", "<rss/>"}, {"short_by", 100'000'000}},
         "the answer is larger than 1048576 bytes"},
        {{{"drip_bytes", 1}, {"drip_ms", 100}}, "no complete answer within 2000 ms"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string path = "/case/" + std::to_string(i);
        json fault = cases[i].fault;
        fault["path_prefix"] = path;
        fault["count"] = 1;
        f.fault(fault);
        QElapsedTimer clock;
        clock.start();
        const HttpOutcome outcome =
            run(api.getFeed(f.backend.baseUrl() + QString::fromStdString(path)));
        EXPECT_FALSE(outcome.response.has_value()) << fault.dump();
        EXPECT_EQ(outcome.transportError, cases[i].reason) << fault.dump();
        EXPECT_LT(clock.elapsed(), 5000) << fault.dump();
    }
    f.backend.send("POST", "/_admin/publish", R"({"channel": 1, "title": "Hello"})");
    EXPECT_TRUE(std::holds_alternative<RssFeedSuccess>(
        run(RssFeedService::getRssFeed(f.backend.baseUrl() + "/feeds/1.xml"))));

    // A configuration and the answer to an upload, at their own limits.
    LoggingFacility::instance().clearHistory();
    f.fault({{"path_prefix", "/demo/"},
             {"body", "["},
             {"drip_bytes", 65536},
             {"drip_ms", 1},
             {"count", 2}});
    EXPECT_FALSE(run(ConfigService::getConfigs()).has_value());
    const QString upload = RssFeedService::historyUrl(f.backend.baseUrl(), f.backend.zone(),
                                                      QStringLiteral("U1"), QStringLiteral("a"));
    const HeaderMap headers = NetworkHelper::getHeaders(f.backend.token());
    EXPECT_FALSE(run(api.post(QStringLiteral("{}"), headers, upload)));
    EXPECT_EQ(recordsContaining("failed: the answer is larger than 8388608 bytes").size(), 1u);
    EXPECT_EQ(recordsContaining("failed: the answer is larger than 65536 bytes").size(), 1u);
    EXPECT_TRUE(run(ConfigService::getConfigs()).has_value());
    EXPECT_TRUE(run(api.post(QStringLiteral("{}"), headers, upload)));
}

// The access token and a history record stay within the backend's origin: a
// redirect to another port is refused and reported, one within the origin is
// followed with the token, and a feed download, which carries neither,
// follows any redirect.
TEST(ApiClient, CredentialsNeverLeaveTheirOrigin) {
    BackendFixture f;
    f.connect();
    DemoBackend other;
    const std::string elsewhere = other.baseUrl().toStdString();
    const QString upload = RssFeedService::historyUrl(f.backend.baseUrl(), f.backend.zone(),
                                                      QStringLiteral("U1"), QStringLiteral("a"));
    const HeaderMap headers = NetworkHelper::getHeaders(f.backend.token());

    LoggingFacility::instance().clearHistory();
    f.fault({{"path_prefix", "/demo/config"},
             {"status", 302},
             {"location", elsewhere + "/demo/config/"},
             {"count", 1}});
    EXPECT_FALSE(run(ConfigService::getConfigs()).has_value());
    f.fault({{"path_prefix", "/demo/notif-history"},
             {"status", 307},
             {"location", elsewhere + "/demo/notif-history/?desktop_uuid=U1&username=a"},
             {"count", 1}});
    EXPECT_FALSE(
        run(ApiClient::instance().post(QStringLiteral("{\"rss_guid\": \"g\"}"), headers, upload)));
    for (const json& request :
         json::parse(other.get(QStringLiteral("/_admin/requests")).toStdString()))
        EXPECT_FALSE(hasHeader(request, "Access-Token")) << request.dump();
    EXPECT_TRUE(json::parse(other.get(QStringLiteral("/_admin/history")).toStdString()).empty());
    EXPECT_EQ(
        recordsContaining("a redirect to another origin was refused (" + other.baseUrl()).size(),
        2u);

    const json asked = f.requests().front();
    ASSERT_EQ(asked["path"], "/demo/config/");
    f.fault({{"path_prefix", "/demo/config"},
             {"status", 307},
             {"location", f.backend.baseUrl().toStdString() + "/demo/config/?" +
                              asked["query"].get<std::string>()},
             {"count", 1}});
    EXPECT_TRUE(run(ConfigService::getConfigs()).has_value());

    f.fault({{"path_prefix", "/feeds/1.xml"},
             {"status", 302},
             {"location", elsewhere + "/feeds/1.xml"},
             {"count", 1}});
    const HttpOutcome feed =
        run(ApiClient::instance().getFeed(f.backend.baseUrl() + "/feeds/1.xml"));
    ASSERT_TRUE(feed.response.has_value()) << feed.transportError.toStdString();
    EXPECT_EQ(feed.response->statusCode, 200);
}
