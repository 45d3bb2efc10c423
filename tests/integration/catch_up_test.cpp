// Catch-up pulls: what sets them off (waking from sleep, a regained network)
// and the pull of every channel they start, against the demo backend.
#include "backend_fixture.h"
#include "test_env.h"
#include "test_services.h"
#include "wait.h"

#include "managers/catch_up_trigger.h"
#include "managers/config_manager.h"
#include "managers/timer_manager.h"
#include "service_registry.h"
#include "utils/async.h"
#include "view_models/notification_view_model.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>

#ifdef VESTREL_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusMessage>
#endif

#include <functional>
#include <map>
#include <string>

using namespace vestrel;
using namespace std::chrono_literals;
using namespace vestrel::test;
using json = nlohmann::json;
using R = QNetworkInformation::Reachability;

namespace {

// Counts the backend's requests whose path starts with "/feeds/" (rfind at position 0 is a prefix
// test), keyed by path; for example, two requests for /feeds/1.xml and one for /config give
// {"/feeds/1.xml": 2}.
std::map<std::string, int> feedRequestsByPath(const BackendFixture& f) {
    std::map<std::string, int> counts;
    for (const json& r : f.requests()) {
        const std::string path = r["path"].get<std::string>();
        if (path.rfind("/feeds/", 0) == 0)
            ++counts[path];
    }
    return counts;
}

} // namespace

// Each case gets a fresh trigger, so no sleep or reachability state carries over. Only a move to
// Online from a state other than Online asks; the first report and repeated Online do not. Waking
// together with a regained network still asks once.
TEST(CatchUpTrigger, AsksOnWakeAndOnRegainedNetworkOnceForCloseEvents) {
    struct Case {
        const char* what;
        std::function<void(CatchUpTrigger&)> events;
        // The number of catchUpWanted emissions expected once the case's events have run.
        int asked;
    };
    const Case cases[] = {
        {"going to sleep", [](CatchUpTrigger& t) { t.onPrepareForSleep(true); }, 0},
        {"waking", [](CatchUpTrigger& t) { t.onPrepareForSleep(false); }, 1},
        {"first report online", [](CatchUpTrigger& t) { t.onReachabilityChanged(R::Online); }, 0},
        {"offline then online",
         [](CatchUpTrigger& t) {
             t.onReachabilityChanged(R::Disconnected);
             t.onReachabilityChanged(R::Online);
         },
         1},
        {"local network then online",
         [](CatchUpTrigger& t) {
             t.onReachabilityChanged(R::Local);
             t.onReachabilityChanged(R::Online);
         },
         1},
        {"online stays online",
         [](CatchUpTrigger& t) {
             t.onReachabilityChanged(R::Online);
             t.onReachabilityChanged(R::Online);
         },
         0},
        {"waking brings the network back",
         [](CatchUpTrigger& t) {
             t.onReachabilityChanged(R::Disconnected);
             t.onPrepareForSleep(true);
             t.onPrepareForSleep(false);
             t.onReachabilityChanged(R::Online);
         },
         1},
    };
    for (const Case& c : cases) {
        // Tags any failure inside the loop with the case's name.
        SCOPED_TRACE(c.what);
        CatchUpTrigger trigger;
        QSignalSpy asked(&trigger, &CatchUpTrigger::catchUpWanted);
        c.events(trigger);
        EXPECT_EQ(asked.count(), c.asked);
    }
}

// A wake-up pulls every channel once at once, long before its hourly timer
// would, and each timer keeps its schedule.
TEST(CatchUpTrigger, WakingPullsEveryChannelOnceAndLeavesTheTimersAlone) {
    BackendFixture f;
    // Every channel in the served config is set to an hourly pull and put back. The client then
    // fetches that config, so its timers are built from it.
    json config = f.servedConfig();
    // At least two channels are needed to tell "every channel" apart from just one.
    ASSERT_GE(config["channels"].size(), 2u);
    for (json& channel : config["channels"])
        channel["rss_pull_interval"] = 3600;
    f.putConfig(config);
    f.connect();
    run(ConfigManager::instance().getNewConfigsFromServer());

    ServiceRegistry registry;
    test::addAppServices(registry);
    TimerManager& manager = TimerManager::instance();
    run(manager.setNotificationsRetrievalTimer(registry));
    // One timer per channel, so the timer count is also the number of pulls a catch-up should
    // make.
    ASSERT_EQ(manager.timers.size(), static_cast<qsizetype>(config["channels"].size()));

    CatchUpTrigger trigger;
    // Wires the trigger to the manager so that a wake-up pulls every channel.
    QObject::connect(&trigger, &CatchUpTrigger::catchUpWanted, &manager,
                     [&manager] { manager.pullEveryChannelNow(); });
    NotificationViewModel& viewModel = registry.get<NotificationViewModel>();
    QSignalSpy pulls(&viewModel, &NotificationViewModel::pullOutcomeChanged);
    // Setting up the timers alone must not have fetched any feed yet.
    EXPECT_TRUE(feedRequestsByPath(f).empty());

    QElapsedTimer took;
    took.start();
    trigger.onPrepareForSleep(false);
    // The repeated wake-up must not start a second round of pulls.
    trigger.onPrepareForSleep(false); // the same wake-up reported twice
    // Waits for one pull outcome per timer. Finishing in under a second shows the pulls came from
    // the wake-up, not from the hourly timers.
    EXPECT_TRUE(waitUntil([&] { return pulls.count() >= manager.timers.size(); }, 5s));
    EXPECT_LT(took.elapsed(), 1000);
    // Room for a second pull of a channel, which must not come.
    expectQuietFor(200ms);

    // The expected map holds each channel's URL cut down to its path, each seen once; for example,
    // a URL ending in /feeds/2.xml becomes "/feeds/2.xml" → 1.
    std::map<std::string, int> expected;
    for (const json& channel : config["channels"]) {
        const std::string url = channel["rss_url"];
        expected[url.substr(url.find("/feeds/"))] = 1;
    }
    EXPECT_EQ(feedRequestsByPath(f), expected);
    EXPECT_TRUE(viewModel.lastRssPullSucceeded);
    for (const QPointer<QTimer>& timer : manager.timers) {
        ASSERT_TRUE(timer);
        EXPECT_TRUE(timer->isActive());
        // 3600 s is 3,600,000 ms. A remaining time above 3,590,000 ms means the catch-up pull
        // neither fired nor shortened the schedule.
        EXPECT_EQ(timer->interval(), 3'600'000);
        EXPECT_GT(timer->remainingTime(), 3'590'000);
    }
    // TimerManager is a singleton, so its timers are removed to keep them out of later tests.
    manager.removeNotificationIntervals();
}

#ifdef VESTREL_HAVE_DBUS
namespace {

// A private bus daemon, and on it an object in NetworkManager's place: its
// State property and its StateChanged signal.
class FakeNetworkManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager")
    Q_PROPERTY(uint State READ state)
public:
    // Counts reads so the test can tell when the trigger has fetched the State property.
    uint state() const {
        ++reads;
        return current;
    }
    // Starts at 20, which the mapping test below expects to read as Disconnected.
    uint current = 20;
    mutable int reads = 0;
};

// True only if the named library appears in this process's memory map; false if the map cannot be
// opened.
bool mapsLibrary(const QByteArray& name) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(name);
}

} // namespace

TEST(CatchUpTrigger, ReachabilityOfEachNetworkManagerState) {
    // State values outside the known ones, such as 99, are expected to map to Unknown.
    const std::pair<uint, R> cases[] = {
        {0, R::Unknown}, {10, R::Disconnected}, {20, R::Disconnected},
        {30, R::Local},  {40, R::Local},        {50, R::Local},
        {60, R::Site},   {70, R::Online},       {99, R::Unknown},
    };
    for (const auto& [state, reachability] : cases)
        EXPECT_EQ(reachabilityOfNetworkManagerState(state), reachability) << "state " << state;
}

// The network regained, as NetworkManager signals it on the system bus, asks
// for one catch-up; listening for it maps no GIO into the process.
TEST(CatchUpTrigger, RegainedNetworkComesFromNetworkManagerWithoutGio) {
    // A private dbus-daemon prints its address as its first output line. That address is exported
    // as the system bus address before watchSystem runs, so the trigger listens on this daemon.
    QProcess daemon;
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--session"), QStringLiteral("--nofork"),
                  QStringLiteral("--print-address=1"),
                  QStringLiteral("--address=unix:tmpdir=") + QDir::tempPath()});
    ASSERT_TRUE(daemon.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return daemon.canReadLine(); }));
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address.toUtf8());

    // A separate named connection plays NetworkManager, owning its service name and exporting its
    // State property.
    QDBusConnection nmBus = QDBusConnection::connectToBus(address, QStringLiteral("fake-nm"));
    ASSERT_TRUE(nmBus.isConnected());
    FakeNetworkManager networkManager;
    ASSERT_TRUE(nmBus.registerService(QStringLiteral("org.freedesktop.NetworkManager")));
    ASSERT_TRUE(nmBus.registerObject(QStringLiteral("/org/freedesktop/NetworkManager"),
                                     &networkManager, QDBusConnection::ExportAllProperties));
    // Emits StateChanged carrying the new state as a uint, as the trigger is expected to receive
    // it.
    const auto signalState = [&](uint state) {
        QDBusMessage changed = QDBusMessage::createSignal(
            QStringLiteral("/org/freedesktop/NetworkManager"),
            QStringLiteral("org.freedesktop.NetworkManager"), QStringLiteral("StateChanged"));
        changed << state;
        nmBus.send(changed);
    };

    {
        CatchUpTrigger trigger;
        QSignalSpy asked(&trigger, &CatchUpTrigger::catchUpWanted);
        trigger.watchSystem();
        // Disconnected at start (read from the property): not a regained network yet.
        ASSERT_TRUE(waitUntil([&] { return networkManager.reads > 0; }));
        expectQuietFor(std::chrono::milliseconds(300));
        EXPECT_EQ(asked.count(), 0);
        // 70 maps to Online, a move from Disconnected, so exactly one catch-up is wanted, carrying
        // its reason as the argument.
        signalState(70);
        ASSERT_TRUE(waitUntil([&] { return asked.count() == 1; }));
        EXPECT_EQ(asked.at(0).at(0).toString(), QStringLiteral("network reachable again"));
        EXPECT_FALSE(mapsLibrary("libgio-2.0")) << "GIO was loaded to watch the network";
        EXPECT_TRUE(test::recordsContaining(QStringLiteral("No network information")).empty());
    }
    // The fake's connection is closed before the daemon is killed and reaped.
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-nm"));
    daemon.kill();
    daemon.waitForFinished();
}

#include "catch_up_test.moc"
#endif
