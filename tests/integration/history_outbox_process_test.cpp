// The real client and the demo backend: history records the backend refused
// outlive a kill of the client and arrive once each when the backend is back.
#include "backend_fixture.h"
#include "wait.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <utility>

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

class Client {
public:
    Client(const BackendFixture& f, const QString& config)
        : m_f(f)
        , m_config(config) {}
    ~Client() { kill(); }

    void start() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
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

private:
    const BackendFixture& m_f;
    QString m_config;
    QProcess m_process;
};

} // namespace

TEST(HistoryOutboxProcess, RecordsRefusedBeforeAKillArriveOnceAfterARestart) {
    ASSERT_TRUE(QFileInfo::exists(program()))
        << "build the vestrel-desktop-notification target first: " << program().toStdString();
    BackendFixture f;
    QTemporaryDir config;
    json served = f.servedConfig();
    for (json& channel : served["channels"])
        channel["rss_pull_interval"] = 1;
    f.putConfig(served);
    f.fault({{"path_prefix", "/demo/notif-history"}, {"status", 503}, {"count", -1}});

    // The feed lists the newest first: three items dated a few minutes ahead,
    // recorded "ignored", then one recorded "displayed".
    std::map<std::pair<std::string, std::string>, int> expected;
    const auto publish = [&](const QString& title, const QDateTime& date, const char* action) {
        const json item = json::parse(
            f.backend
                .send("POST", QStringLiteral("/_admin/publish"),
                      QByteArray::fromStdString(json{{"channel", 1},
                                                     {"title", title.toStdString()},
                                                     {"pub_date", rfc822(date).toStdString()}}
                                                    .dump()))
                .toStdString());
        expected[{item["guid"], action}] = 1;
    };
    const QDateTime now = QDateTime::currentDateTimeUtc();
    publish(QStringLiteral("Shown"), now, "displayed");
    for (int i = 1; i <= 3; ++i)
        publish(QStringLiteral("Ahead %1").arg(i), now.addSecs(180), "ignored");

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
    QTest::qWait(1500);
    EXPECT_TRUE(client.running());
    EXPECT_EQ(recorded(f), expected) << f.history().dump();
    EXPECT_EQ(f.history().size(), expected.size());
}
