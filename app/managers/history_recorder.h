#pragma once

#include "database/tabels/rss_history_item_table.h"
#include "repository/shown_guid_store.h"

#include <QCoroTask>
#include <QString>

#include <exception>
#include <optional>
#include <vector>

namespace vestrel {

class HistoryRepository;
class HistoryUploader;

// Records an action on an alert in three files (history.db, the upload
// outbox, the store of shown guids) so that a kill at any instant leaves it
// either recorded and due for upload, or not recorded at all, never one
// without the other:
//
// 1. the upload is kept in the outbox together with the history row it
//    stands for (one synced commit: from here on the record survives);
// 2. the row is written to history.db and the guid to the store;
// 3. the outbox record stops waiting for them, and its first attempt starts.
//
// recover() does steps 2 and 3, at start, for the records a killed run left
// after step 1; a row already written is not written again.
//
// A store of shown guids that cannot be used does not stop a record; its
// first failure is reported, and the guids are then remembered for this run
// only.
class HistoryRecorder {
public:
    HistoryRecorder(HistoryRepository& history, ShownGuidStore& shown, HistoryUploader& uploader);

    // Records `row`, uploaded to `url`; `shown` is kept with it unless it is
    // none (already beyond the admission window). Entries published at or
    // before `forgetUpTo` are deleted from the store. Completes when the
    // upload has started; throws the history's failure, if any, after that.
    QCoro::Task<> record(RSSHistoryItemTableCompanion row, QString url,
                         std::optional<ShownGuidStore::Entry> shown, qint64 forgetUpTo);

    // Finishes the records an earlier run kept but did not write. Never throws.
    QCoro::Task<> recover(qint64 forgetUpTo);

    // The entries of the store of shown guids published after `forgetUpTo`
    // (the others are deleted); none when the store cannot be read. Never
    // throws.
    QCoro::Task<std::vector<ShownGuidStore::Entry>> loadShown(qint64 forgetUpTo);

    // The entry of the store of shown guids for a recorded row.
    static ShownGuidStore::Entry shownEntryOf(const RSSHistoryItemTableCompanion& row);

private:
    QCoro::Task<> keepShown(ShownGuidStore::Entry entry, qint64 forgetUpTo);
    // Reports the first failure of the store of shown guids.
    void shownStoreFailed(std::exception_ptr error);

    HistoryRepository& m_history;
    ShownGuidStore& m_shown;
    HistoryUploader& m_uploader;
    bool m_shownFailureReported = false;
};

} // namespace vestrel
