#include "managers/shown_guid_memory.h"

#include "managers/alert_age.h"
#include "utils/async.h"
#include "utils/logging/logging_facility.h"

#include <QCoroSignal>

#include <chrono>
#include <exception>
#include <utility>

namespace vestrel {

ShownGuidMemory::ShownGuidMemory(std::function<Instant()> nowUtc, Recover recover, Load load)
    : m_nowUtc(std::move(nowUtc))
    , m_recover(std::move(recover))
    , m_load(std::move(load)) {}

QCoro::Task<> ShownGuidMemory::awaitStored() {
    if (m_state == State::NotRead) {
        m_state = State::Reading;
        spawn(readStored());
    }
    // Callers wait in the order they came and resume in that order.
    if (m_state == State::Reading)
        co_await qCoro(&m_read, &ChangeNotifier::changed);
}

QCoro::Task<> ShownGuidMemory::readStored() {
    // Records a killed run kept for upload but did not finish go to the
    // history and the store first, so that they are read back below.
    QCoro::Task<> recovery = m_recover(forgetUpTo());
    co_await std::move(recovery);
    try {
        QCoro::Task<std::vector<ShownGuidStore::Entry>> load = m_load(forgetUpTo());
        const std::vector<ShownGuidStore::Entry> entries = co_await std::move(load);
        for (const ShownGuidStore::Entry& entry : entries) {
            if (entry.kind == ShownGuidStore::Kind::Displayed)
                m_displayed.insert(entry.guid);
            else
                m_ignored.insert(
                    entry.guid,
                    Instant{Instant::TimePoint{std::chrono::seconds{entry.published}}, true});
        }
    } catch (...) {
        // Without the store the queue still works, remembering for this run only.
        LoggingFacility::instance().handle(std::current_exception());
    }
    m_state = State::Read;
    m_read.notifyListeners();
}

bool ShownGuidMemory::isWaitingOrDisplayed(const QString& guid) const {
    return m_displayed.contains(guid) || m_waiting.contains(guid);
}

void ShownGuidMemory::addWaiting(const QString& guid) {
    ++m_waiting[guid];
}

void ShownGuidMemory::removeWaiting(const QString& guid) {
    const auto waiting = m_waiting.find(guid);
    if (waiting != m_waiting.end() && --*waiting <= 0)
        m_waiting.erase(waiting);
}

void ShownGuidMemory::addDisplayed(const QString& guid) {
    m_displayed.insert(guid);
}

bool ShownGuidMemory::takeIgnoredRecord(const RssItemModel& item) {
    if (m_ignored.contains(item.guid))
        return false;
    // A guid matters here only while the feed could offer it again: beyond the
    // admission window it is refused before it reaches the queue.
    const Instant now = m_nowUtc().toUtc();
    for (auto it = m_ignored.begin(); it != m_ignored.end();) {
        if (alert_age::minutesBetween(now, *it) > alert_age::kMaxMinutes)
            it = m_ignored.erase(it);
        else
            ++it;
    }
    m_ignored.insert(item.guid, item.pubDate);
    return true;
}

qint64 ShownGuidMemory::forgetUpTo() const {
    return alert_age::beyondWindowUpTo(m_nowUtc());
}

std::optional<ShownGuidStore::Entry> ShownGuidMemory::entryFor(const RssItemModel& item) const {
    const qint64 published = alert_age::fieldsAsUtcSeconds(item.pubDate);
    // A head that waited too long is already beyond the window.
    if (published <= forgetUpTo())
        return std::nullopt;
    // An item made current is never shown again, even when it is recorded
    // "ignored" because it could not be presented.
    const ShownGuidStore::Kind kind = m_displayed.contains(item.guid)
                                          ? ShownGuidStore::Kind::Displayed
                                          : ShownGuidStore::Kind::Ignored;
    return ShownGuidStore::Entry{item.guid, kind, published};
}

} // namespace vestrel
