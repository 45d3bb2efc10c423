// Update checks over real HTTP against the demo backend: the start-up rule,
// the offer of a newer version, one request for two quick presses, and
// packages whose signature or length do not match.
#include "test_env.h"
#include "update_signing.h"

#include "managers/updater_manager.h"
#include "updates/appcast_updater.h"
#include "updates/update_schedule.h"
#include "updates/update_windows.h"
#include "utils/async.h"

#include <gtest/gtest.h>

#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

using namespace vestrel;
using namespace vestrel::test;

namespace {

const QByteArray kConnection = "server_url: http://127.0.0.1:9\nzone: demo\ntoken: t\n";

struct UpdateFixture {
    UpdateKeys keys;
    DataDir data;
    DemoBackend backend{{QStringLiteral("--update-key"), keys.privateKeyFile()}};
    QTemporaryDir downloads;
    QStringList opened;

    UpdateFixture() {
        qputenv("VESTREL_UPDATE_BASE_URL", backend.baseUrl().toUtf8());
        qputenv("VESTREL_UPDATE_KEY_FILE", keys.publicKeyFile().toUtf8());
    }
    ~UpdateFixture() {
        qunsetenv("VESTREL_UPDATE_BASE_URL");
        qunsetenv("VESTREL_UPDATE_KEY_FILE");
    }

    AppcastUpdater* updater() {
        AppcastUpdater::Environment env = AppcastUpdater::defaultEnvironment();
        env.open = [this](const QString& path) {
            opened << path;
            return true;
        };
        env.downloadRoot = downloads.path();
        return new AppcastUpdater(env);
    }

    void offer(const nlohmann::json& settings) const {
        backend.send("POST", QStringLiteral("/_admin/update"),
                     QByteArray::fromStdString(settings.dump()));
    }

    int appcastRequests() const {
        int count = 0;
        for (const auto& request :
             nlohmann::json::parse(backend.get(QStringLiteral("/_admin/requests")).toStdString()))
            count += request["path"] == "/app_update/appcast.xml";
        return count;
    }

    int packageRequests() const {
        int count = 0;
        for (const auto& request :
             nlohmann::json::parse(backend.get(QStringLiteral("/_admin/requests")).toStdString()))
            count += request["path"].get<std::string>().starts_with("/app_update/packages/");
        return count;
    }

    QString serverTxt() const { return QString::fromUtf8(data.read(QStringLiteral("server.txt"))); }
    // Files left anywhere under the download folder.
    QStringList leftOver() const {
        QStringList files;
        for (const QFileInfo& folder :
             QDir(downloads.path()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
            files << QDir(folder.filePath()).entryList(QDir::Files | QDir::Hidden);
        return files;
    }
};

} // namespace

TEST(UpdateCheck, StartupCheckWritesTheLineOrIsSkipped) {
    {
        UpdateFixture f;
        f.data.write(QStringLiteral("server.txt"), kConnection);
        UpdaterManager manager(f.updater());
        run(manager.startupCheckFinished());
        EXPECT_EQ(f.appcastRequests(), 1);
        const QStringList lines = f.serverTxt().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 4);
        ASSERT_TRUE(lines[3].startsWith(QStringLiteral("auto_update_check: ")));
        EXPECT_LT(std::abs(wholeDaysBetween(*parseIso8601(lines[3].mid(19)), Instant::nowLocal())),
                  1);
        // Nothing offered: no window.
        EXPECT_EQ(static_cast<AppcastUpdater&>(manager.framework()).currentWindow(), nullptr);
        EXPECT_EQ(static_cast<AppcastUpdater&>(manager.framework()).scheduledCheckInterval(),
                  86400);
    }
    {
        UpdateFixture f;
        const Instant ago{Instant::nowLocal().time - std::chrono::hours(9 * 24 + 23), false};
        const QByteArray text =
            kConnection + "auto_update_check: " + ago.toIso8601().toUtf8() + "\n";
        f.data.write(QStringLiteral("server.txt"), text);
        UpdaterManager manager(f.updater());
        run(manager.startupCheckFinished());
        EXPECT_EQ(f.appcastRequests(), 0);
        EXPECT_EQ(f.serverTxt(), QString::fromUtf8(text));
    }
}

TEST(UpdateCheck, BackgroundCheckShowsTheOfferOfANewerVersionOnly) {
    UpdateFixture f;
    AppcastUpdater* updater = f.updater();
    UpdaterManager manager(updater); // the start-up check finds nothing yet
    run(manager.startupCheckFinished());
    ASSERT_EQ(updater->currentWindow(), nullptr);

    f.offer({{"version", "2.3.1"}}); // the running version: nothing to offer
    run(updater->checkForUpdates(true));
    EXPECT_EQ(updater->currentWindow(), nullptr);

    f.offer({{"version", "2.10.0"}, {"notes", "<p>New <a href=\"https://x.test\">things</a></p>"}});
    run(updater->checkForUpdates(true));
    auto* window = qobject_cast<UpdateOfferWindow*>(updater->currentWindow());
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->text().contains(QStringLiteral("2.10.0")));
    EXPECT_TRUE(window->notes()->toPlainText().contains(QStringLiteral("New things")));
    EXPECT_EQ(f.appcastRequests(), 3);
}

TEST(UpdateCheck, TwoQuickPressesMakeOneRequest) {
    UpdateFixture f;
    f.data.write(QStringLiteral("server.txt"),
                 kConnection + "auto_update_check: " + Instant::nowLocal().toIso8601().toUtf8());
    UpdaterManager manager(f.updater());
    run(manager.startupCheckFinished());
    ASSERT_EQ(f.appcastRequests(), 0);

    QCoro::Task<> first = manager.checkForUpdates();
    QCoro::Task<> second = manager.checkForUpdates();
    run(std::move(second));
    run(std::move(first));
    EXPECT_EQ(f.appcastRequests(), 1);
    auto* window = qobject_cast<UpdateMessageWindow*>(
        static_cast<AppcastUpdater&>(manager.framework()).currentWindow());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->heading(), QStringLiteral("You're up to date!"));
}

// The package is written to its file as it comes and refused as soon as it
// passes the length the appcast states, whether the server says its length or
// not, or sends without end; a package of no stated length is not fetched.
TEST(UpdateCheck, OpensOnlyAPackageThatPassesBothChecks) {
    struct Case {
        const char* name;
        nlohmann::json spoil;
        const char* problem; // nullptr: opened
        nlohmann::json fault = nullptr;
        bool fetched = true;
    };
    const Case cases[] = {
        {"good", nlohmann::json::object(), nullptr},
        // Sent as it is, not compressed: unpacked, it counted as a bomb.
        {"good, 12 MB of text", {{"size", 12 << 20}}, nullptr},
        {"good, without Content-Length", {{"chunked", true}}, nullptr},
        {"wrong signature", {{"wrong_signature", true}}, "signature does not match"},
        {"wrong length", {{"wrong_length", true}}, "bytes long"},
        {"longer than stated, with Content-Length", {{"extra_bytes", 4096}}, "longer than the"},
        {"longer than stated, without Content-Length",
         {{"chunked", true}, {"extra_bytes", 4 << 20}},
         "longer than the"},
        {"without end",
         nlohmann::json::object(),
         "longer than the",
         {{"path_prefix", "/app_update/packages/"},
          {"drip_bytes", 1 << 20},
          {"drip_ms", 0},
          {"count", -1}}},
        {"no length stated", {{"no_length", true}}, "does not say how large", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateFixture f;
        f.offer({{"version", "2.4.0"}, {"wrong_signature", false}, {"wrong_length", false}});
        f.offer(c.spoil);
        if (!c.fault.is_null())
            f.backend.send("POST", QStringLiteral("/_admin/fault"),
                           QByteArray::fromStdString(c.fault.dump()));
        AppcastUpdater* updater = f.updater();
        updater->setFeedUrl(f.backend.baseUrl() + QStringLiteral("/app_update/appcast.xml"));
        run(updater->checkForUpdates(false));
        QPointer<UpdateOfferWindow> window =
            qobject_cast<UpdateOfferWindow*>(updater->currentWindow());
        ASSERT_NE(window, nullptr);

        // Listening before the click: a refusal may come at once.
        QCoro::Task<std::tuple<bool, QString>> finished =
            [](AppcastUpdater* u) -> QCoro::Task<std::tuple<bool, QString>> {
            co_return co_await qCoro(u, &AppcastUpdater::installFinished);
        }(updater);
        window->installButton()->click();
        const auto [openedOk, problem] = run(std::move(finished));
        ASSERT_NE(window, nullptr);
        if (!c.problem) {
            EXPECT_TRUE(openedOk);
            ASSERT_EQ(f.opened.size(), 1);
            QFile file(f.opened[0]);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_TRUE(file.readAll().startsWith("Vestrel Desktop Notification 2.4.0\n"));
            EXPECT_EQ(file.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
        } else {
            EXPECT_FALSE(openedOk);
            EXPECT_TRUE(problem.contains(QString::fromLatin1(c.problem))) << problem.toStdString();
            EXPECT_TRUE(f.opened.isEmpty());
            EXPECT_TRUE(f.leftOver().isEmpty())
                << f.leftOver().join(QLatin1Char(' ')).toStdString();
            EXPECT_TRUE(window->text().contains(QStringLiteral("The download was deleted.")));
            EXPECT_TRUE(window->text().contains(QString::fromLatin1(c.problem)));
        }
        EXPECT_EQ(f.packageRequests() > 0, c.fetched);
        delete updater;
    }
}
