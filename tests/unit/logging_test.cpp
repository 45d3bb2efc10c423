#include "utils/logging/log.h"
#include "utils/logging/logging_facility.h"

#include "support/test_env.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace vestrel;

namespace {

class LoggingTest : public ::testing::Test {
protected:
    void SetUp() override { LoggingFacility::instance().clearHistory(); }
    LoggingFacility& facility = LoggingFacility::instance();
};

} // namespace

TEST_F(LoggingTest, HistoryKeepsOnlyTheNewestRecords) {
    const std::size_t capacity = LoggingFacility::kHistoryCapacity;
    for (std::size_t i = 0; i < capacity + 100; ++i)
        facility.log(LogLevel::Verbose, QStringLiteral("record %1").arg(i));

    const std::vector<LogRecord> history = facility.history();
    ASSERT_EQ(history.size(), capacity);
    EXPECT_EQ(history.front().message, QStringLiteral("record 100"));
    EXPECT_EQ(history.back().message, QStringLiteral("record %1").arg(capacity + 99));
}

TEST_F(LoggingTest, LevelsCarryTheirTitles) {
    Log::d(QStringLiteral("request"));
    Log::w(QStringLiteral("warning"), QStringLiteral("cause"));
    LogHelper::warnLog(facility, QStringLiteral("helper warning"));
    facility.handle(std::runtime_error("boom"));

    const std::vector<LogRecord> history = facility.history();
    ASSERT_EQ(history.size(), 4u);
    EXPECT_EQ(history[0].level, LogLevel::Verbose);
    EXPECT_EQ(history[0].title, QStringLiteral("REQUEST"));
    EXPECT_EQ(history[1].level, LogLevel::Warning);
    EXPECT_EQ(history[1].error, QStringLiteral("cause"));
    // The helper records exactly what Log::w would.
    EXPECT_EQ(history[2].level, LogLevel::Warning);
    EXPECT_EQ(history[2].message, QStringLiteral("helper warning"));
    EXPECT_EQ(history[2].error, QString());
    EXPECT_EQ(history[3].level, LogLevel::Error);
    EXPECT_TRUE(history[3].error.contains(QStringLiteral("boom")));
    EXPECT_EQ(LoggingFacility::title(LogLevel::Info), QStringLiteral("RESPONSE"));
}

// A long secret is masked wherever it appears; a short one anywhere would
// turn unrelated text ("STATUS CODE: 200", a zone "demo") into asterisks, so
// it is left to the code that writes the token into a record.
TEST_F(LoggingTest, LongSecretsAreMaskedAnywhereShortOnesNowhere) {
    facility.addSecret(QStringLiteral("  AB12CD34 \n")); // stored trimmed
    facility.addSecret(QStringLiteral("AB12CD34EF"));    // contains the first one
    facility.addSecret(QStringLiteral("demo"));
    facility.addSecret(QStringLiteral("0"));
    facility.addSecret(QStringLiteral("   "));

    Log::d(QStringLiteral("GET ?token=AB12CD34EF&x=1"));
    Log::w(QStringLiteral("short AB12CD34"), QStringLiteral("error with AB12CD34EF"));
    facility.handle(std::runtime_error("thrown AB12CD34"));
    const QString unrelated = QStringLiteral("GET: \n http://h/demo/config/?version=2.3.0 \n "
                                             "zone: demo STATUS CODE: 200  spaces");
    facility.log(LogLevel::Info, unrelated);

    const std::vector<LogRecord> history = facility.history();
    ASSERT_EQ(history.size(), 4u);
    for (const LogRecord& r : history) {
        EXPECT_FALSE(r.message.contains(QStringLiteral("AB12"))) << r.message.toStdString();
        EXPECT_FALSE(r.error.contains(QStringLiteral("AB12"))) << r.error.toStdString();
    }
    const QString mask = QLatin1String(LoggingFacility::kMask);
    // The longer secret is masked whole, not as the shorter one plus a tail.
    EXPECT_EQ(history[0].message, QStringLiteral("GET ?token=") + mask + QStringLiteral("&x=1"));
    EXPECT_EQ(history[1].message, QStringLiteral("short ") + mask);
    EXPECT_EQ(history[3].message, unrelated);
}

// Every token tried is registered; only the newest are kept, so the list
// stays bounded however many are tried.
TEST_F(LoggingTest, OnlyTheNewestSecretsAreKept) {
    const auto secret = [](int i) {
        return QStringLiteral("SECRET-%1").arg(i, 4, 10, QLatin1Char('0'));
    };
    const int capacity = int(LoggingFacility::kSecretCapacity);
    for (int i = 0; i <= capacity; ++i)
        facility.addSecret(secret(i));
    facility.addSecret(secret(1)); // registered again: the newest now
    facility.addSecret(secret(capacity + 1));

    const QString mask = QLatin1String(LoggingFacility::kMask);
    EXPECT_EQ(facility.mask(secret(0)), secret(0));
    EXPECT_EQ(facility.mask(secret(1)), mask);
    EXPECT_EQ(facility.mask(secret(2)), secret(2));
    EXPECT_EQ(facility.mask(secret(3)), mask);
    EXPECT_EQ(facility.mask(secret(capacity + 1)), mask);
}

TEST_F(LoggingTest, JasonPrintRecordsTheBodyWithItsStatus) {
    Log::jasonPrint(200, nlohmann::ordered_json{{"customer", "ACME"}});

    const std::vector<LogRecord> history = facility.history();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].level, LogLevel::Info);
    EXPECT_EQ(history[0].title, QStringLiteral("RESPONSE"));
    EXPECT_EQ(history[0].message,
              QStringLiteral("RESPONSE: \n {\n  \"customer\": \"ACME\"\n} \n STATUS CODE: 200"));
}

TEST_F(LoggingTest, JasonPrintWithoutBodyRecordsNothing) {
    Log::jasonPrint(204, std::nullopt);
    Log::jasonPrint(200, nlohmann::ordered_json());
    EXPECT_TRUE(facility.history().empty());
}

TEST_F(LoggingTest, JasonPrintReportsABodyItCannotEncode) {
    // A string that is not valid UTF-8 cannot be encoded as JSON text.
    EXPECT_NO_THROW(Log::jasonPrint(200, nlohmann::ordered_json{{"bad", "\xff\xfe"}}));

    EXPECT_TRUE(test::records(LogLevel::Info).empty());
    EXPECT_EQ(test::records(LogLevel::Error).size(), 1u);
}
