// When update checks run: the start-up rule judged from "auto_update_check",
// the user's check one at a time, and what a failed check leaves behind.
#include "test_env.h"

#include "managers/connectivity_manager.h"
#include "managers/updater_manager.h"
#include "updates/update_framework.h"

#include <gtest/gtest.h>

#include <QCoroSignal>

#include <chrono>
#include <stdexcept>

using namespace vestrel;
using namespace vestrel::test;
using namespace std::chrono;

namespace {

// Records what the manager asks of the update framework; a check can be held
// open until release() and made to fail.
class FakeFramework : public UpdateFramework {
public:
    QStringList checks; // "background" or "foreground", in order
    QString feedUrl;
    int interval = 0;
    bool hold = false;
    bool fail = false;

    void setFeedUrl(const QString& url) override { feedUrl = url; }
    void setScheduledCheckInterval(int seconds) override { interval = seconds; }
    QCoro::Task<> checkForUpdates(bool inBackground) override {
        checks << (inBackground ? QStringLiteral("background") : QStringLiteral("foreground"));
        if (hold)
            co_await qCoro(&gate, &ChangeNotifier::changed);
        if (fail)
            throw std::runtime_error("no network");
    }
    void release() { gate.notifyListeners(); }

private:
    ChangeNotifier gate;
};

// 2025-03-14 12:00:00 local time.
const Instant kNow = Instant::fromQDateTime(QDateTime(QDate(2025, 3, 14), QTime(12, 0)));

QString localText(microseconds before) {
    return Instant{kNow.time - before, false}.toIso8601();
}

const QByteArray kConnection = "server_url: http://127.0.0.1:9\nzone: demo\ntoken: t\n";

struct Fixture {
    DataDir data;
    FakeFramework* framework = new FakeFramework();

    explicit Fixture(const QByteArray& serverTxt) {
        qputenv("VESTREL_UPDATE_BASE_URL", "https://updates.test/base/");
        data.write(QStringLiteral("server.txt"), serverTxt);
    }
    ~Fixture() { qunsetenv("VESTREL_UPDATE_BASE_URL"); }
    QString serverTxt() const { return QString::fromUtf8(data.read(QStringLiteral("server.txt"))); }
};

} // namespace

TEST(UpdaterManager, StartupCheckRunsAtMostEveryTenWholeDays) {
    struct Case {
        const char* name;
        QByteArray line; // the auto_update_check line, if any
        bool runs;
    };
    // Parsed values stay in memory between runs of the loop, so the case
    // without a line comes first.
    const Case cases[] = {
        {"no line", QByteArray(), true},
        {"empty value", "auto_update_check: \n", true},
        {"unparseable", "auto_update_check: last-tuesday\n", true},
        {"exactly 10 days ago", "auto_update_check: " + localText(days(10)).toUtf8() + "\n", true},
        {"a year ago, zoned", "auto_update_check: 2024-03-14T12:00:00Z\n", true},
        {"9 days 23 hours ago", "auto_update_check: " + localText(days(9) + 23h).toUtf8() + "\n",
         false},
        {"just now", "auto_update_check: " + localText(0us).toUtf8() + "\n", false},
        {"3 days ahead", "auto_update_check: " + localText(-days(3)).toUtf8() + "\n", false},
        {"30 days ahead", "auto_update_check: " + localText(-days(30)).toUtf8() + "\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(kConnection + c.line + "\n\n");
        const QString before = f.serverTxt();
        UpdaterManager manager(f.framework, [] { return kNow; });
        run(manager.startupCheckFinished());
        if (!c.runs) {
            EXPECT_TRUE(f.framework->checks.isEmpty());
            EXPECT_EQ(f.framework->interval, 0);
            EXPECT_EQ(f.serverTxt(), before);
            continue;
        }
        EXPECT_EQ(f.framework->checks, QStringList{QStringLiteral("background")});
        EXPECT_EQ(f.framework->feedUrl,
                  QStringLiteral("https://updates.test/base/app_update/appcast.xml"));
        EXPECT_EQ(f.framework->interval, 86400);
        // The one line is rewritten (or appended), the rest kept, blank lines dropped.
        EXPECT_EQ(f.serverTxt(), QString::fromUtf8(kConnection) +
                                     QStringLiteral("auto_update_check: ") + kNow.toIso8601() +
                                     QLatin1Char('\n'));
        EXPECT_EQ(std::get<QString>(*ConnectivityManager::instance().params.get(
                      QStringLiteral("auto_update_check"))),
                  kNow.toIso8601());
    }
}

TEST(UpdaterManager, FailedStartupCheckStoresNothingAndSchedulesNothing) {
    Fixture f(kConnection);
    f.framework->fail = true;
    UpdaterManager manager(f.framework, [] { return kNow; });
    run(manager.startupCheckFinished());
    EXPECT_EQ(f.framework->checks.size(), 1);
    EXPECT_EQ(f.framework->interval, 0);
    EXPECT_EQ(f.serverTxt(), QString::fromUtf8(kConnection));
}

TEST(UpdaterManager, UserCheckRunsOneAtATimeAndStoresItsTime) {
    Fixture f(kConnection + "auto_update_check: " + localText(days(1)).toUtf8() + "\n");
    UpdaterManager manager(f.framework, [] { return kNow; });
    run(manager.startupCheckFinished());
    ASSERT_TRUE(f.framework->checks.isEmpty()); // skipped: checked yesterday

    QList<bool> seen;
    QObject::connect(&manager, &ChangeNotifier::changed, [&] { seen << manager.isChecking; });
    f.framework->hold = true;
    QCoro::Task<> first = manager.checkForUpdates();
    QCoro::Task<> second = manager.checkForUpdates();
    EXPECT_TRUE(second.isReady()); // the second press returned at once
    EXPECT_FALSE(first.isReady());
    EXPECT_TRUE(manager.isChecking);
    EXPECT_EQ(f.framework->checks, QStringList{QStringLiteral("foreground")});

    f.framework->release();
    run(std::move(first));
    EXPECT_FALSE(manager.isChecking);
    EXPECT_EQ(seen, (QList<bool>{true, false}));
    EXPECT_TRUE(f.serverTxt().endsWith(QStringLiteral("auto_update_check: ") + kNow.toIso8601() +
                                       QLatin1Char('\n')));

    // Once it has ended, the next press checks again; a failure stores no time.
    f.framework->hold = false;
    f.framework->fail = true;
    const QString before = f.serverTxt();
    run(manager.checkForUpdates());
    EXPECT_EQ(f.framework->checks.size(), 2);
    EXPECT_FALSE(manager.isChecking);
    EXPECT_EQ(f.serverTxt(), before);
}
