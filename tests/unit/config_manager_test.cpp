#include "managers/config_manager.h"
#include "managers/logger_manager.h"
#include "network/api_client.h"

#include "support/test_env.h"

#include <QDir>

#include <gtest/gtest.h>

#include <chrono>

using namespace vestrel;
using namespace std::chrono_literals;

namespace {

ConfigModel configWithInterval(qint64 seconds) {
    return ConfigModel::fromJson(nlohmann::ordered_json::parse(R"({
      "zone_name": "Nord", "zone_code": "NO1",
      "config_url": "https://alerts.example.test/api/config",
      "config_retrieval_interval": )" + std::to_string(seconds) +
                                                               R"(,
      "timezone": "Europe/Berlin",
      "customer": {"active": true, "customer_code": "C-1", "customer_name": "Werke"},
      "channels": [], "hide_quit": false
    })"));
}

} // namespace

// The time since the last retrieval is the difference of the two instants at
// full precision, truncated afterwards: a copy saved 3600.3 s ago is still
// fresh with an interval of 3600 s, wherever in its second "now" falls.
TEST(ConfigManager, ElapsedSecondsAreTruncatedAfterSubtracting) {
    test::DataDir dir;
    dir.write(QStringLiteral("server.txt"), "server_url: https://alerts.example.test\nzone: NO1\n");
    ConfigManager& m = ConfigManager::instance();
    // A tenth of a second into a second: truncating both instants first would
    // add one second whenever the saved fraction is larger.
    const Instant now{Instant::fromSecondsSinceEpochLocal(1'750'000'000).time + 100ms, false};
    m.nowLocal = [now] {
        return now;
    };

    struct Case {
        std::chrono::microseconds ago;
        qint64 interval;
        bool fresh;
        qint64 remaining;
    };
    const Case cases[] = {
        {3600s + 300ms, 3600, true, 0},  {3600s + 999999us, 3600, true, 0}, {3601s, 3600, false, 0},
        {3601s + 500ms, 3600, false, 0}, {3599s + 700ms, 3600, true, 1},    {400ms, 60, true, 60},
        {59s + 200ms, 60, true, 1},
    };
    for (const Case& c : cases) {
        const std::string label =
            std::to_string(c.ago.count()) + " us ago, interval " + std::to_string(c.interval);
        m.config = configWithInterval(c.interval);
        m.lastUpdate = Instant{now.time - c.ago, false};
        m.computeConfigRetrievalIntervalSeconds();
        EXPECT_EQ(m.configRetrievalIntervalSeconds, c.remaining) << label;

        // The same through config.json, whose saved time keeps its fraction.
        test::run(m.saveConfigsAsJSON());
        m.config.reset();
        m.lastUpdate.reset();
        EXPECT_EQ(test::run(m.checkIfConfigsExistAndValid()), c.fresh) << label;
        ASSERT_TRUE(m.lastUpdate.has_value()) << label;
        EXPECT_TRUE(m.lastUpdate->isAtSameMomentAs(Instant{now.time - c.ago, false})) << label;
    }
}

// A last retrieval later than now, whether a second or decades ahead, makes the
// saved copy stale: it is fetched again at once instead of trusted for years.
TEST(ConfigManager, FutureLastUpdateIsStale) {
    test::DataDir dir;
    dir.write(QStringLiteral("server.txt"), "server_url: https://alerts.example.test\nzone: NO1\n");
    ConfigManager& m = ConfigManager::instance();
    const Instant now = Instant::fromSecondsSinceEpochLocal(1'750'000'000);
    m.nowLocal = [now] {
        return now;
    };
    const Instant in2099 = Instant::fromSecondsSinceEpochLocal(4'070'908'800);
    for (const Instant& saved : {Instant{now.time + 300ms, false}, Instant{now.time + 1s, false},
                                 Instant{now.time + 24h, false}, in2099}) {
        const std::string label = saved.toLocalDateTimeText().toStdString();
        m.config = configWithInterval(3600);
        m.lastUpdate = saved;
        m.computeConfigRetrievalIntervalSeconds();
        EXPECT_EQ(m.configRetrievalIntervalSeconds, 0) << label;

        test::run(m.saveConfigsAsJSON());
        m.config.reset();
        m.lastUpdate.reset();
        EXPECT_FALSE(test::run(m.checkIfConfigsExistAndValid())) << label;
    }
}

// A server.txt cut short leaves the saved copy as it was, byte for byte, and
// says in error.txt what is missing.
TEST(ConfigManager, IncompleteServerFileKeepsSavedCopyAndIsRecorded) {
    struct Case {
        const char* serverTxt;
        const char* missing;
    };
    const Case cases[] = {
        {"server_url: https://alerts.example.test", "no zone"},
        {"server_url: https://alerts.example.test\nzone:   \n", "no zone"},
        {"zone: NO1\n", "no server_url"},
        {"server_url:\nzone: NO1\n", "no server_url"},
    };
    for (const Case& c : cases) {
        test::DataDir dir;
        dir.write(QStringLiteral("server.txt"),
                  "server_url: https://alerts.example.test\nzone: NO1\n");
        ConfigManager& m = ConfigManager::instance();
        m.nowLocal = [] {
            return Instant::nowLocal();
        };
        m.config = configWithInterval(3600);
        m.lastUpdate = m.nowLocal();
        test::run(m.saveConfigsAsJSON());
        const QByteArray saved = dir.read(QStringLiteral("config.json"));
        ASSERT_FALSE(saved.isEmpty());

        dir.write(QStringLiteral("server.txt"), c.serverTxt);
        m.config.reset();
        LoggerManager::instance().logged102 = false; // one entry per run
        EXPECT_FALSE(test::run(m.checkIfConfigsExistAndValid())) << c.serverTxt;
        EXPECT_EQ(dir.read(QStringLiteral("config.json")), saved) << c.serverTxt;
        const QString errors = QString::fromUtf8(dir.read(QStringLiteral("error.txt")));
        EXPECT_TRUE(errors.contains(QStringLiteral("server.txt has ") + QLatin1String(c.missing)))
            << c.serverTxt << "\n"
            << errors.toStdString();
    }
}

// A config.json larger than any configuration download could be (damaged, or
// put there by another program) is not read into memory: it is moved aside
// as damaged and the client starts without a stored configuration. One just
// inside the bound is still read.
TEST(ConfigManager, StoredConfigPastTheDownloadBoundIsMovedAsideUnread) {
    const qint64 bound = ApiClient::defaultLimits(RequestKind::Configuration).maxBodyBytes +
                         ConfigManager::kStoredConfigOverhead;
    struct Case {
        qint64 size;
        bool movedAside;
    };
    // The file inside the bound first: the log keeps what the other adds.
    for (const Case c : {Case{bound - 64, false}, Case{bound + 1, true}}) {
        SCOPED_TRACE(c.size);
        test::DataDir dir;
        // Valid JSON of exactly that size, though not a configuration.
        const QByteArray head = "{\"config\": \"";
        const QByteArray tail = "\"}";
        dir.write(QStringLiteral("config.json"),
                  head + QByteArray(c.size - head.size() - tail.size(), 'x') + tail);
        ConfigManager& m = ConfigManager::instance();
        m.config.reset();
        test::run(m.loadConfigsFromJSON());

        EXPECT_FALSE(m.config.has_value());
        EXPECT_EQ(dir.exists(QStringLiteral("config.json")), !c.movedAside);
        const QStringList aside =
            QDir(dir.path()).entryList({QStringLiteral("config.json.damaged-*")});
        EXPECT_EQ(aside.size(), c.movedAside ? 1 : 0) << aside.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(test::recordsContaining(QStringLiteral("moved aside")).empty(), !c.movedAside);
    }
}
