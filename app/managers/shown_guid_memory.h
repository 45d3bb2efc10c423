#pragma once

#include "models/rss_item_model.h"
#include "repository/shown_guid_store.h"
#include "utils/change_notifier.h"
#include "utils/instant.h"

#include <QCoroTask>
#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace vestrel {

// The guids the notification queue has to know about: those waiting in the
// queue (with their counts), those made current, and those recorded "ignored",
// which are forgotten once the admission window has passed them by. The guids
// an earlier run displayed or recorded "ignored" are read back from their
// store once, before the first item is examined; what a killed run left
// unfinished is finished first, so that it is read back too.
class ShownGuidMemory {
public:
    // Finishes what a killed run left unfinished; entries published at or
    // before the argument are beyond the window. Never throws.
    using Recover = std::function<QCoro::Task<>(qint64 forgetUpTo)>;
    // The stored entries published after the argument.
    using Load = std::function<QCoro::Task<std::vector<ShownGuidStore::Entry>>(qint64 forgetUpTo)>;

    ShownGuidMemory(std::function<Instant()> nowUtc, Recover recover, Load load);

    ShownGuidMemory(const ShownGuidMemory&) = delete;
    ShownGuidMemory& operator=(const ShownGuidMemory&) = delete;

    // Whether the stored guids have been read back (or could not be).
    bool storedRead() const { return m_state == State::Read; }
    // Starts reading the stored guids back unless that has started, and waits
    // until it has ended; callers resume in the order they came. A store that
    // cannot be read leaves the memory to this run.
    QCoro::Task<> awaitStored();

    // The duplicate check: waiting in the queue or made current.
    bool isWaitingOrDisplayed(const QString& guid) const;
    void addWaiting(const QString& guid);
    void removeWaiting(const QString& guid);
    void addDisplayed(const QString& guid);

    // Whether an "ignored" record is still due for `item`: once per guid while
    // the admission window could offer it, so that a feed that keeps offering
    // an item dated in the future does not have it recorded at every poll.
    bool takeIgnoredRecord(const RssItemModel& item);
    // The store entry to keep with a record of `item`, or none when the item
    // is already beyond the admission window.
    std::optional<ShownGuidStore::Entry> entryFor(const RssItemModel& item) const;
    // Entries published at or before this are beyond the admission window.
    qint64 forgetUpTo() const;

private:
    enum class State { NotRead, Reading, Read };

    QCoro::Task<> readStored();

    std::function<Instant()> m_nowUtc;
    Recover m_recover;
    Load m_load;

    QSet<QString> m_displayed;
    QHash<QString, int> m_waiting;
    // With their publication instants.
    QHash<QString, Instant> m_ignored;

    State m_state = State::NotRead;
    ChangeNotifier m_read;
};

} // namespace vestrel
