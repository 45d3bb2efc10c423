/*
 * Sends history records to the backend and keeps them in an outbox until the backend takes or
 * finally refuses them. keep stores a record and marks its id in m_inFlight. send makes the first
 * attempt, clears that mark and either deletes the record or leaves it for a retry. Retries run in
 * drain: the single-shot timer starts it, and m_draining allows only one drain at a time. drain
 * sends the oldest record not in flight, and on a retryable failure it stops and restarts the
 * timer. m_failures counts failed attempts in a row, and backOff turns that count into the timer's
 * wait.
 */
#include "network/history_uploader.h"

#include "managers/connectivity_manager.h"
#include "network/api_client.h"
#include "network/network_helper.h"
#include "utils/async.h"
#include "utils/kill_point.h"
#include "utils/logging/logging_facility.h"

#include <QRandomGenerator>
#include <QUrl>

#include <algorithm>

namespace vestrel {

namespace {

// A URL a request can go to at all; a record for any other is sent once, as
// it always was, and not kept: it would fail the same way for ever.
bool usable(const QString& url) {
    const QUrl target(url);
    return target.isValid() && !target.scheme().isEmpty() && !target.host().isEmpty();
}

void warn(const QString& message) {
    LoggingFacility::instance().log(LogLevel::Warning, message);
}

} // namespace

HistoryUploader& HistoryUploader::instance() {
    // Lives as long as the process, like the other services.
    static HistoryUploader* uploader = new HistoryUploader(std::make_unique<UploadOutbox>());
    return *uploader;
}

HistoryUploader::HistoryUploader(std::unique_ptr<UploadOutbox> outbox, RetrySchedule schedule,
                                 int capacity)
    : random([] { return QRandomGenerator::global()->generateDouble(); })
    , m_outbox(std::move(outbox))
    , m_schedule(schedule)
    , m_capacity(std::max(1, capacity)) {
    m_timer.setSingleShot(true);
    // Each timeout starts one drain; a drain that is already running makes the new one return at
    // once.
    QObject::connect(&m_timer, &QTimer::timeout, [this] { spawn(drain()); });
}

HistoryUploader::~HistoryUploader() = default;

HistoryUploader::Verdict HistoryUploader::classify(const HttpOutcome& outcome) {
    if (!outcome.response)
        return Verdict::Retry;
    const int status = outcome.response->statusCode;
    if (status >= 200 && status <= 299)
        return Verdict::Accepted;
    // 408 is Request Timeout and 429 is Too Many Requests; the request may succeed later, unlike
    // other 4xx answers.
    if (status == 408 || status == 429 || (status >= 500 && status <= 599))
        return Verdict::Retry;
    return Verdict::Final;
}

std::chrono::milliseconds HistoryUploader::backOff(int failures, const RetrySchedule& schedule,
                                                   double random) {
    // The ceiling is at least `first`, so a `longest` below `first` never shortens the first wait;
    // a negative `first` counts as 0 and then never grows.
    const double longest = double(
        std::max<std::chrono::milliseconds::rep>(schedule.longest.count(), schedule.first.count()));
    double wait = double(std::max<std::chrono::milliseconds::rep>(schedule.first.count(), 0));
    // For example, first 30000 ms with failures 3 doubles twice to 120000; jitter 0.25 and random
    // 0.5 then multiply it by 0.875, giving 105000 ms.
    for (int i = 1; i < failures && wait < longest; ++i)
        wait *= 2;
    wait = std::min(wait, longest);
    const double jitter = std::clamp(schedule.jitter, 0.0, 1.0);
    wait *= 1.0 - jitter * std::clamp(random, 0.0, 1.0);
    return std::chrono::milliseconds(std::chrono::milliseconds::rep(wait));
}

QCoro::Task<> HistoryUploader::upload(QString url, QByteArray body) {
    QCoro::Task<std::optional<qint64>> keeping = keep(url, body);
    const std::optional<qint64> kept = co_await std::move(keeping);
    QCoro::Task<> sending = send(kept, std::move(url), std::move(body));
    co_await std::move(sending);
}

QCoro::Task<std::optional<qint64>> HistoryUploader::keep(QString url, QByteArray body,
                                                         QByteArray historyRow) {
    // An unusable URL gets no id, so send still tries it once but nothing is kept.
    if (!usable(url))
        co_return std::nullopt;
    try {
        QCoro::Task<UploadOutbox::Added> add =
            m_outbox->add(url, body, m_capacity, std::move(historyRow));
        const UploadOutbox::Added added = co_await std::move(add);
        if (!added.dropped.isEmpty())
            warn(QStringLiteral("Upload outbox full (%1 records): the oldest dropped unsent: %2")
                     .arg(m_capacity)
                     .arg(added.dropped.join(QStringLiteral(", "))));
        // Its first attempt is send()'s, not a retry's.
        m_inFlight.insert(added.id);
        co_return added.id;
    } catch (const std::exception& e) {
        reportOutboxFailure(e);
    }
    co_return std::nullopt;
}

QCoro::Task<> HistoryUploader::send(std::optional<qint64> kept, QString url, QByteArray body) {
    const Verdict verdict = co_await attempt(url, body);
    if (!kept)
        co_return;
    m_inFlight.remove(*kept);

    if (verdict == Verdict::Retry) {
        // When a drain or wait is already pending, the record waits for it. Otherwise m_failures
        // is raised to at least 1 so the wait is the schedule's first step.
        if (!retryPending()) {
            m_failures = std::max(m_failures, 1);
            scheduleRetry();
        }
        co_return;
    }
    try {
        // A Final record is deleted too, since the backend will never take it.
        co_await m_outbox->remove(*kept);
    } catch (const std::exception& e) {
        reportOutboxFailure(e);
    }
    // The backend is back: what waits for it goes now rather than at the
    // end of the wait.
    if (verdict == Verdict::Accepted && m_timer.isActive()) {
        m_timer.stop();
        m_failures = 0;
        spawn(drain());
    }
}

QCoro::Task<> HistoryUploader::markRecorded(qint64 id) {
    try {
        QCoro::Task<> marking = m_outbox->markRecorded(id);
        co_await std::move(marking);
    } catch (const std::exception& e) {
        reportOutboxFailure(e);
    }
}

QCoro::Task<std::vector<UploadOutbox::Pending>> HistoryUploader::pendingRecords() {
    try {
        QCoro::Task<std::vector<UploadOutbox::Pending>> listing = m_outbox->pending();
        co_return co_await std::move(listing);
    } catch (const std::exception& e) {
        reportOutboxFailure(e);
    }
    co_return {};
}

QCoro::Task<> HistoryUploader::resumeStored() {
    try {
        QCoro::Task<int> count = m_outbox->count();
        const int waiting = co_await std::move(count);
        // A wait is started only if none is pending, so a drain already running is not overlapped.
        if (waiting > 0 && !retryPending()) {
            scheduleRetry();
            LoggingFacility::instance().log(
                LogLevel::Info,
                QStringLiteral("%1 history upload(s) kept from an earlier run; sent again in %2 s")
                    .arg(waiting)
                    .arg(double(m_timer.remainingTime()) / 1000.0, 0, 'f', 1));
        }
    } catch (const std::exception& e) {
        reportOutboxFailure(e);
    }
}

QCoro::Task<HistoryUploader::Verdict> HistoryUploader::attempt(const QString& url,
                                                               const QByteArray& body) {
    const HeaderMap headers = NetworkHelper::getHeaders(ConnectivityManager::instance().token());
    QCoro::Task<HttpOutcome> post = ApiClient::instance().postForOutcome(body, headers, url);
    const HttpOutcome outcome = co_await std::move(post);
    const Verdict verdict = classify(outcome);
    // Taken by the backend, still kept in the outbox.
    if (verdict == Verdict::Accepted)
        killPoint("upload-taken");
    if (verdict == Verdict::Final)
        warn(QStringLiteral("History upload %1 refused with status %2; it is not sent again")
                 .arg(UploadOutbox::describe(body))
                 .arg(outcome.response->statusCode));
    co_return verdict;
}

QCoro::Task<> HistoryUploader::drain() {
    // The guard stops a second drain from sending the same oldest record in parallel.
    if (m_draining)
        co_return;
    m_draining = true;
    try {
        while (true) {
            QCoro::Task<std::optional<UploadOutbox::Entry>> next =
                m_outbox->oldest({m_inFlight.begin(), m_inFlight.end()});
            const std::optional<UploadOutbox::Entry> entry = co_await std::move(next);
            if (!entry) {
                m_failures = 0;
                break;
            }
            const Verdict verdict = co_await attempt(entry->url, entry->body);
            if (verdict == Verdict::Retry) {
                // Each failure in a row doubles the next wait in backOff.
                ++m_failures;
                // Not running any more, so that the wait can be started.
                m_draining = false;
                scheduleRetry();
                co_return;
            }
            // A failed remove throws to the catch, which ends the drain after reporting.
            co_await m_outbox->remove(entry->id);
            m_failures = 0;
            // The pause comes only after a record was taken or finally refused, never before the
            // first send.
            if (m_schedule.between.count() > 0)
                co_await delay(m_schedule.between);
        }
    } catch (const std::exception& e) {
        reportOutboxFailure(e);
    }
    m_draining = false;
}

void HistoryUploader::scheduleRetry() {
    // Without a random source the jitter factor is 0, so the wait is never shortened.
    m_timer.start(backOff(std::max(m_failures, 1), m_schedule, random ? random() : 0.0));
}

void HistoryUploader::reportOutboxFailure(const std::exception& error) {
    // One report: an outbox that cannot be opened fails every record alike.
    if (m_outboxFailureReported)
        return;
    // Only the first outbox failure is logged for the life of this uploader; later ones are
    // silent.
    m_outboxFailureReported = true;
    LoggingFacility::instance().log(
        LogLevel::Error,
        QStringLiteral("Upload outbox cannot be used (%1); history uploads are sent once and not "
                       "kept for another attempt")
            .arg(QString::fromUtf8(error.what())));
}

} // namespace vestrel
