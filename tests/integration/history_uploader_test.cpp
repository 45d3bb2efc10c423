// History uploads the backend could not take are kept in the outbox and sent
// again: against the demo backend, with real outbox files.
#include "backend_fixture.h"
#include "history_test_support.h"
#include "wait.h"

#include "network/history_uploader.h"
#include "network/rss_feed_service.h"
#include "repository/upload_outbox.h"
#include "utils/async.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace vestrel;
using namespace vestrel::test;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

QByteArray record(const std::string& guid, const std::string& action = "displayed",
                  const std::string& device = "U1") {
    return QByteArray::fromStdString(
        json{{"rss_guid", guid}, {"action", action}, {"desktop_uuid", device}}.dump());
}

std::vector<std::string> uploadedGuids(const BackendFixture& f) {
    std::vector<std::string> guids;
    for (const json& upload : f.history())
        guids.push_back(json::parse(upload["body"].get<std::string>())["rss_guid"]);
    return guids;
}

std::vector<std::string> keptGuids(UploadOutbox& outbox) {
    std::vector<std::string> guids;
    for (const UploadOutbox::Entry& entry : run(outbox.entries()))
        guids.push_back(json::parse(entry.body.toStdString())["rss_guid"]);
    return guids;
}

// Short waits, no jitter.
RetrySchedule quick() {
    return {std::chrono::milliseconds(100), std::chrono::milliseconds(400), 0.0,
            std::chrono::milliseconds(0)};
}

struct UploadSetup {
    UploadSetup() {
        f.connect();
        url = RssFeedService::historyUrl(f.backend.baseUrl(), f.backend.zone(),
                                         QStringLiteral("U1"), QStringLiteral("alice"));
    }
    std::unique_ptr<HistoryUploader> uploader(RetrySchedule schedule = quick()) const {
        return std::make_unique<HistoryUploader>(std::make_unique<UploadOutbox>(path()), schedule);
    }
    QString path() const { return f.data.file(QStringLiteral("upload_outbox.db")); }
    void refuseUploads(int status = 503) const {
        f.fault({{"path_prefix", "/demo/notif-history"}, {"status", status}, {"count", -1}});
    }
    void acceptUploads() const { f.backend.send("DELETE", QStringLiteral("/_admin/fault"), {}); }

    BackendFixture f;
    QString url;
};

} // namespace

// Which answers keep a record for another attempt and which end it: taken
// (2xx) and refused for good (other 4xx, 3xx) leave nothing behind; no answer,
// 408, 429 and 5xx keep it.
TEST(HistoryUploader, AnswersThatKeepARecord) {
    UploadSetup s;
    struct Case {
        json fault; // empty: the backend's own answer
        bool kept;
    };
    const std::vector<Case> cases = {
        {{}, false},
        {{{"status", 200}}, false},
        {{{"status", 204}}, false},
        {{{"status", 400}}, false},
        {{{"status", 401}}, false},
        {{{"status", 404}}, false},
        {{{"status", 409}}, false},
        {{{"status", 413}}, false},
        {{{"status", 422}}, false},
        {{{"status", 408}}, true},
        {{{"status", 429}}, true},
        {{{"status", 500}}, true},
        {{{"status", 502}}, true},
        {{{"status", 503}}, true},
        {{{"status", 504}}, true},
        {{{"close", true}, {"count", 3}}, true},
        {{{"status", 201}, {"body", "{}"}, {"short_by", 10}}, true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.fault.dump());
        auto uploader = s.uploader({std::chrono::hours(1), std::chrono::hours(1), 0.0, 0ms});
        if (!c.fault.empty()) {
            json fault = c.fault;
            fault["path_prefix"] = "/demo/notif-history";
            if (!fault.contains("count"))
                fault["count"] = 1;
            s.f.fault(fault);
        }
        const std::string guid = QStringLiteral("g%1").arg(i).toStdString();
        run(uploader->upload(s.url, record(guid)));
        EXPECT_EQ(keptGuids(uploader->outbox()),
                  c.kept ? std::vector<std::string>{guid} : std::vector<std::string>{});
        EXPECT_EQ(uploader->retryPending(), c.kept);
        s.acceptUploads();
        uploader.reset();
        QFile::remove(s.path());
    }
}

// Records the backend could not take are sent again once it is back: oldest
// first, each with the URL and body bytes of its first attempt, each arriving
// once; the waits grow while the backend still refuses.
TEST(HistoryUploader, KeptRecordsArriveOnceInOrderWhenTheBackendIsBack) {
    UploadSetup s;
    auto uploader = s.uploader();
    s.refuseUploads();
    const std::vector<std::string> guids = {"a", "b", "c"};
    for (const std::string& guid : guids)
        run(uploader->upload(s.url, record(guid)));
    EXPECT_EQ(keptGuids(uploader->outbox()), guids);
    // A few retries while the backend still refuses.
    ASSERT_TRUE(waitUntil([&] { return s.f.requests().size() >= 6; }));
    EXPECT_TRUE(s.f.history().empty());

    s.acceptUploads();
    ASSERT_TRUE(waitUntil([&] { return s.f.history().size() == guids.size(); }));
    EXPECT_EQ(uploadedGuids(s.f), guids);
    for (std::size_t i = 0; i < guids.size(); ++i) {
        EXPECT_EQ(s.f.history()[i]["body"], record(guids[i]).toStdString());
        EXPECT_EQ(s.f.history()[i]["query"], "desktop_uuid=U1&username=alice");
    }
    ASSERT_TRUE(waitUntil([&] { return !uploader->retryPending(); }));
    EXPECT_TRUE(run(uploader->outbox().entries()).empty());
    expectQuietFor(500ms);
    EXPECT_EQ(s.f.history().size(), guids.size());
}

// While the backend refuses, retries come one at a time at growing intervals,
// not once per record.
TEST(HistoryUploader, RetriesAreSpacedAndOneAtATime) {
    UploadSetup s;
    auto uploader =
        s.uploader({std::chrono::milliseconds(200), std::chrono::milliseconds(800), 0.0, 0ms});
    s.refuseUploads();
    for (const std::string guid : {"a", "b", "c", "d"})
        run(uploader->upload(s.url, record(guid)));
    const std::size_t fresh = s.f.requests().size();
    EXPECT_EQ(fresh, 4u);
    // Waits of 200, 400, 800 and 800 ms: four retries in 2.2 s, where one
    // attempt per record would make sixteen.
    run(delay(2500ms));
    const std::size_t retries = s.f.requests().size() - fresh;
    EXPECT_GE(retries, 3u);
    EXPECT_LE(retries, 5u);
    s.acceptUploads();
    ASSERT_TRUE(waitUntil([&] { return !uploader->retryPending(); }));
    EXPECT_EQ(uploadedGuids(s.f), (std::vector<std::string>{"a", "b", "c", "d"}));
}

// What an earlier run kept is sent by the next one after the first wait; a
// new record the backend takes sends it at once, whatever the wait.
TEST(HistoryUploader, KeptRecordsSurviveARestart) {
    UploadSetup s;
    {
        auto first = s.uploader();
        s.refuseUploads();
        run(first->upload(s.url, record("before-1")));
        run(first->upload(s.url, record("before-2")));
    }
    s.acceptUploads();
    {
        auto second = s.uploader();
        run(second->resumeStored());
        EXPECT_TRUE(second->retryPending());
        ASSERT_TRUE(waitUntil([&] { return s.f.history().size() == 2; }));
        EXPECT_EQ(uploadedGuids(s.f), (std::vector<std::string>{"before-1", "before-2"}));
        ASSERT_TRUE(waitUntil([&] { return !second->retryPending(); }));
    }

    {
        auto first = s.uploader();
        s.refuseUploads();
        run(first->upload(s.url, record("kept")));
    }
    s.acceptUploads();
    auto third = s.uploader({std::chrono::hours(1), std::chrono::hours(1), 0.0, 0ms});
    run(third->resumeStored());
    EXPECT_TRUE(third->retryPending());
    run(third->upload(s.url, record("new")));
    ASSERT_TRUE(waitUntil([&] { return s.f.history().size() == 4; }));
    EXPECT_EQ(uploadedGuids(s.f),
              (std::vector<std::string>{"before-1", "before-2", "new", "kept"}));
    ASSERT_TRUE(waitUntil([&] { return !third->retryPending(); }));
}

// An outbox an earlier version kept (before records carried their history
// row) is taken over with its records, which are sent as they were.
TEST(HistoryUploader, OutboxOfTheEarlierVersionIsTakenOver) {
    UploadSetup s;
    {
        RawDb raw(s.path());
        raw.exec(QStringLiteral("CREATE TABLE upload_outbox (id INTEGER PRIMARY KEY "
                                "AUTOINCREMENT, url TEXT NOT NULL, body BLOB NOT NULL)"));
        raw.exec(QStringLiteral("INSERT INTO upload_outbox (url, body) VALUES (?, ?)"),
                 {s.url, record("from-version-1")});
        raw.exec(QStringLiteral("PRAGMA user_version = 1"));
    }
    auto uploader = s.uploader();
    run(uploader->resumeStored());
    EXPECT_TRUE(run(uploader->outbox().pending()).empty());
    ASSERT_TRUE(waitUntil([&] { return s.f.history().size() == 1; }));
    EXPECT_EQ(s.f.history()[0]["body"], record("from-version-1").toStdString());
    ASSERT_TRUE(waitUntil([&] { return !uploader->retryPending(); }));
    EXPECT_EQ(RawDb(s.path()).scalar(QStringLiteral("PRAGMA user_version")).toInt(),
              UploadOutbox::kSchemaVersion);
    EXPECT_TRUE(
        QDir(s.f.data.path()).entryList({QStringLiteral("upload_outbox.db.damaged-*")}).isEmpty());
}

// A record kept with its history row waits until the row is written: it is
// not sent as a retry before that, and goes once it is.
TEST(HistoryUploader, RecordWaitingForItsHistoryRowIsNotSent) {
    UploadSetup s;
    {
        UploadOutbox outbox(s.path());
        run(outbox.add(s.url, record("row-pending"), HistoryUploader::kDefaultCapacity,
                       QByteArrayLiteral("{\"rss_guid\":\"row-pending\"}")));
        run(outbox.add(s.url, record("plain"), HistoryUploader::kDefaultCapacity));
    }
    auto uploader = s.uploader();
    run(uploader->resumeStored());
    ASSERT_TRUE(waitUntil([&] { return s.f.history().size() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return !uploader->retryPending(); }));
    EXPECT_EQ(uploadedGuids(s.f), std::vector<std::string>{"plain"});
    const std::vector<UploadOutbox::Pending> pending = run(uploader->outbox().pending());
    ASSERT_EQ(pending.size(), 1u);

    run(uploader->markRecorded(pending[0].id));
    run(uploader->resumeStored());
    ASSERT_TRUE(waitUntil([&] { return s.f.history().size() == 2; }));
    EXPECT_EQ(uploadedGuids(s.f), (std::vector<std::string>{"plain", "row-pending"}));
}

// At most a thousand records are kept: the oldest goes, named in a warning.
TEST(HistoryUploader, OutboxKeepsTheNewestThousand) {
    UploadSetup s;
    {
        UploadOutbox outbox(s.path());
        for (int i = 0; i < HistoryUploader::kDefaultCapacity; ++i) {
            const UploadOutbox::Added added =
                run(outbox.add(s.url, record(QStringLiteral("old-%1").arg(i).toStdString()),
                               HistoryUploader::kDefaultCapacity));
            ASSERT_TRUE(added.dropped.isEmpty()) << i;
        }
    }
    auto uploader = s.uploader({std::chrono::hours(1), std::chrono::hours(1), 0.0, 0ms});
    s.refuseUploads();
    LoggingFacility::instance().clearHistory();
    run(uploader->upload(s.url, record("newest")));

    const std::vector<std::string> kept = keptGuids(uploader->outbox());
    ASSERT_EQ(kept.size(), 1000u);
    EXPECT_EQ(kept.front(), "old-1");
    EXPECT_EQ(kept.back(), "newest");
    const std::vector<LogRecord> warnings =
        recordsContaining(QStringLiteral("the oldest dropped unsent: old-0 displayed"));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, LogLevel::Warning);
}

// A damaged outbox is moved aside and a new one made; uploads go on.
TEST(HistoryUploader, DamagedOutboxIsReplaced) {
    UploadSetup s;
    s.f.data.write(QStringLiteral("upload_outbox.db"), QByteArray(4096, 'x'));
    auto uploader = s.uploader({std::chrono::hours(1), std::chrono::hours(1), 0.0, 0ms});
    s.refuseUploads();
    run(uploader->upload(s.url, record("a")));
    EXPECT_EQ(keptGuids(uploader->outbox()), std::vector<std::string>{"a"});
    EXPECT_EQ(recordsContaining(QStringLiteral("Upload outbox unusable")).size(), 1u);
}

// The demo backend keeps one record per device, item and action: a record
// sent again after its answer was lost does not appear twice.
TEST(DemoBackend, HistoryRecordsAreKeptOnce) {
    UploadSetup s;
    auto uploader = s.uploader();
    for (const QByteArray& body : {record("a"), record("a"), record("a", "ignored"),
                                   record("a", "displayed", "U2"), record("b")})
        run(uploader->upload(s.url, body));
    const json history = s.f.history();
    ASSERT_EQ(history.size(), 4u);
    EXPECT_EQ(history[1]["body"], record("a", "ignored").toStdString());
    EXPECT_EQ(history[2]["body"], record("a", "displayed", "U2").toStdString());
    EXPECT_TRUE(run(uploader->outbox().entries()).empty());
}
