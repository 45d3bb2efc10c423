#pragma once

#include "database/tabels/rss_history_item_table.h"
#include "managers/alert_age.h"
#include "managers/audio_chain.h"
#include "managers/audio_player.h"
#include "managers/device_data_manager.h"
#include "managers/shown_guid_memory.h"
#include "models/notification_window_config_model.h"
#include "models/rss_item_model.h"
#include "repository/shown_guid_store.h"
#include "utils/change_notifier.h"
#include "utils/instant.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vestrel {

// Decides which feed items are shown and in which order. Admits recent items
// that are neither waiting nor already shown, keeps them first in,
// first out, and makes one at a time the current item: looks up its channel's
// pop-up settings, starts the channel's sound in a loop, raises the flags the
// presenter watches and records the item in the local history and at the
// backend. Items that waited too long are discarded at the head of the queue.
//
// The guids displayed or recorded "ignored" are also kept in a store beside
// the history for as long as the admission window could offer them again,
// written with each record; they are read back before the first item is
// examined (ShownGuidMemory), so a restart neither shows nor records them
// twice. Records a killed run left unfinished are finished first.
//
// The history row recording `action` on `item`, shown on `device`.
RSSHistoryItemTableCompanion historyRowOf(const RssItemModel& item, const QString& action,
                                          const DeviceIdentity& device);

// The presenting side ends an alert with endCurrentNotification().
class NotificationQueue : public ChangeNotifier {
    Q_OBJECT
public:
    // Admission window, in whole minutes of age (negative: dated in the future).
    static constexpr int kMinAgeMinutes = alert_age::kMinMinutes;
    static constexpr int kMaxAgeMinutes = alert_age::kMaxMinutes;
    // A head older than this is dropped without a record.
    static constexpr int kForgetAfterMinutes = 1440;

    // What the queue asks of the rest of the client.
    struct Environment {
        // Records an action on an alert: `row` is kept for upload to `url`,
        // saved in the history with `shown` (unless none) in the store of
        // shown guids, whose entries published at or before `forgetUpTo` are
        // deleted; then the upload starts and is not waited for. Throws the
        // history's failure, after the upload has started.
        std::function<QCoro::Task<>(RSSHistoryItemTableCompanion row, QString url,
                                    std::optional<ShownGuidStore::Entry> shown, qint64 forgetUpTo)>
            record;
        // Finishes the records a killed run kept but did not write. Never throws.
        ShownGuidMemory::Recover recover;
        // The stored guids published after the argument; none when the store
        // cannot be read.
        ShownGuidMemory::Load loadShown;
        // The pop-up settings of a channel; none when no channel has the id.
        std::function<std::optional<NotificationWindowConfigModel>(std::int64_t channelId)>
            windowConfig;
        // Who and where this desktop is, as a record carries it.
        std::function<DeviceIdentity()> device;
        // Where the records of `desktopUuid` are uploaded.
        std::function<QString(const QString& desktopUuid)> uploadUrl;
    };
    // A HistoryRecorder over the history, the uploader and a handle of its own
    // on the store of shown guids in the data folder; the channels of the
    // configuration held; the device's data; the history endpoint.
    static Environment defaultEnvironment();

    static NotificationQueue& instance();

    // A queue of its own (tests: a second queue on the default environment is
    // a restarted client). The client uses instance().
    explicit NotificationQueue(Environment environment = defaultEnvironment());
    ~NotificationQueue() override;

    // Finishes what a killed run left unfinished and reads back the stored
    // guids; every offer waits for this, which the first one starts unless it
    // was started earlier (the client starts it at start-up). Never throws.
    QCoro::Task<> restoreStored();
    // Offers the items of one feed, in the feed's order. Everything offered in
    // one turn of the event loop is examined together at the next turn, in the
    // order it was offered.
    QCoro::Task<> addNotifications(std::vector<RssItemModel> items);
    // Offers one item: addNotifications with just this item.
    QCoro::Task<> addNotification(RssItemModel item);
    // One pass over the head of the queue; does nothing while another pass runs.
    // When an alert ended while the pass was saving or uploading, so that an
    // item waits with nothing displayed, the next pass follows at once.
    QCoro::Task<> tryShowNextNotification();
    // Ends the alert being displayed: releases its sound (a failure to do so
    // does not stop the ending), lowers isDisplayingNotification and forgets
    // the current item; then `hideWindow` runs (the presenter hides its window
    // there) and the next pass is waited for.
    QCoro::Task<> endCurrentNotification(std::function<void()> hideWindow = {});
    // Ends the current alert because it could not be presented. An alert whose
    // record has not been made yet is recorded "ignored" rather than
    // "displayed" (nobody saw it), with `reason` in the log; then it ends as
    // endCurrentNotification() ends it.
    QCoro::Task<> abandonCurrentNotification(QString reason, std::function<void()> hideWindow = {});
    // Every caller passes false. Releases the sound when it is playing.
    void setIsDisplayingNotification(bool value);
    // Forgets the current item; windowConfig stays.
    void clearCurrentNotification();
    // Releases the sound whatever the player's state.
    void stopAudio();
    // Records `action` for `item` (Environment::record): kept for upload, then
    // the local row is saved, then its upload is started whether or not the
    // save worked; the upload is not waited for. A failed save is thrown after
    // the upload has been started.
    QCoro::Task<> saveRssItemInHistory(RssItemModel item, QString action);

    std::deque<RssItemModel> queue;
    // Every item that became current in this run, in that order; never cleared.
    std::vector<RssItemModel> displayedNotifications;
    std::optional<RssItemModel> currentNotification;
    // Settings of the channel of the item made current last.
    std::optional<NotificationWindowConfigModel> windowConfig;
    bool isDisplayingNotification = false;
    // The current item still has to be presented; cleared by the presenter.
    bool needToUpdateTheView = false;
    bool isProcessing = false;

    // The clock; tests replace it.
    std::function<Instant()> nowUtc = [] {
        return Instant::nowUtc();
    };

    // How long one audio operation may take before the next one starts.
    void setAudioTimeout(std::chrono::milliseconds timeout) { m_audio.setTimeout(timeout); }

    // Replaces the player (tests inject a fake). Operations already queued keep
    // the player they were queued for.
    void setAudioPlayer(std::unique_ptr<AudioPlayer> player) {
        m_audio.setPlayer(std::move(player));
    }

    // The later instant minus the earlier in whole minutes, from the calendar
    // fields of each in its own representation (fractions of a second dropped),
    // truncated toward zero.
    static std::int64_t _calculateTimeDifferenceInMinutes(const Instant& later,
                                                          const Instant& earlier) {
        return alert_age::minutesBetween(later, earlier);
    }

    // A sound name the backend may give: letters, digits, '_' and '-' only.
    static bool isValidSoundName(const QString& name);

private:
    static NotificationQueue* _singleton;

    bool _isNotificationInTimeRange(const RssItemModel& item) const;

    QCoro::Task<> runPass();
    // Saves a record; a failure is reported, not thrown, and the same failure
    // again (a history that cannot be opened) is not reported per record.
    QCoro::Task<> recordQuietly(RssItemModel item, QString action);
    // Resumes every item offered in one turn of the event loop at the next turn.
    QCoro::Task<> nextTurn();
    void popHead();

    Environment m_env;
    AudioChain m_audio;
    // Items enter `queue` only through addNotifications.
    ShownGuidMemory m_memory;
    QString m_lastRecordFailure;
    // The item just made current while the presenter is told about it, before
    // its record is made; set when the presenter abandons it meanwhile.
    std::optional<QString> m_unrecordedGuid;
    bool m_abandonedUnrecorded = false;
    ChangeNotifier m_nextTurn;
    bool m_nextTurnScheduled = false;
};

} // namespace vestrel
