/*
 * Turns system events into catch-up requests: waking from sleep and the network coming back online
 * both go through trigger(), which emits catchUpWanted unless a pull was emitted less than kMinGap
 * ago. With D-Bus, login1's PrepareForSleep and NetworkManager's StateChanged arrive from the
 * system bus, and the NetworkManager state is mapped to a reachability and passed to the same
 * handler the QNetworkInformation backend feeds without D-Bus. m_reachability holds the last
 * reachability seen and decides whether Online counts as a return.
 */
#include "managers/catch_up_trigger.h"

#include "utils/logging/log.h"

#ifdef VESTREL_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#endif

#include <utility>

namespace vestrel {

CatchUpTrigger::CatchUpTrigger(QObject* parent)
    : QObject(parent) {}

namespace {

const QString kNoNetworkInformation = QStringLiteral(
    "No network information backend: a regained network does not start a catch-up pull");

#ifdef VESTREL_HAVE_DBUS
const QString kNetworkManager = QStringLiteral("org.freedesktop.NetworkManager");
const QString kNetworkManagerPath = QStringLiteral("/org/freedesktop/NetworkManager");
#endif

} // namespace

// Any number not listed maps to Unknown, and onReachabilityChanged never treats Unknown as an
// outage to return from.
QNetworkInformation::Reachability reachabilityOfNetworkManagerState(uint state) {
    using R = QNetworkInformation::Reachability;
    switch (state) {
    case 10: // asleep
    case 20: // disconnected
        return R::Disconnected;
    case 30: // disconnecting
    case 40: // connecting
    case 50: // connected, this machine only
        return R::Local;
    case 60: // connected, the local site only
        return R::Site;
    case 70: // connected, the internet reachable
        return R::Online;
    default:
        return R::Unknown;
    }
}

void CatchUpTrigger::watchSystem() {
#ifdef VESTREL_HAVE_DBUS
    // Here both come from the system bus. The network comes straight from
    // NetworkManager's state rather than through QNetworkInformation, whose
    // loader brings in every backend installed, GIO and its libraries among
    // them, to use one of them.
    QDBusConnection bus = QDBusConnection::systemBus();
    // Without the system bus, neither the sleep signal nor NetworkManager can be watched, so both
    // are logged as missing and nothing is connected.
    if (bus.isConnected()) {
        bus.connect(QStringLiteral("org.freedesktop.login1"),
                    QStringLiteral("/org/freedesktop/login1"),
                    QStringLiteral("org.freedesktop.login1.Manager"),
                    QStringLiteral("PrepareForSleep"), this, SLOT(onPrepareForSleep(bool)));
        watchNetworkManager();
    } else {
        Log::i(QStringLiteral("No system bus: waking from sleep does not start a catch-up pull"));
        Log::i(kNoNetworkInformation);
    }
#else
    if (QNetworkInformation::loadDefaultBackend() && QNetworkInformation::instance()) {
        QNetworkInformation* info = QNetworkInformation::instance();
        // Starting from the backend's current value lets the first change count as a return to
        // Online; left at Unknown, that change would only be recorded.
        m_reachability = info->reachability();
        connect(info, &QNetworkInformation::reachabilityChanged, this,
                &CatchUpTrigger::onReachabilityChanged);
    } else {
        Log::i(kNoNetworkInformation);
    }
#endif
}

#ifdef VESTREL_HAVE_DBUS
void CatchUpTrigger::watchNetworkManager() {
    QDBusConnection bus = QDBusConnection::systemBus();
    bus.connect(kNetworkManager, kNetworkManagerPath, kNetworkManager,
                QStringLiteral("StateChanged"), this, SLOT(onNetworkManagerState(uint)));
    // The state to start from, asked without waiting; a change signalled
    // before the answer arrives is newer and wins.
    QDBusMessage get = QDBusMessage::createMethodCall(
        kNetworkManager, kNetworkManagerPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    get << kNetworkManager << QStringLiteral("State");
    // Parented to this object, the watcher goes with the trigger if no answer ever comes;
    // otherwise the handler frees it with deleteLater.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(get), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                const QDBusPendingReply<QDBusVariant> reply = *call;
                if (reply.isError()) {
                    Log::i(kNoNetworkInformation);
                    return;
                }
                // Only an Unknown value is replaced, because a StateChanged handled in the
                // meantime has already stored a newer state. A failed Get leaves Unknown, so the
                // first StateChanged after it records a state without triggering.
                if (m_reachability == QNetworkInformation::Reachability::Unknown)
                    m_reachability =
                        reachabilityOfNetworkManagerState(reply.value().variant().toUInt());
            });
}
#endif

void CatchUpTrigger::onNetworkManagerState(uint state) {
    onReachabilityChanged(reachabilityOfNetworkManagerState(state));
}

void CatchUpTrigger::onPrepareForSleep(bool sleeping) {
    if (!sleeping)
        trigger(QStringLiteral("woke from sleep"));
}

void CatchUpTrigger::onReachabilityChanged(QNetworkInformation::Reachability reachability) {
    using R = QNetworkInformation::Reachability;
    // Example: Disconnected then Online triggers; Unknown then Online only records Online; Online
    // then Online does nothing.
    const R previous = std::exchange(m_reachability, reachability);
    if (reachability == R::Online && previous != R::Online && previous != R::Unknown)
        trigger(QStringLiteral("network reachable again"));
}

void CatchUpTrigger::trigger(const QString& reason) {
    // The gap is measured from the last emitted pull only. With kMinGap at 10 s, a wake at 0 s
    // emits, a regained network at 4 s is dropped, and an event at 12 s emits again. A dropped
    // trigger does not restart the timer.
    if (m_sinceLast.isValid() &&
        m_sinceLast.elapsed() < std::chrono::milliseconds(kMinGap).count()) {
        Log::d(QStringLiteral("Catch-up pull (") + reason +
               QStringLiteral(") left out: one was started moments ago"));
        return;
    }
    m_sinceLast.start();
    Log::i(QStringLiteral("Pulling every channel now: ") + reason);
    emit catchUpWanted(reason);
}

} // namespace vestrel
