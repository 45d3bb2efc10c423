/*
 * Tests reading the backend configuration into ConfigModel and writing it back out. The backend
 * text is parsed with ordered_json so that key order survives a dump, and it holds one unknown
 * key, a fractional interval and a channel that lacks some optional window fields. The tests check
 * the fields that are read, the exact written text, appending that text to existing bytes, and
 * round trips. They also check that the one-pass text reader fromJsonText agrees with fromJson on
 * both valid and broken documents. Further tests cover how numbers become int64, error messages
 * that name the first bad key by its path, and the rules that pick a channel's window
 * configuration by id.
 */
#include "models/config_model.h"
#include "utils/bounded_json.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

using namespace vestrel;
using Json = nlohmann::ordered_json;

namespace {

// A configuration as the backend sends it, with a key the client does not know.
const char* const kBackendText = R"({
  "zone_name": "Nord Ost",
  "zone_code": "NO1",
  "config_url": "https://alerts.example.test/api/config",
  "config_retrieval_interval": 3600,
  "timezone": "Europe/Berlin",
  "customer": {"active": true, "customer_code": "C-17", "customer_name": "Stadtwerke Süd"},
  "channels": [
    {"id": 4, "channel_name": "Wetter", "rss_url": "https://alerts.example.test/rss/4",
     "rss_pull_interval": 30,
     "notification_window_config": {
       "audio": "chime", "title": "Unwetterwarnung", "full_screen": false,
       "window_width": 480, "window_height": 320, "auto_close": true,
       "auto_close_interval": 60, "countdown": true, "can_user_close": true,
       "window_position": "bottom_right", "marquee": false,
       "dynamic_window_width": 40, "dynamic_window_height": null}},
    {"id": 9, "channel_name": "Evakuierung", "rss_url": "https://alerts.example.test/rss/9",
     "rss_pull_interval": 10.5,
     "notification_window_config": {
       "audio": null, "title": "EVAKUIERUNG", "full_screen": true,
       "auto_close": false, "auto_close_interval": 0, "countdown": false,
       "can_user_close": false, "marquee": true}}
  ],
  "hide_quit": false,
  "feature_next_year": {"anything": [1, 2]}
})";

// Parses the text again on every call, so each test edits its own copy.
Json backend() {
    return Json::parse(kBackendText);
}

// Turns pointer text such as "/channels/0/id" into a json_pointer. The tests use it to set nested
// values and, through parent_pointer and back, to erase them.
Json::json_pointer at(const std::string& pointer) {
    return Json::json_pointer(pointer);
}

} // namespace

TEST(ConfigModel, ReadsBackendConfigAndWritesItBackInKeyOrder) {
    const ConfigModel config = ConfigModel::fromJson(backend());
    EXPECT_EQ(config.zoneCode, "NO1");
    EXPECT_EQ(config.configRetrievalInterval, 3600);
    EXPECT_EQ(config.customer.customerName, QString::fromUtf8("Stadtwerke Süd"));
    ASSERT_EQ(config.channels.size(), 2u);
    // The backend sends 10.5 here. It is read as 10, and 10 is what the expected text below writes
    // back.
    EXPECT_EQ(config.channels[1].rssPullInterval, 10);
    const NotificationWindowConfigModel& silent = config.channels[1].notificationWindowConfig;
    // In channel 9, audio is an explicit null, while window_width, dynamic_window_width and
    // window_position are absent. Both cases end up as empty optionals.
    EXPECT_FALSE(silent.audio.has_value());
    EXPECT_FALSE(silent.windowWidth.has_value());
    EXPECT_FALSE(silent.dynamicWindowWidth.has_value());
    EXPECT_FALSE(silent.windowPosition.has_value());
    EXPECT_EQ(config.channels[0].notificationWindowConfig.windowPosition, "bottom_right");

    // Every key in table order, absent values as null, the unknown key dropped.
    const std::string expected =
        R"({"zone_name":"Nord Ost","zone_code":"NO1","config_url":"https://alerts.example.test/api/config",)"
        R"("config_retrieval_interval":3600,"timezone":"Europe/Berlin",)"
        R"("customer":{"active":true,"customer_code":"C-17","customer_name":"Stadtwerke Süd"},)"
        R"("channels":[{"id":4,"channel_name":"Wetter","rss_url":"https://alerts.example.test/rss/4",)"
        R"("rss_pull_interval":30,"notification_window_config":{"audio":"chime",)"
        R"("title":"Unwetterwarnung","full_screen":false,"window_width":480,"window_height":320,)"
        R"("auto_close":true,"auto_close_interval":60,"countdown":true,"can_user_close":true,)"
        R"("window_position":"bottom_right","marquee":false,"dynamic_window_width":40,)"
        R"("dynamic_window_height":null}},)"
        R"({"id":9,"channel_name":"Evakuierung","rss_url":"https://alerts.example.test/rss/9",)"
        R"("rss_pull_interval":10,"notification_window_config":{"audio":null,)"
        R"("title":"EVAKUIERUNG","full_screen":true,"window_width":null,"window_height":null,)"
        R"("auto_close":false,"auto_close_interval":0,"countdown":false,"can_user_close":false,)"
        R"("window_position":null,"marquee":true,"dynamic_window_width":null,)"
        R"("dynamic_window_height":null}}],"hide_quit":false})";
    // ordered_json dumps keys in insertion order, so this comparison pins the order toJson inserts
    // keys in, not only the set of keys.
    EXPECT_EQ(config.toJson().dump(), expected);
    // The same text when written a channel at a time, after what is there.
    QByteArray appended("prefix:");
    // appendJsonText adds to whatever the array already holds. It must produce exactly the bytes
    // of toJson().dump().
    config.appendJsonText(appended);
    EXPECT_EQ(appended.toStdString(), "prefix:" + expected);

    // Written form read back (also from text) gives an equal record.
    EXPECT_EQ(ConfigModel::fromJson(config.toJson()), config);
    // The second round trip also goes through dump and parse, so nulls and integers must survive
    // the text form. Both checks rely on ConfigModel's operator==.
    EXPECT_EQ(ConfigModel::fromJson(Json::parse(config.toJson().dump())), config);
    // Read from the text in one pass: the same record.
    EXPECT_EQ(ConfigModel::fromJsonText(kBackendText), config);
    // The raw backend text, with its unknown key and 10.5, and the normalised text both read to
    // the same record.
    EXPECT_EQ(ConfigModel::fromJsonText(expected), config);
}

// The one-pass reader of the text (channels taken out as they are read, keys
// nobody reads skipped) gives what reading the whole document gives: the same
// record or the same error, whatever the document's shape.
TEST(ConfigModel, TextReadInOnePassAsTheWholeDocument) {
    // Reduces a read to one comparable string: the written JSON on success, or "refused: " and the
    // message on ModelTypeError. Any other exception escapes and fails the test.
    const auto outcome = [](const auto& read) -> std::string {
        try {
            const ConfigModel config = read();
            return "read: " + config.toJson().dump();
        } catch (const ModelTypeError& e) {
            return std::string("refused: ") + e.what();
        }
    };
    // Applies pointer and JSON-text pairs to a fresh backend copy. Assigning through a pointer
    // creates missing keys, which is how "/customer/channels" gets added.
    const auto edit = [](std::initializer_list<std::pair<const char*, const char*>> changes) {
        Json json = backend();
        for (const auto& [pointer, value] : changes)
            json[at(pointer)] = Json::parse(value);
        return json.dump();
    };
    // kept is the compact dump. substr(1) drops its opening brace so a "channels" key can be
    // placed first, and dropping the last character lets one more "channels" key be appended at
    // the end.
    const std::string kept = backend().dump();
    const std::vector<std::string> texts = {
        kBackendText,
        // A later "channels" replaces an earlier one, in both directions.
        R"({"channels":[{"id":1}],)" + kept.substr(1),
        kept.substr(0, kept.size() - 1) + R"(,"channels":[1]})",
        kept.substr(0, kept.size() - 1) + R"(,"channels":[]})",
        // A bad channel is reported where the keys' order reaches it.
        edit({{"/channels/1", "[[1]]"}}),
        edit({{"/channels/0/id", "\"4\""}}),
        edit({{"/channels/1/id", "\"9\""}, {"/zone_name", "5"}}),
        edit({{"/channels/0", "7"}, {"/channels/1/id", "\"9\""}}),
        // "channels" elsewhere is no configuration's list.
        edit({{"/customer/channels", "[1, 2]"}}),
        edit({{"/feature_next_year", R"({"channels": [7], "zone_name": 1})"}}),
        edit({{"/channels/0/notification_window_config/channels", "[{}]"}}),
        // Not a configuration at all.
        "[]",
        R"([{"channels": []}])",
        "null",
        R"({"channels": {"0": {}}})",
    };
    for (const std::string& text : texts) {
        // Labels a failure with the first 80 characters of the document that caused it.
        SCOPED_TRACE(text.substr(0, 80));
        // The two readers must give identical strings. So for a bad document they must stop at the
        // same key with the same message, not merely both fail.
        EXPECT_EQ(outcome([&] { return ConfigModel::fromJsonText(text); }),
                  outcome([&] { return ConfigModel::fromJson(Json::parse(text)); }));
    }
    // Truncated text fails in the JSON parser itself and never reaches a ModelTypeError.
    EXPECT_THROW(ConfigModel::fromJsonText("{\"zone_name\": "), Json::parse_error);
    // A hundred nested arrays exceed the bounded reader's depth limit, so the reader throws
    // JsonTooDeep before any field is read.
    EXPECT_THROW(ConfigModel::fromJsonText(std::string(100, '[') + std::string(100, ']')),
                 JsonTooDeep);
}

TEST(ConfigModel, IntegersTruncateTowardZeroWithinRange) {
    struct Case {
        const char* number;
        std::int64_t expected;
    };
    // Fractions are cut toward zero, so -2.7 gives -2, not -3. The last double,
    // -9.2233720368547758e18, is exactly -2^63 and so lands on INT64_MIN.
    const Case cases[] = {
        {"3600.9", 3600},
        {"-2.7", -2},
        {"1e3", 1000},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"-9.2233720368547758e18", INT64_MIN},
    };
    for (const Case& c : cases) {
        Json json = backend();
        json["config_retrieval_interval"] = Json::parse(c.number);
        EXPECT_EQ(ConfigModel::fromJson(json).configRetrievalInterval, c.expected) << c.number;
    }
}

TEST(ConfigModel, EmptyChannelListIsValid) {
    Json json = backend();
    json["channels"] = Json::array();
    const ConfigModel config = ConfigModel::fromJson(json);
    EXPECT_TRUE(config.channels.empty());
    EXPECT_EQ(config.toJson()["channels"], Json::array());
}

TEST(ConfigModel, RejectsMissingOrMistypedKeysNamingThem) {
    struct Case {
        const char* pointer;
        const char* value; // JSON text; nullptr removes the key
        const char* message;
    };
    // A null for a required bool counts as the wrong type, not as missing. 9223372036854775808 is
    // INT64_MAX + 1, and 9.3e18 and 1e300 lie beyond the int64 range, so all of them are reported
    // just like strings or bools. Nested messages prefix the path, e.g.
    // "config.channels[0].notification_window_config".
    const Case cases[] = {
        {"/hide_quit", nullptr, "config: key 'hide_quit' missing"},
        {"/hide_quit", "\"true\"", "config: key 'hide_quit' has the wrong type"},
        {"/hide_quit", "1", "config: key 'hide_quit' has the wrong type"},
        {"/hide_quit", "null", "config: key 'hide_quit' has the wrong type"},
        {"/zone_code", "17", "config: key 'zone_code' has the wrong type"},
        {"/config_retrieval_interval", "true",
         "config: key 'config_retrieval_interval' has the wrong type"},
        {"/config_retrieval_interval", "\"3600\"",
         "config: key 'config_retrieval_interval' has the wrong type"},
        {"/config_retrieval_interval", "1e300",
         "config: key 'config_retrieval_interval' has the wrong type"},
        {"/config_retrieval_interval", "9223372036854775808",
         "config: key 'config_retrieval_interval' has the wrong type"},
        {"/config_retrieval_interval", "18446744073709551615",
         "config: key 'config_retrieval_interval' has the wrong type"},
        {"/config_retrieval_interval", "9.3e18",
         "config: key 'config_retrieval_interval' has the wrong type"},
        {"/customer", "[]", "config: key 'customer' has the wrong type"},
        {"/customer/active", "\"yes\"", "config.customer: key 'active' has the wrong type"},
        {"/channels", "{}", "config: key 'channels' has the wrong type"},
        {"/channels/1", "\"x\"", "config: key 'channels[1]' has the wrong type"},
        {"/channels/0/id", nullptr, "config.channels[0]: key 'id' missing"},
        {"/channels/1/notification_window_config/title", nullptr,
         "config.channels[1].notification_window_config: key 'title' missing"},
        {"/channels/0/notification_window_config/audio", "false",
         "config.channels[0].notification_window_config: key 'audio' has the wrong type"},
        {"/channels/0/notification_window_config/window_width", "\"480\"",
         "config.channels[0].notification_window_config: key 'window_width' has the wrong type"},
    };
    for (const Case& c : cases) {
        Json json = backend();
        const auto pointer = at(c.pointer);
        // A null value in a case means remove: parent_pointer finds the containing object and
        // back() gives the key to erase.
        if (c.value)
            json[pointer] = Json::parse(c.value);
        else
            json[pointer.parent_pointer()].erase(pointer.back());
        try {
            ConfigModel::fromJson(json);
            // ADD_FAILURE rather than an assertion, so the remaining cases still run after an
            // accepted document.
            ADD_FAILURE() << c.pointer << " accepted";
        } catch (const ModelTypeError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// Two keys are broken at once: hide_quit is missing and zone_name has the wrong type. zone_name
// comes first in the model's key order, so it is the one reported.
TEST(ConfigModel, FirstBadKeyInTableOrderIsReported) {
    Json json = backend();
    json.erase("hide_quit");
    json["zone_name"] = 5;
    try {
        ConfigModel::fromJson(json);
        ADD_FAILURE() << "accepted";
    } catch (const ModelTypeError& e) {
        EXPECT_EQ(e.key(), "zone_name");
        EXPECT_EQ(e.problem(), ModelTypeError::Problem::WrongType);
    }
    // Any root that is not an object, including null and scalars, is refused with ModelTypeError.
    for (const char* notObject : {"[]", "null", "\"config\"", "3"})
        EXPECT_THROW(ConfigModel::fromJson(Json::parse(notObject)), ModelTypeError) << notObject;
}

// Channel ids may repeat or be missing from the list; each rule picks its own.
TEST(ChannelWindowConfig, EachRulePicksItsChannel) {
    // Builds a channel with only an id and a window position. The position serves as a label that
    // shows which channel a rule picked.
    const auto channel = [](std::int64_t id, const char* position) {
        ChannelModel c;
        c.id = id;
        c.notificationWindowConfig.windowPosition = QString::fromLatin1(position);
        return c;
    };
    // Id 7 appears twice. Tracing the cases: LastWithId with 7 picks seven-b, and with 99 or no id
    // picks nothing. FirstWithIdElseFirst with 7 picks seven-a, and otherwise falls back to first.
    // FirstChannel takes first whatever the id.
    const std::vector<ChannelModel> channels = {channel(1, "first"), channel(7, "seven-a"),
                                                channel(7, "seven-b")};
    using R = WindowConfigRule;
    struct Case {
        R rule;
        std::optional<std::int64_t> id;
        const char* picked; // nullptr: none
    };
    const Case cases[] = {
        {R::LastWithId, 7, "seven-b"},          {R::LastWithId, 99, nullptr},
        {R::LastWithId, std::nullopt, nullptr}, {R::FirstWithIdElseFirst, 7, "seven-a"},
        {R::FirstWithIdElseFirst, 99, "first"}, {R::FirstWithIdElseFirst, std::nullopt, "first"},
        {R::FirstChannel, 7, "first"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.rule));
        const auto picked = channelWindowConfig(channels, c.id, c.rule);
        if (!c.picked) {
            EXPECT_FALSE(picked.has_value());
            continue;
        }
        ASSERT_TRUE(picked.has_value());
        EXPECT_EQ(picked->windowPosition, QString::fromLatin1(c.picked));
    }
    // With no channels, every rule gives nothing, including the rule that has a fallback.
    for (const R rule : {R::LastWithId, R::FirstWithIdElseFirst, R::FirstChannel})
        EXPECT_FALSE(channelWindowConfig({}, 1, rule).has_value());
}
