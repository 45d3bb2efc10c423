#include "utils/arg_parser.h"

#include "support/test_env.h"

#include <gtest/gtest.h>

using namespace vestrel;

namespace {

ParamMap params(const QString& serverUrl, const QString& zone, const QString& token,
                bool readonly) {
    ParamMap map;
    map.set(QStringLiteral("server_url"), serverUrl);
    map.set(QStringLiteral("zone"), zone);
    map.set(QStringLiteral("token"), token);
    map.set(QStringLiteral("readonly"), readonly);
    return map;
}

std::string show(const ParamMap& map) {
    return writeParams(map).toStdString();
}

} // namespace

TEST(ArgParser, ParsesLongOptions) {
    struct Case {
        QStringList args;
        ParamMap expected;
    };
    const Case cases[] = {
        {{"--zone", "Z1"}, params("", "Z1", "", false)},
        {{"--zone=Z1"}, params("", "Z1", "", false)},
        {{"--server_url", "https://a.example:8443", "--token", "T", "--readonly"},
         params("https://a.example:8443", "", "T", true)},
        {{"--token=a=b"}, params("", "", "a=b", false)},
        {{"--server_url="}, params("", "", "", false)},
        {{"--zone", "A", "--zone", "B"}, params("", "B", "", false)},
        {{"--no-readonly"}, params("", "", "", false)},
        {{"--readonly", "--no-readonly"}, params("", "", "", false)},
        {{"--no-readonly", "--readonly"}, params("", "", "", true)},
        {{"word", "--zone", "Z2", "other"}, params("", "Z2", "", false)},
        {{"plain", "words"}, params("", "", "", false)},
        {{"--help", "--zone", "Z3"}, params("", "Z3", "", false)},
    };
    for (const Case& c : cases) {
        LoggingFacility::instance().clearHistory();
        const ParamMap map = test::run(parseArgs(c.args));
        const std::string label = c.args.join(' ').toStdString();
        // Equality includes the order of the entries.
        EXPECT_EQ(map, c.expected) << label << "\n got:\n" << show(map);
        EXPECT_TRUE(test::records(LogLevel::Error).empty()) << label;
        EXPECT_EQ(test::recordsContaining(QStringLiteral("Parsed args: ")).size(), 1u) << label;
    }
}

TEST(ArgParser, ParseErrorIsReportedAndYieldsAnEmptyMap) {
    const QStringList cases[] = {
        {"--port", "5"}, {"--zone", "Z1", "--port=5"}, {"--zone"}, {"--readonly=yes"}, {"-z", "Z1"},
    };
    for (const QStringList& args : cases) {
        LoggingFacility::instance().clearHistory();
        const ParamMap map = test::run(parseArgs(args));
        const std::string label = args.join(' ').toStdString();
        EXPECT_TRUE(map.empty()) << label << "\n got:\n" << show(map);
        EXPECT_EQ(test::records(LogLevel::Error).size(), 1u) << label;
        EXPECT_TRUE(test::recordsContaining(QStringLiteral("Parsed args: ")).empty()) << label;
    }
}

TEST(ArgParser, TokenIsMaskedInTheParsedArgsRecord) {
    LoggingFacility::instance().clearHistory();
    const ParamMap map =
        test::run(parseArgs({"--zone", "Z1", "--token", "S3CR3T-T0K3N", "--readonly"}));
    EXPECT_EQ(map, params("", "Z1", "S3CR3T-T0K3N", true));

    const auto parsed = test::recordsContaining(QStringLiteral("Parsed args: "));
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed[0].level, LogLevel::Verbose);
    EXPECT_TRUE(parsed[0].message.contains(QStringLiteral("zone: Z1")));
    EXPECT_TRUE(test::recordsContaining(QStringLiteral("S3CR3T")).empty());
}

TEST(ArgParser, ArgumentsCountAsRecognisedOnlyWithAValueBesidesReadonly) {
    struct Case {
        ParamMap map;
        bool recognised;
    };
    const Case cases[] = {
        {ParamMap(), false},
        {params("", "", "", true), false},
        {params("  ", "\t", " ", false), false},
        {params("", "Z1", "", false), true},
        {params("", "", "T", false), true},
        {params("https://a.example", "", "", true), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(argumentsRecognised(c.map), c.recognised) << show(c.map);
}

// The value of a token option is masked in the argument list, however short;
// everything else, even text equal to the token, stays readable.
TEST(ArgParser, DescribedArgumentsMaskOnlyTokenValues) {
    struct Case {
        QStringList args;
        QString shown;
    };
    const Case cases[] = {
        {{"--zone", "demo", "--token", "demo"}, "[--zone, demo, --token, ********]"},
        {{"--token=0", "--port", "200"}, "[--token=********, --port, 200]"},
        {{"-token", "T", "token", "U"}, "[-token, ********, token, ********]"},
        {{"--token", "--zone", "Z"}, "[--token, ********, Z]"},
        {{"--token="}, "[--token=]"},
        {{"--token", " "}, "[--token,  ]"},
        {{"--token"}, "[--token]"},
        {{"--tokens", "x", "--my-token=y"}, "[--tokens, x, --my-token=y]"},
        {{}, "[]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(describeArgs(c.args), c.shown) << c.args.join(' ').toStdString();
}

// A value with a line break would become lines of server.txt of its own (a
// token or the read-only flag planted through --zone): such arguments are
// refused, named by their option, never by their value.
TEST(ArgParser, ControlCharactersInAnArgumentAreRefused) {
    struct Case {
        QStringList args;
        const char* problem; // nullptr: taken
    };
    const Case cases[] = {
        {{"--zone", "demo"}, nullptr},
        {{"--server_url=https://a.example/x?y=1", "--token", "T 0K"}, nullptr},
        {{"--zone", "café-Zone"}, nullptr},
        {{"--zone", "demo\nreadonly: true\ntoken: INJECTED"}, "the value of --zone"},
        {{"--zone=demo\ntoken: X"}, "the value of --zone"},
        {{"--zone", "Z1", "--token", "SECRET\r"}, "the value of --token"},
        {{"---server_url", "https://a\t.example"}, "the value of --server_url"},
        {{"--readonly", "x\x7fy"}, "the value of --readonly"},
        {{"plain\nvalue"}, "launch argument 1"},
        {{"--zone\n", "Z1"}, "launch argument 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char('|')).toStdString());
        const std::optional<QString> problem = argumentsProblem(c.args);
        if (!c.problem) {
            EXPECT_FALSE(problem.has_value()) << problem->toStdString();
            continue;
        }
        ASSERT_TRUE(problem.has_value());
        EXPECT_TRUE(problem->startsWith(QString::fromUtf8(c.problem))) << problem->toStdString();
        EXPECT_TRUE(problem->endsWith(QStringLiteral("nothing was changed")));
        EXPECT_FALSE(problem->contains(QStringLiteral("INJECTED")) ||
                     problem->contains(QStringLiteral("SECRET")));
    }
}
