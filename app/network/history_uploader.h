#pragma once

#include "network/response_status.h"
#include "repository/upload_outbox.h"

#include <QByteArray>
#include <QCoroTask>
#include <QSet>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vestrel {

// When uploads that the backend could not take are tried again.
struct RetrySchedule {
    // The wait after the first failed attempt; it doubles with every further
    // failure, up to `longest`.
    std::chrono::milliseconds first{std::chrono::seconds(30)};
    std::chrono::milliseconds longest{std::chrono::minutes(30)};
    // Each wait is shortened by up to this share of it, at random, so that
    // clients that failed together do not come back together.
    double jitter = 0.25;
    // The pause after a record was taken before the next one is sent.
    std::chrono::milliseconds between{std::chrono::milliseconds(250)};
};

// Uploads history records so that none is lost to the backend: each record
// is kept in the outbox before its first attempt and deleted once the backend
// has taken it (or refused it for good). A record the backend could not take
// (no answer, 5xx, 408, 429) stays and is sent again, oldest first and one at
// a time, after waits that grow from RetrySchedule::first to ::longest. A
// retry sends the very URL and body bytes of the first attempt, so the
// backend can tell a record it already has. The outbox keeps at most
// `capacity` records; beyond that the oldest are dropped with a warning.
//
// A new record is sent at once whatever the outbox holds; when the backend
// takes it, the outbox is sent at once as well, since the backend is back.
class HistoryUploader {
public:
    enum class Verdict {
        Accepted, // 2xx: done
        Retry,    // no answer, 5xx, 408, 429: kept and sent again
        Final,    // any other answer: the backend will never take it
    };

    static constexpr int kDefaultCapacity = 1000;

    static HistoryUploader& instance();

    explicit HistoryUploader(std::unique_ptr<UploadOutbox> outbox, RetrySchedule schedule = {},
                             int capacity = kDefaultCapacity);
    ~HistoryUploader();

    HistoryUploader(const HistoryUploader&) = delete;
    HistoryUploader& operator=(const HistoryUploader&) = delete;

    static Verdict classify(const HttpOutcome& outcome);
    // The wait before the next attempt after `failures` failed ones in a row
    // (1 or more); `random` in [0, 1) picks the jitter.
    static std::chrono::milliseconds backOff(int failures, const RetrySchedule& schedule,
                                             double random);

    // Sends one record once, after keeping it in the outbox; completes when
    // that attempt has ended. Never throws. When the outbox cannot be used,
    // the record is sent once without being kept. The same as keep() then
    // send().
    QCoro::Task<> upload(QString url, QByteArray body);
    // Keeps a record in the outbox for its first attempt, pending with
    // `historyRow` unless that is empty (UploadOutbox), and yields its id;
    // nothing when the outbox cannot be used or the URL is not one a request
    // can go to. Never throws. Every record kept here goes to send() next.
    QCoro::Task<std::optional<qint64>> keep(QString url, QByteArray body,
                                            QByteArray historyRow = {});
    // The first attempt of a record keep() yielded `kept` for; completes when
    // it has ended. Never throws.
    QCoro::Task<> send(std::optional<qint64> kept, QString url, QByteArray body);
    // UploadOutbox::markRecorded and ::pending, reporting a failure instead
    // of throwing it (pending then yields nothing).
    QCoro::Task<> markRecorded(qint64 id);
    QCoro::Task<std::vector<UploadOutbox::Pending>> pendingRecords();

    // What earlier runs left in the outbox is sent after one wait of the
    // schedule (or at once, should a new record be taken first). Never throws.
    QCoro::Task<> resumeStored();

    void setSchedule(RetrySchedule schedule) { m_schedule = schedule; }
    // Picks the jitter; tests fix it.
    std::function<double()> random;

    // Whether a retry is waiting for its time or running.
    bool retryPending() const { return m_draining || m_timer.isActive(); }
    UploadOutbox& outbox() { return *m_outbox; }

private:
    QCoro::Task<Verdict> attempt(const QString& url, const QByteArray& body);
    // Sends the outbox, oldest first, until it is empty or an attempt fails.
    QCoro::Task<> drain();
    void scheduleRetry();
    void reportOutboxFailure(const std::exception& error);

    std::unique_ptr<UploadOutbox> m_outbox;
    RetrySchedule m_schedule;
    int m_capacity;
    QTimer m_timer;
    int m_failures = 0; // failed attempts in a row
    bool m_draining = false;
    bool m_outboxFailureReported = false;
    QSet<qint64> m_inFlight; // records whose first attempt is under way
};

} // namespace vestrel
