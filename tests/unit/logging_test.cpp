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

TEST_F(LoggingTest, SecretsNeverReachARecord) {
    facility.addSecret(QStringLiteral("  AB12 \n")); // stored trimmed
    facility.addSecret(QStringLiteral("AB12CD34"));  // contains the first one
    facility.addSecret(QStringLiteral("   "));       // nothing to mask

    Log::d(QStringLiteral("GET ?token=AB12CD34&x=1"));
    Log::w(QStringLiteral("short AB12"), QStringLiteral("error with AB12CD34"));
    facility.handle(std::runtime_error("thrown AB12CD34"));
    facility.log(LogLevel::Info, QStringLiteral("spaces   stay"));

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
    EXPECT_EQ(history[3].message, QStringLiteral("spaces   stay"));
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
