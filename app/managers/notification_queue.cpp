#include "managers/notification_queue.h"

#include "managers/config_manager.h"
#include "managers/history_recorder.h"
#include "models/history_action.h"
#include "network/history_uploader.h"
#include "network/rss_feed_service.h"
#include "repository/history_repository.h"
#include "utils/async.h"
#include "utils/logging/log.h"

#include <QCoroSignal>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

namespace vestrel {

NotificationQueue* NotificationQueue::_singleton = nullptr;

NotificationQueue& NotificationQueue::instance() {
    // Lives as long as the process.
    if (!_singleton)
        _singleton = new NotificationQueue();
    return *_singleton;
}

NotificationQueue::Environment NotificationQueue::defaultEnvironment() {
    // This queue's own handle on the store, and the recorder writing through it.
    struct Recording {
        ShownGuidStore store;
        HistoryRecorder recorder{HistoryRepository::instance(), store, HistoryUploader::instance()};
    };
    const auto recording = std::make_shared<Recording>();

    Environment env;
    env.record = [recording](RSSHistoryItemTableCompanion row, QString url,
                             std::optional<ShownGuidStore::Entry> shown, qint64 forgetUpTo) {
        return recording->recorder.record(std::move(row), std::move(url), std::move(shown),
                                          forgetUpTo);
    };
    env.recover = [recording](qint64 forgetUpTo) {
        return recording->recorder.recover(forgetUpTo);
    };
    env.loadShown = [recording](qint64 forgetUpTo) {
        return recording->recorder.loadShown(forgetUpTo);
    };
    env.windowConfig = [](std::int64_t channelId) -> std::optional<NotificationWindowConfigModel> {
        const ConfigManager& configs = ConfigManager::instance();
        if (!configs.config)
            return std::nullopt;
        return channelWindowConfig(configs.config->channels, channelId,
                                   WindowConfigRule::LastWithId);
    };
    env.device = [] {
        return DeviceDataManager::instance().identity();
    };
    env.uploadUrl = [](const QString& desktopUuid) {
        return RssFeedService::historyUploadUrl(desktopUuid);
    };
    return env;
}

NotificationQueue::NotificationQueue(Environment environment)
    : m_env(std::move(environment))
    , m_memory([this] { return nowUtc(); }, m_env.recover, m_env.loadShown) {}

NotificationQueue::~NotificationQueue() = default;

bool NotificationQueue::isValidSoundName(const QString& name) {
    if (name.isEmpty())
        return false;
    return std::all_of(name.begin(), name.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
               u == u'_' || u == u'-';
    });
}

QCoro::Task<> NotificationQueue::addNotification(RssItemModel item) {
    std::vector<RssItemModel> items;
    items.push_back(std::move(item));
    return addNotifications(std::move(items));
}

QCoro::Task<> NotificationQueue::addNotifications(std::vector<RssItemModel> items) {
    // Feed polling offers a whole feed at once without waiting; this turn of the
    // event loop lets everything offered in this turn arrive before any item is
    // examined, so items are examined in the order they were offered.
    co_await nextTurn();
    if (!m_memory.storedRead()) {
        QCoro::Task<> stored = m_memory.awaitStored();
        co_await std::move(stored);
    }
    bool admitted = false;
    for (RssItemModel& item : items) {
        if (!_isNotificationInTimeRange(item) || m_memory.isWaitingOrDisplayed(item.guid))
            continue;
        m_memory.addWaiting(item.guid);
        queue.push_back(std::move(item));
        notifyListeners();
        admitted = true;
    }
    if (admitted && !isProcessing)
        co_await tryShowNextNotification();
}

bool NotificationQueue::_isNotificationInTimeRange(const RssItemModel& item) const {
    const std::int64_t age = _calculateTimeDifferenceInMinutes(nowUtc().toUtc(), item.pubDate);
    return age >= kMinAgeMinutes && age <= kMaxAgeMinutes;
}

QCoro::Task<> NotificationQueue::nextTurn() {
    // One zero timer per turn, however many items wait for it; they resume in
    // the order they were offered.
    if (!m_nextTurnScheduled) {
        m_nextTurnScheduled = true;
        QTimer::singleShot(0, this, [this] {
            m_nextTurnScheduled = false;
            m_nextTurn.notifyListeners();
        });
    }
    co_await qCoro(&m_nextTurn, &ChangeNotifier::changed);
}

void NotificationQueue::popHead() {
    m_memory.removeWaiting(queue.front().guid);
    queue.pop_front();
}

QCoro::Task<> NotificationQueue::tryShowNextNotification() {
    if (isProcessing)
        co_return;
    // An alert that ends while a pass saves or uploads asks for a pass and finds
    // this one running; so does a presentation abandoned inside the pass's own
    // notification. Either way an item now waits with nothing displayed and
    // nothing else would reach it until the next feed item: pass again at once.
    // Every pass removes a head or displays one, so this ends.
    do {
        isProcessing = true;
        notifyListeners();
        try {
            co_await runPass();
        } catch (...) {
            // Whatever went wrong, the flag must come down or nothing would ever
            // be shown again.
            LoggingFacility::instance().handle(std::current_exception());
        }
        isProcessing = false;
        notifyListeners();
    } while (!isProcessing && !isDisplayingNotification && !queue.empty());
}

QCoro::Task<> NotificationQueue::endCurrentNotification(std::function<void()> hideWindow) {
    try {
        stopAudio();
    } catch (...) {
        // The alert ends whether or not its sound could be stopped.
    }
    setIsDisplayingNotification(false);
    clearCurrentNotification();
    if (hideWindow)
        hideWindow();
    co_await tryShowNextNotification();
}

QCoro::Task<> NotificationQueue::abandonCurrentNotification(QString reason,
                                                            std::function<void()> hideWindow) {
    if (currentNotification) {
        const bool unrecorded = m_unrecordedGuid == currentNotification->guid;
        if (unrecorded)
            m_abandonedUnrecorded = true;
        Log::w(QStringLiteral("Alert \"%1\" (%2) could not be presented: %3; %4")
                   .arg(currentNotification->title, currentNotification->guid, reason,
                        unrecorded ? QStringLiteral("recorded \"ignored\"")
                                   : QStringLiteral("it was already recorded \"displayed\"")));
    }
    co_await endCurrentNotification(std::move(hideWindow));
}

QCoro::Task<> NotificationQueue::restoreStored() {
    if (!m_memory.storedRead()) {
        QCoro::Task<> stored = m_memory.awaitStored();
        co_await std::move(stored);
    }
}

QCoro::Task<> NotificationQueue::runPass() {
    while (!isDisplayingNotification && !queue.empty()) {
        if (m_audio.isPlaying()) {
            m_audio.release();
            notifyListeners();
        }
        const RssItemModel head = queue.front();
        notifyListeners();

        const std::int64_t age = _calculateTimeDifferenceInMinutes(nowUtc().toUtc(), head.pubDate);
        if (age < 0 || age > kMaxAgeMinutes) {
            // Stale: discard it and look at the next head in this same pass.
            needToUpdateTheView = false;
            if (age > kForgetAfterMinutes) {
                popHead();
                isDisplayingNotification = false;
                notifyListeners();
            } else {
                isDisplayingNotification = false;
                popHead();
                // An item dated in the future is offered again by every poll
                // until its time has come; it is recorded once.
                if (m_memory.takeIgnoredRecord(head))
                    co_await recordQuietly(head, QString::fromLatin1(kActionIgnored));
                notifyListeners();
            }
            continue;
        }

        windowConfig = m_env.windowConfig(head.channelId);
        const std::optional<QString> audio = windowConfig ? windowConfig->audio : std::nullopt;
        Log::w(QStringLiteral("🔊 Audio config: audioName = \"%1\"")
                   .arg(audio ? *audio : QStringLiteral("null")));

        isDisplayingNotification = true;
        displayedNotifications.push_back(head);
        m_memory.addDisplayed(head.guid);
        popHead();
        currentNotification = head;

        if (!audio) {
            Log::w(QStringLiteral("🔊 No audio configured for this notification"));
        } else if (!isValidSoundName(*audio)) {
            // The name comes from the backend and becomes part of a file path.
            Log::w(QStringLiteral("🔊 Sound name \"%1\" refused: not a plain file name; the alert "
                                  "is shown without sound")
                       .arg(*audio));
        } else {
            const QString path = QStringLiteral("sounds/") + *audio + QStringLiteral(".mp3");
            Log::w(QStringLiteral("🔊 Attempting to play audio: ") + path);
            m_audio.playLooping(path);
            Log::w(QStringLiteral("🔊 Audio play command sent successfully"));
        }

        // The presenter sets the alert up inside this notification; one it
        // could not present is abandoned there, before any record is made.
        needToUpdateTheView = true;
        m_unrecordedGuid = head.guid;
        m_abandonedUnrecorded = false;
        notifyListeners();
        m_unrecordedGuid.reset();
        const bool abandoned = std::exchange(m_abandonedUnrecorded, false);

        co_await recordQuietly(head,
                               QString::fromLatin1(abandoned ? kActionIgnored : kActionDisplayed));
        co_return;
    }

    if (!isDisplayingNotification && m_audio.isPlaying()) {
        m_audio.release();
        notifyListeners();
    }
}

QCoro::Task<> NotificationQueue::recordQuietly(RssItemModel item, QString action) {
    try {
        QCoro::Task<> save = saveRssItemInHistory(std::move(item), std::move(action));
        co_await std::move(save);
        m_lastRecordFailure.clear();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        const QString text = errorText(error);
        if (text != std::exchange(m_lastRecordFailure, text))
            LoggingFacility::instance().handle(error);
    }
}

void NotificationQueue::setIsDisplayingNotification(bool value) {
    isDisplayingNotification = value;
    if (m_audio.isPlaying())
        m_audio.release();
    notifyListeners();
}

void NotificationQueue::clearCurrentNotification() {
    currentNotification.reset();
    notifyListeners();
}

void NotificationQueue::stopAudio() {
    m_audio.release();
    notifyListeners();
}

RSSHistoryItemTableCompanion historyRowOf(const RssItemModel& item, const QString& action,
                                          const DeviceIdentity& device) {
    RSSHistoryItemTableCompanion row;
    row.rssUrl = item.rssUrl;
    row.rssPubDate = item.pubDate;
    row.rssGuid = item.guid;
    row.rssTitle = item.title;
    row.rssLink = item.link;
    row.retrievedDate = item.retrievedDate;
    row.action = action;
    row.channel = qint64(item.channelId);
    row.desktopUuid = device.uuid;
    row.localIpAddress = device.ip;
    row.hostname = device.hostName;
    row.timezone = item.timezone;
    row.userName = device.username;
    return row;
}

QCoro::Task<> NotificationQueue::saveRssItemInHistory(RssItemModel item, QString action) {
    const DeviceIdentity device = m_env.device();

    Log::w(QStringLiteral("Save ") + item.guid + QStringLiteral(" as ") + action);

    const QString url = m_env.uploadUrl(device.uuid);
    QCoro::Task<> record = m_env.record(historyRowOf(item, action, device), url,
                                        m_memory.entryFor(item), m_memory.forgetUpTo());
    co_await std::move(record);
    notifyListeners();
}

} // namespace vestrel
