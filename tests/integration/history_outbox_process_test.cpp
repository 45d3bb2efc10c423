// The real client and the demo backend: history records the backend refused
// outlive a kill of the client and arrive once each when the backend is back;
// a kill at any instant of recording loses no record and doubles none.
#include "backend_fixture.h"
#include "history_test_support.h"
#include "wait.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace vestrel::test;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

QString program() {
    return QStringLiteral(VESTREL_BIN_DIR "/vestrel-desktop-notification");
}

QString rfc822(const QDateTime& time) {
    return QLocale::c().toString(time.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss +0000"));
}

int historyPosts(const BackendFixture& f) {
    int posts = 0;
    for (const json& request : f.requests())
        if (request["method"] == "POST" &&
            request["path"].get<std::string>().find("/notif-history") != std::string::npos)
            ++posts;
    return posts;
}

// How often each guid/action pair reached the backend's history.
std::map<std::pair<std::string, std::string>, int> recorded(const BackendFixture& f) {
    std::map<std::pair<std::string, std::string>, int> pairs;
    for (const json& upload : f.history()) {
        const json body = json::parse(upload["body"].get<std::string>());
        ++pairs[{body["rss_guid"], body["action"]}];
    }
    return pairs;
}

using Record = std::pair<std::string, std::string>; // guid, action

// Items the burst tests publish are dated a few minutes ahead: each is
// recorded "ignored" as soon as it reaches the head of the queue, so a feed of
// them is a burst of records with no alert to wait for.
QDateTime aheadOfNow() {
    return QDateTime::currentDateTimeUtc().addSecs(240);
}

// Publishes an item on channel 1 and yields its guid.
std::string publish(const BackendFixture& f, const QString& title, const QDateTime& date) {
    const json item = json::parse(
        f.backend
            .send("POST", QStringLiteral("/_admin/publish"),
                  QByteArray::fromStdString(json{{"channel", 1},
                                                 {"title", title.toStdString()},
                                                 {"pub_date", rfc822(date).toStdString()}}
                                                .dump()))
            .toStdString());
    return item["guid"];
}

void pollEverySecond(const BackendFixture& f) {
    json served = f.servedConfig();
    for (json& channel : served["channels"])
        channel["rss_pull_interval"] = 1;
    f.putConfig(served);
}

// Feed downloads the backend answered in full.
int feedsServed(const BackendFixture& f) {
    int served = 0;
    for (const json& request : f.requests())
        if (request["path"].get<std::string>().starts_with("/feeds/") && request["status"] == 200)
            ++served;
    return served;
}

bool hasTable(const RawDb& raw, const QString& table) {
    return raw.scalar(
                  QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name = '%1'").arg(table))
               .toInt() == 1;
}

// history.db's rows, oldest first, as the client left them.
std::vector<Record> historyRows(const BackendFixture& f) {
    const QString path = f.data.file(QStringLiteral("history.db"));
    std::vector<Record> rows;
    if (!QFileInfo::exists(path))
        return rows;
    const RawDb raw(path);
    if (!hasTable(raw, QStringLiteral("r_s_s_history_item_table")))
        return rows;
    for (const QVariantList& row : raw.rows(
             QStringLiteral("SELECT rss_guid, action FROM r_s_s_history_item_table ORDER BY id")))
        rows.emplace_back(row[0].toString().toStdString(), row[1].toString().toStdString());
    return rows;
}

// The records upload_outbox.db keeps for upload.
std::set<Record> keptForUpload(const BackendFixture& f) {
    const QString path = f.data.file(QStringLiteral("upload_outbox.db"));
    std::set<Record> kept;
    if (!QFileInfo::exists(path))
        return kept;
    const RawDb raw(path);
    if (!hasTable(raw, QStringLiteral("upload_outbox")))
        return kept;
    for (const QVariantList& row : raw.rows(QStringLiteral("SELECT body FROM upload_outbox"))) {
        const json body = json::parse(row[0].toByteArray().toStdString());
        kept.insert(Record{body["rss_guid"].get<std::string>(), body["action"].get<std::string>()});
    }
    return kept;
}

// Right after a kill: every row history.db holds has reached the backend or is
// kept in the outbox, so nothing recorded can miss the backend.
void expectEveryRowTakenOrKept(const BackendFixture& f, const std::string& when) {
    const auto taken = recorded(f);
    const std::set<Record> kept = keptForUpload(f);
    for (const Record& row : historyRows(f))
        EXPECT_TRUE(taken.contains(row) || kept.contains(row))
            << when << ": " << row.first << " " << row.second
            << " is in history.db but neither at the backend nor in the outbox";
}

// The real client, on the machine's loopback so that it reaches the demo
// backend. Its single-instance guard is machine-wide, so the tests that run
// it take turns (ctest runs two tests at once): a lock file held for the
// Client's life.
class Client {
public:
    Client(const BackendFixture& f, const QString& config)
        : m_f(f)
        , m_config(config)
        , m_turn(QDir::temp().filePath(QStringLiteral("vestrel-real-client-test.lock"))) {
        m_turn.setStaleLockTime(0); // a holder that died leaves no turn behind
        m_turn.lock();
    }
    ~Client() { kill(); }

    // `killAt`: a point at which the client kills itself (utils/kill_point.h).
    void start(const QString& killAt = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("VESTREL_TEST_KILL_AT"));
        if (!killAt.isEmpty())
            env.insert(QStringLiteral("VESTREL_TEST_KILL_AT"), killAt);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("VESTREL_DATA_DIR"), m_f.data.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config);
        for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                                 "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            env.remove(QString::fromLatin1(name));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.start(program(), {"--server_url", m_f.backend.baseUrl(), "--zone",
                                    m_f.backend.zone(), "--token", m_f.backend.token()});
        ASSERT_TRUE(m_process.waitForStarted(10000));
    }
    // SIGKILL: nothing of the client's own shutdown runs.
    void kill() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    bool running() const { return m_process.state() == QProcess::Running; }
    // Whether the client ended (by itself, at its kill point) within `limit`.
    bool ended(std::chrono::milliseconds limit) {
        return static_cast<bool>(waitUntil([&] { return !running(); }, limit));
    }

private:
    const BackendFixture& m_f;
    QString m_config;
    QLockFile m_turn;
    QProcess m_process;
};

// Runs the client on until the backend has each of `expected`, then stops it
// and reads its files (never while it runs: a second process opening its
// databases is no part of what is tested): each of `expected` is in
// history.db once, and whatever the outbox still keeps has reached the backend
// already (sent again, the backend recognises it).
void expectEachRecordedOnce(const BackendFixture& f, Client& client,
                            const std::set<Record>& expected) {
    std::map<Record, int> once;
    for (const Record& record : expected)
        once[record] = 1;
    EXPECT_TRUE(waitUntil([&] { return recorded(f).size() >= once.size(); }, 30s))
        << f.history().dump();
    // What the client was doing with the last of them ends.
    expectQuietFor(500ms);
    ASSERT_TRUE(client.running());
    client.kill();
    EXPECT_EQ(recorded(f), once) << "backend";
    std::map<Record, int> stored;
    for (const Record& row : historyRows(f))
        ++stored[row];
    EXPECT_EQ(stored, once) << "history.db";
    for (const Record& kept : keptForUpload(f))
        EXPECT_TRUE(once.contains(kept)) << kept.first << " " << kept.second;
}

} // namespace

TEST(HistoryOutboxProcess, RecordsRefusedBeforeAKillArriveOnceAfterARestart) {
    ASSERT_TRUE(QFileInfo::exists(program()))
        << "build the vestrel-desktop-notification target first: " << program().toStdString();
    BackendFixture f;
    QTemporaryDir config;
    pollEverySecond(f);
    f.fault({{"path_prefix", "/demo/notif-history"}, {"status", 503}, {"count", -1}});

    // The feed lists the newest first: three items dated a few minutes ahead,
    // recorded "ignored", then one recorded "displayed".
    std::map<std::pair<std::string, std::string>, int> expected;
    const auto publishExpecting = [&](const QString& title, const QDateTime& date,
                                      const char* action) {
        expected[{publish(f, title, date), action}] = 1;
    };
    const QDateTime now = QDateTime::currentDateTimeUtc();
    publishExpecting(QStringLiteral("Shown"), now, "displayed");
    for (int i = 1; i <= 3; ++i)
        publishExpecting(QStringLiteral("Ahead %1").arg(i), now.addSecs(180), "ignored");

    Client client(f, config.path());
    client.start();
    ASSERT_TRUE(waitUntil([&] { return historyPosts(f) >= 4; }, 30s))
        << historyPosts(f) << " history uploads tried";
    EXPECT_TRUE(f.history().empty());
    client.kill();

    f.backend.send("DELETE", QStringLiteral("/_admin/fault"), {});
    client.start();
    // Kept records go after the first wait, about 30 s.
    EXPECT_TRUE(waitUntil([&] { return recorded(f).size() >= expected.size(); }, 60s))
        << f.history().dump();
    // Nothing more arrives later.
    expectQuietFor(1500ms);
    EXPECT_TRUE(client.running());
    EXPECT_EQ(recorded(f), expected) << f.history().dump();
    EXPECT_EQ(f.history().size(), expected.size());
}

// Killed at a chosen step of recording a burst: just after a history row was
// written, and just after the backend took an upload the outbox had not
// forgotten yet. After a restart every record is in history.db once and
// reached the backend once (the upload sent again carries the device, guid
// and action the backend recognises it by).
TEST(HistoryOutboxProcess, KillAtAStepOfRecordingLosesAndDoublesNothing) {
    ASSERT_TRUE(QFileInfo::exists(program()));
    for (const char* point : {"history-saved:1", "history-saved:4", "upload-taken:2"}) {
        SCOPED_TRACE(point);
        BackendFixture f;
        QTemporaryDir config;
        pollEverySecond(f);
        std::set<Record> expected;
        for (int i = 1; i <= 6; ++i)
            expected.insert(
                {publish(f, QStringLiteral("Burst %1").arg(i), aheadOfNow()), "ignored"});

        Client client(f, config.path());
        client.start(QString::fromLatin1(point));
        ASSERT_TRUE(client.ended(20s)) << "the client never reached its kill point";
        expectEveryRowTakenOrKept(f, point);

        client.start();
        // A record the backend takes sends what the outbox kept at once.
        expected.insert({publish(f, QStringLiteral("After the restart"), aheadOfNow()), "ignored"});
        expectEachRecordedOnce(f, client, expected);
    }
}

// Kills at random instants of bursts of records, a few rounds, then a run to
// the end: nothing recorded is lost to the backend and nothing is recorded or
// uploaded twice. The seed is printed for a failure to be replayed.
TEST(HistoryOutboxProcess, KillsAtRandomInstantsOfBurstsLoseAndDoubleNothing) {
    ASSERT_TRUE(QFileInfo::exists(program()));
    BackendFixture f;
    QTemporaryDir config;
    pollEverySecond(f);
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pause(0, 250);

    std::set<Record> expected;
    Client client(f, config.path());
    for (int round = 1; round <= 5; ++round) {
        for (int i = 1; i <= 8; ++i)
            expected.insert(
                {publish(f, QStringLiteral("Round %1 item %2").arg(round).arg(i), aheadOfNow()),
                 "ignored"});
        const int served = feedsServed(f);
        client.start();
        ASSERT_TRUE(waitUntil([&] { return feedsServed(f) > served; }, 20s));
        QTest::qWait(pause(random));
        client.kill();
        expectEveryRowTakenOrKept(f, "round " + std::to_string(round));
    }

    client.start();
    expected.insert({publish(f, QStringLiteral("After the rounds"), aheadOfNow()), "ignored"});
    expectEachRecordedOnce(f, client, expected);
}
