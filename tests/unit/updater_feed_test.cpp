#include "test_env.h"
#include "update_signing.h"
#include "updates/appcast.h"
#include "updates/package_check.h"
#include "updates/update_schedule.h"
#include "updates/version_compare.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>

using namespace vestrel;
using namespace std::chrono;

TEST(UpdaterVersions, ComparesPartByPartAsNumbers) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    const Case cases[] = {
        {"2.3.1", "2.3.1", 0},
        {"2.3.2", "2.3.1", 1},
        {"2.10.0", "2.9.9", 1},
        {"2.3", "2.3.0", 0},
        {"2.3.0.1", "2.3", 1},
        {"10", "9", 1},
        {"02.3", "2.3", 0},
        {"2.4.0-beta", "2.4.0", -1},
        {"2.4.0-rc1", "2.4.0-beta", 1},
        {"3", "2.99.99", 1},
        {"", "0", 0},
        {"100000000000000000001", "99", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(compareVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.expected);
        EXPECT_EQ(compareVersions(QString::fromLatin1(c.b), QString::fromLatin1(c.a)), -c.expected);
    }
}

namespace {

QByteArray feed(const QByteArray& items) {
    return R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://example.test/sparkle-ns">
  <channel><title>Updates</title>)" +
           items + "</channel></rss>";
}

} // namespace

TEST(UpdaterAppcast, ReadsItemsAndResolvesPackageAddresses) {
    const QByteArray body = feed(R"(
    <item>
      <title>Version 2.4.0</title>
      <description><![CDATA[<h2>New</h2><p>Faster <img src="http://x.test/a.png"></p>]]></description>
      <enclosure url="packages/vestrel-2.4.0.tar.gz" length="1234" type="application/octet-stream"
                 sparkle:version="2.4.0" sparkle:shortVersionString="2.4"
                 sparkle:edSignature="AAECAw==" />
    </item>
    <item>
      <title>Element form</title>
      <sparkle:version>2.5.0</sparkle:version>
      <enclosure url="https://cdn.test/p.tgz" length="x" sparkle:edSignature="not base64!" />
    </item>
    <item><title>No package</title><enclosure sparkle:version="9.0" /></item>
    <item><title>No version</title><enclosure url="a.tgz" /></item>)");
    const auto items =
        parseAppcast(body, QUrl(QStringLiteral("https://u.test/app_update/appcast.xml")));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].version, QStringLiteral("2.4.0"));
    EXPECT_EQ(items[0].displayVersion, QStringLiteral("2.4"));
    EXPECT_EQ(items[0].packageUrl,
              QUrl(QStringLiteral("https://u.test/app_update/packages/vestrel-2.4.0.tar.gz")));
    EXPECT_EQ(items[0].packageLength, 1234);
    EXPECT_EQ(items[0].signature, QByteArray::fromHex("00010203"));
    EXPECT_TRUE(items[0].releaseNotes.startsWith(QStringLiteral("<h2>New</h2>")));
    EXPECT_EQ(items[1].version, QStringLiteral("2.5.0"));
    EXPECT_EQ(items[1].displayVersion, QStringLiteral("2.5.0"));
    EXPECT_EQ(items[1].packageUrl, QUrl(QStringLiteral("https://cdn.test/p.tgz")));
    EXPECT_EQ(items[1].packageLength, -1);
    EXPECT_TRUE(items[1].signature.isEmpty());
}

TEST(UpdaterAppcast, RefusesWhatIsNotAnRssFeed) {
    const QUrl url(QStringLiteral("https://u.test/app_update/appcast.xml"));
    for (const QByteArray& body : {QByteArray("not xml <"), QByteArray("<feed><entry/></feed>"),
                                   QByteArray(), feed(QByteArray(kMaxAppcastBytes, ' '))}) {
        SCOPED_TRACE(body.left(60).toStdString());
        EXPECT_THROW(parseAppcast(body, url), AppcastError);
    }
    EXPECT_TRUE(parseAppcast(feed(""), url).empty());
}

TEST(UpdaterAppcast, OffersTheNewestNewerVersionThatIsNotSkipped) {
    const auto item = [](const char* version) {
        AppcastItem out;
        out.version = QString::fromLatin1(version);
        return out;
    };
    const std::vector<AppcastItem> items = {item("2.3.0"), item("2.10.0"), item("2.4.0"),
                                            item("2.3.1")};
    struct Case {
        const char* current;
        const char* skipped;
        const char* expected; // nullptr: nothing offered
    };
    const Case cases[] = {
        {"2.3.1", "", "2.10.0"}, {"2.3.1", "2.10", "2.4.0"},   {"2.10.0", "", nullptr},
        {"3.0", "", nullptr},    {"2.4.0", "2.10.0", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.current) + " skipping " + c.skipped);
        const auto offer =
            newestOffer(items, QString::fromLatin1(c.current), QString::fromLatin1(c.skipped));
        if (!c.expected) {
            EXPECT_FALSE(offer.has_value());
            continue;
        }
        ASSERT_TRUE(offer.has_value());
        EXPECT_EQ(offer->version, QString::fromLatin1(c.expected));
    }
}

TEST(UpdaterSchedule, ParsesIsoDateTimes) {
    // Local text round-trips with its microseconds; zoned text names one moment.
    const Instant local =
        Instant::fromQDateTime(QDateTime(QDate(2025, 3, 4), QTime(9, 15, 2, 123), Qt::LocalTime));
    struct Case {
        const char* text;
        std::optional<Instant> expected;
    };
    const Instant utc{sys_days{2025y / March / 4} + 9h + 15min + 2s, true};
    const Case cases[] = {
        {"2025-03-04T09:15:02.123456", Instant{local.time + 456us, false}},
        {"2025-03-04 09:15:02.123", local},
        {"2025-03-04T09:15:02.1234567", Instant{local.time + 456us, false}},
        {"2025-03-04T09:15:02Z", utc},
        {"2025-03-04T11:15:02+02:00", utc},
        {"2025-03-04T04:15:02-0500", utc},
        {"2025-03-04T09:15:02.5Z", Instant{utc.time + 500ms, true}},
        {"2025-03-04", Instant::fromQDateTime(QDateTime(QDate(2025, 3, 4), QTime(0, 0)))},
        {"", std::nullopt},
        {"yesterday", std::nullopt},
        {"2025-02-30T00:00:00", std::nullopt},
        {"2025-03-04T24:00:00", std::nullopt},
        {"2025-03-04T09:15:02+25:00", std::nullopt},
        {"2025-03-04T09:15:02\r", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parseIso8601(QString::fromLatin1(c.text));
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (parsed) {
            EXPECT_TRUE(parsed->isAtSameMomentAs(*c.expected));
        }
    }
    // What the manager writes, it reads back to the microsecond.
    const Instant now = Instant::nowLocal();
    EXPECT_EQ(parseIso8601(now.toIso8601()), now);
}

TEST(UpdaterSchedule, CountsWholeDaysTowardZero) {
    const Instant now{sys_days{2025y / March / 14} + 12h, false};
    struct Case {
        microseconds ago;
        qint64 days;
    };
    const Case cases[] = {
        {days(10), 10},        {days(10) - 1us, 9}, {days(9) + 23h, 9},    {0us, 0},
        {-(days(1) - 1us), 0}, {-days(1), -1},      {-(days(3) + 1h), -3}, {days(400), 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ago.count());
        EXPECT_EQ(wholeDaysBetween(Instant{now.time - c.ago, false}, now), c.days);
    }
}

TEST(UpdaterPackageCheck, AcceptsOnlyTheSignedPackageOfTheDeclaredLength) {
    const test::UpdateKeys keys;
    const test::UpdateKeys otherKeys;
    const QByteArray package("the package bytes\n");
    const QByteArray signature = keys.sign(package);
    ASSERT_EQ(signature.size(), 64);
    QByteArray altered = package;
    altered[0] = 'T';
    QByteArray badSignature = signature;
    badSignature[10] = static_cast<char>(badSignature[10] ^ 1);
    struct Case {
        const char* name;
        QByteArray content;
        qint64 length;
        QByteArray signature;
        QByteArray key;
        const char* problem; // part of the reason; nullptr: accepted
    };
    const Case cases[] = {
        {"good", package, package.size(), signature, keys.publicKeyPem(), nullptr},
        {"length longer", package, package.size() + 1, signature, keys.publicKeyPem(),
         "bytes long"},
        {"length shorter", package, package.size() - 1, signature, keys.publicKeyPem(),
         "bytes long"},
        {"length missing", package, -1, signature, keys.publicKeyPem(), "how large"},
        {"altered content", altered, package.size(), signature, keys.publicKeyPem(),
         "signature does not match"},
        {"altered signature", package, package.size(), badSignature, keys.publicKeyPem(),
         "signature does not match"},
        {"signature cut", package, package.size(), signature.left(63), keys.publicKeyPem(),
         "signature does not match"},
        {"other key", package, package.size(), signature, otherKeys.publicKeyPem(),
         "signature does not match"},
        {"unsigned", package, package.size(), QByteArray(), keys.publicKeyPem(), "not signed"},
        {"no key", package, package.size(), signature, QByteArray(), "no usable key"},
        {"not an Ed25519 key", package, package.size(), signature,
         "-----BEGIN PUBLIC KEY-----\nMFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE\n-----END PUBLIC "
         "KEY-----\n",
         "no usable key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QBuffer package;
        package.setData(c.content);
        const auto problem = packageProblem(package, c.length, c.signature, c.key);
        if (!c.problem) {
            EXPECT_FALSE(problem.has_value()) << problem->toStdString();
            continue;
        }
        ASSERT_TRUE(problem.has_value());
        EXPECT_TRUE(problem->contains(QString::fromLatin1(c.problem))) << problem->toStdString();
    }
}

namespace {

// What a package's reading looked like: the largest piece asked for, the
// bytes given and the thread that read them. Optionally the first read waits
// for `gate` (up to five seconds), and says whether it opened in time.
struct ReadRecord {
    std::atomic<qint64> largestRead{0};
    std::atomic<qint64> bytesGiven{0};
    std::atomic<QThread*> thread{nullptr};
    QSemaphore* gate = nullptr;
    std::atomic<bool> gateOpened{false};
};

// The package file, read through QFile as the updater reads it, recorded.
class RecordingFile : public QFile {
public:
    RecordingFile(const QString& path, std::shared_ptr<ReadRecord> record)
        : QFile(path)
        , m_record(std::move(record)) {}

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        if (m_record->gate && !m_record->thread)
            m_record->gateOpened = m_record->gate->tryAcquire(1, 5000);
        m_record->thread = QThread::currentThread();
        m_record->largestRead = std::max(m_record->largestRead.load(), maxSize);
        const qint64 got = QFile::readData(data, maxSize);
        if (got > 0)
            m_record->bytesGiven += got;
        return got;
    }

private:
    std::shared_ptr<ReadRecord> m_record;
};

// A signed package of a few chunks and a bit, in a file.
struct SignedPackage {
    test::UpdateKeys keys;
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("package.bin"));
    QByteArray content;
    QByteArray signature;

    SignedPackage() {
        content.resize(16 * kPackageReadChunk + 17);
        QRandomGenerator random(7);
        std::generate(content.begin(), content.end(),
                      [&random] { return static_cast<char>(random.generate()); });
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            throw std::runtime_error("cannot write the package");
        signature = keys.sign(content);
    }
};

} // namespace

// The package is read back through its device in pieces no larger than the
// chunk, and all of it: never mapped, never read whole.
TEST(UpdaterPackageCheck, ReadsThePackageInBoundedPieces) {
    const SignedPackage package;
    auto record = std::make_shared<ReadRecord>();
    RecordingFile file(package.path, record);
    const auto problem = packageProblem(file, package.content.size(), package.signature,
                                        package.keys.publicKeyPem());
    EXPECT_FALSE(problem.has_value()) << problem->toStdString();
    EXPECT_EQ(record->bytesGiven, package.content.size());
    EXPECT_GT(record->largestRead, 0);
    EXPECT_LE(record->largestRead, kPackageReadChunk);
}

// The check runs on another thread while the event loop of the caller turns:
// the first read waits for a timer of this thread to open the gate.
TEST(UpdaterPackageCheck, ChecksOnAnotherThreadWhileTheCallerTurns) {
    const SignedPackage package;
    QSemaphore gate;
    auto record = std::make_shared<ReadRecord>();
    record->gate = &gate;
    QCoro::Task<std::optional<QString>> checking = checkPackageInBackground(
        [path = package.path, record] { return std::make_unique<RecordingFile>(path, record); },
        package.content.size(), package.signature, package.keys.publicKeyPem());
    QTimer::singleShot(0, [&gate] { gate.release(); });
    const std::optional<QString> problem = test::run(std::move(checking));
    EXPECT_FALSE(problem.has_value()) << problem->toStdString();
    EXPECT_TRUE(record->gateOpened) << "the check held up the thread that started it";
    EXPECT_NE(record->thread, QThread::currentThread());
    EXPECT_EQ(record->bytesGiven, package.content.size());
}
