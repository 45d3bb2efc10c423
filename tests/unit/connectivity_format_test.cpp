#include "utils/connectivity_format.h"

#include <gtest/gtest.h>

using namespace vestrel;

TEST(ConnectivityFormat, LineRule) {
    struct Case {
        const char* line;
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {"server_url: https://a.example:8443", "server_url", "https://a.example:8443"},
        {"server_url:https://a.example", "server_url", ""},
        {"token: two words", "token", "words"},
        {"zone: Z1 ", "zone", ""},
        {"  zone: Z2", "  zone", "Z2"},
        // Files saved with Windows line ends: one carriage return is dropped.
        {"zone: Z3\r", "zone", "Z3"},
        {"server_url: https://a.example\r", "server_url", "https://a.example"},
        {"readonly: true\r", "readonly", "true"},
        {"zone: Z4\r\r", "zone", "Z4\r"},
        {"noColonCr\r", "noColonCr", ""},
        {"noColonHere", "noColonHere", ""},
        {"key without colon", "key without colon", "colon"},
    };
    for (const Case& c : cases) {
        const auto parsed = readParamLine(QString::fromUtf8(c.line));
        ASSERT_TRUE(parsed.has_value()) << c.line;
        EXPECT_EQ(parsed->key, QString::fromUtf8(c.key)) << c.line;
        EXPECT_EQ(parsed->value, QString::fromUtf8(c.value)) << c.line;
    }
}

TEST(ConnectivityFormat, SkippedLinesAndTypedReadonly) {
    EXPECT_FALSE(readParamLine(QStringLiteral("   ")).has_value());
    EXPECT_TRUE(readParamLine(QStringLiteral("   "), true).has_value());
    EXPECT_FALSE(readParamLine(QStringLiteral("log_path: C:\\logs")).has_value());

    EXPECT_EQ(typedParamValue("readonly", "true"), ParamValue(true));
    for (const char* word : {"TRUE", "1", "yes", "true\r", ""})
        EXPECT_EQ(typedParamValue("readonly", word), ParamValue(false)) << word;
    EXPECT_EQ(typedParamValue("zone", "true"), ParamValue(QStringLiteral("true")));
}

TEST(ConnectivityFormat, WriteAndDescribeMaskToken) {
    ParamMap map;
    map.set("server_url", QString());
    map.set("zone", QStringLiteral("Z1"));
    map.set("token", QStringLiteral("SECRET"));
    map.set("readonly", false);
    EXPECT_EQ(writeParams(map), "server_url: \nzone: Z1\ntoken: SECRET\nreadonly: false\n");
    const QString described = describeParams(map);
    EXPECT_FALSE(described.contains("SECRET"));
    EXPECT_TRUE(described.contains("zone: Z1"));
}
