/*
 * Runs the update check at start-up and on request, through an update framework this manager takes
 * as its child. The constructor spawns _init, which reads the time of the last check from the
 * connectivity parameters and skips the start-up check if that was too recent; otherwise it
 * checks, sets the scheduled interval and stores the new time. startupCheckFinished lets callers
 * wait for that start-up path to end. isChecking and notifyListeners tell listeners when a
 * requested check runs.
 */
#include "managers/updater_manager.h"

#include "managers/connectivity_manager.h"
#include "updates/update_framework.h"
#include "updates/update_schedule.h"
#include "updates/update_settings.h"
#include "utils/async.h"
#include "utils/logging/log.h"
#include "utils/stack_trace.h"

#include <QCoroSignal>
#include <QPointer>

#include <variant>

namespace vestrel {

UpdaterManager::UpdaterManager(UpdateFramework* framework, Clock clock, QObject* parent)
    : ChangeNotifier(parent)
    , m_framework(framework)
    , m_clock(std::move(clock)) {
    m_framework->setParent(this);
    isChecking = false;
    spawn(_init());
}

QCoro::Task<> UpdaterManager::_init() {
    // The manager may be deleted while this is suspended, so each resumption checks this guard
    // before touching members.
    const QPointer<UpdaterManager> self(this);
    try {
        ConnectivityManager& connectivity = ConnectivityManager::instance();
        co_await connectivity.readConnectivity();
        if (!self)
            co_return;
        QString stored;
        if (const auto value = connectivity.params.get(kLastCheckKey))
            if (const auto* text = std::get_if<QString>(&*value))
                stored = *text;
        if (!stored.isEmpty()) {
            // A stored value that does not parse is treated as no value, so the check runs.
            if (const auto last = parseIso8601(stored)) {
                const qint64 days = wholeDaysBetween(*last, m_clock());
                if (days < kMinimumDaysBetweenStartupChecks) {
                    Log::i(QStringLiteral("Auto update check skipped — last check was %1 days ago")
                               .arg(days));
                    // Set before the signal so that a later startupCheckFinished returns at once
                    // instead of waiting for a signal that was already sent.
                    m_initDone = true;
                    emit startupCheckEnded();
                    co_return;
                }
            }
        }
        m_framework->setFeedUrl(update_settings::feedUrl());
        co_await m_framework->checkForUpdates(true);
        if (!self)
            co_return;
        m_framework->setScheduledCheckInterval(kScheduledCheckIntervalSeconds);
        co_await storeCheckTime();
    } catch (const std::exception& e) {
        Log::i(QStringLiteral("Error initializing auto updater: %1\n%2")
                   .arg(QString::fromUtf8(e.what()), StackTrace::current().toString()));
    }
    if (self) {
        m_initDone = true;
        emit startupCheckEnded();
    }
}

QCoro::Task<> UpdaterManager::storeCheckTime() {
    co_await ConnectivityManager::instance().updateSingleParam(m_clock().toLocal().toIso8601());
}

QCoro::Task<> UpdaterManager::checkForUpdates() {
    // A call made while a check runs returns at once, without waiting for that check.
    if (isChecking)
        co_return;
    const QPointer<UpdaterManager> self(this);
    isChecking = true;
    notifyListeners();
    try {
        m_framework->setFeedUrl(update_settings::feedUrl());
        co_await m_framework->checkForUpdates(false);
        if (self)
            co_await storeCheckTime();
    } catch (const std::exception& e) {
        Log::i(QStringLiteral("Error checking for updates: %1\n%2")
                   .arg(QString::fromUtf8(e.what()), StackTrace::current().toString()));
    }
    if (self) {
        isChecking = false;
        notifyListeners();
    }
}

QCoro::Task<> UpdaterManager::startupCheckFinished() {
    if (!m_initDone)
        co_await qCoro(this, &UpdaterManager::startupCheckEnded);
}

} // namespace vestrel
