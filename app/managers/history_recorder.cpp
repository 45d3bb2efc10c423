/*
 * Carries out the recorder's three steps. The upload body and the encoded row go into the outbox,
 * then the row goes to history and the guid to the shown store. Finally the outbox entry is marked
 * recorded and the send starts as its own task. recover replays the last two steps for pending
 * outbox records. keepShown and loadShown swallow store failures and share one reported flag.
 */
#include "managers/history_recorder.h"

#include "network/history_uploader.h"
#include "repository/history_repository.h"
#include "utils/async.h"
#include "utils/kill_point.h"
#include "utils/logging/logging_facility.h"

#include <utility>
#include <vector>

namespace vestrel {

HistoryRecorder::HistoryRecorder(HistoryRepository& history, ShownGuidStore& shown,
                                 HistoryUploader& uploader)
    : m_history(history)
    , m_shown(shown)
    , m_uploader(uploader) {}

// An action other than "displayed" counts as Ignored, a missing guid becomes "", and a missing
// pubDate gives published 0, which recover skips whenever forgetUpTo is 0 or more.
ShownGuidStore::Entry HistoryRecorder::shownEntryOf(const RSSHistoryItemTableCompanion& row) {
    const bool displayed = row.action.value == QStringLiteral("displayed");
    return {row.rssGuid.value.value_or(QString()),
            displayed ? ShownGuidStore::Kind::Displayed : ShownGuidStore::Kind::Ignored,
            row.rssPubDate.value ? row.rssPubDate.value->secondsSinceEpoch() : 0};
}

QCoro::Task<> HistoryRecorder::keepShown(ShownGuidStore::Entry entry, qint64 forgetUpTo) {
    try {
        QCoro::Task<> keeping = m_shown.keep(std::move(entry), forgetUpTo);
        co_await std::move(keeping);
    } catch (...) {
        shownStoreFailed(std::current_exception());
    }
}

QCoro::Task<std::vector<ShownGuidStore::Entry>> HistoryRecorder::loadShown(qint64 forgetUpTo) {
    try {
        QCoro::Task<std::vector<ShownGuidStore::Entry>> load = m_shown.load(forgetUpTo);
        std::vector<ShownGuidStore::Entry> entries = co_await std::move(load);
        co_return entries;
    } catch (...) {
        shownStoreFailed(std::current_exception());
    }
    // Reached only when the load threw.
    co_return std::vector<ShownGuidStore::Entry>{};
}

void HistoryRecorder::shownStoreFailed(std::exception_ptr error) {
    // std::exchange sets the flag and returns its old value, so only the first store failure in
    // this recorder's life is logged.
    if (std::exchange(m_shownFailureReported, true))
        return;
    LoggingFacility::instance().log(
        LogLevel::Warning,
        QStringLiteral("Alerts shown are remembered for this run only: their store cannot be used"),
        errorText(error));
}

QCoro::Task<> HistoryRecorder::record(RSSHistoryItemTableCompanion row, QString url,
                                      std::optional<ShownGuidStore::Entry> shown,
                                      qint64 forgetUpTo) {
    // The body is built once, and the same bytes are both kept in the outbox and later sent.
    const QByteArray body = uploadRecordOf(row).toJsonText();
    QCoro::Task<std::optional<qint64>> keeping = m_uploader.keep(url, body, encodeHistoryRow(row));
    // kept is the outbox id, or none; with none there is nothing to mark, but the send is still
    // started with none.
    const std::optional<qint64> kept = co_await std::move(keeping);

    std::exception_ptr saveFailure;
    try {
        QCoro::Task<qint64> insert = m_history.saveHistoryItem(row);
        co_await std::move(insert);
        killPoint("history-saved");
    } catch (...) {
        // The backend gets the record whatever became of the local copy.
        saveFailure = std::current_exception();
    }
    if (shown) {
        QCoro::Task<> keepingShown = keepShown(std::move(*shown), forgetUpTo);
        co_await std::move(keepingShown);
    }
    // Marking comes after the history save and the shown store, so a kill before this point leaves
    // the record pending for recover.
    if (kept) {
        QCoro::Task<> marking = m_uploader.markRecorded(*kept);
        co_await std::move(marking);
    }
    // The upload goes on by itself: a pass that waited for it would keep the
    // next alert hidden for as long as the backend takes to answer.
    spawn(m_uploader.send(kept, std::move(url), body));
    // Rethrown last, after marking and the send, so the caller still learns of the history
    // failure.
    if (saveFailure)
        std::rethrow_exception(saveFailure);
}

// Every pending record is marked recorded, even one whose row cannot be decoded or saved.
QCoro::Task<> HistoryRecorder::recover(qint64 forgetUpTo) {
    QCoro::Task<std::vector<UploadOutbox::Pending>> listing = m_uploader.pendingRecords();
    const std::vector<UploadOutbox::Pending> pending = co_await std::move(listing);
    int written = 0;
    bool historyFailureReported = false;
    for (const UploadOutbox::Pending& record : pending) {
        try {
            const RSSHistoryItemTableCompanion row = decodeHistoryRow(record.historyRow);
            try {
                QCoro::Task<bool> saving = m_history.saveHistoryItemOnce(row);
                const bool saved = co_await std::move(saving);
                if (saved)
                    ++written;
            } catch (...) {
                // One report: a history that cannot be opened fails them all.
                if (!std::exchange(historyFailureReported, true))
                    LoggingFacility::instance().handle(std::current_exception());
            }
            const ShownGuidStore::Entry entry = shownEntryOf(row);
            // Entries published at or before forgetUpTo are not kept, matching the store's
            // deletion rule.
            if (entry.published > forgetUpTo) {
                QCoro::Task<> keepingShown = keepShown(entry, forgetUpTo);
                co_await std::move(keepingShown);
            }
        } catch (const std::exception& e) {
            // Sent as it is; its row cannot be written.
            LoggingFacility::instance().log(
                LogLevel::Warning,
                QStringLiteral("A history row kept for upload cannot be read: %1")
                    .arg(QString::fromUtf8(e.what())));
        }
        QCoro::Task<> marking = m_uploader.markRecorded(record.id);
        co_await std::move(marking);
    }
    // written counts only rows that saveHistoryItemOnce reported as newly saved, so rows an
    // earlier run already wrote add nothing.
    if (!pending.empty())
        LoggingFacility::instance().log(
            LogLevel::Info,
            QStringLiteral("%1 history record(s) an earlier run kept but did not finish; %2 row(s) "
                           "written to the history now")
                .arg(pending.size())
                .arg(written));
}

} // namespace vestrel
