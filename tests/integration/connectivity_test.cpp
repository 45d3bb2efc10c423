/*
 * Tests how server.txt in the test data folder is read and written by ConnectivityProvider and
 * ConnectivityManager. The file is filled once from the legacy vestrel_config.txt, created by
 * init, replaced whole or one key at a time, and parsed into params and pendingParams. Each test
 * gets its own DataDir and starts with an empty log history, so file contents and counts of log
 * records can be asserted exactly. The tests also cover which file-system failures are thrown as
 * FileError and which are only logged. The last test connects to a demo backend and checks where a
 * short token is masked in log records.
 */
#include "managers/connectivity_manager.h"
#include "managers/logger_manager.h"
#include "provider/connectivity_provider.h"
#include "utils/file_io.h"

#include "network/config_service.h"

#include "support/backend_fixture.h"
#include "support/test_env.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QSignalSpy>

#include <sys/stat.h>

using namespace vestrel;
using namespace std::chrono_literals;

namespace {

const QString kServer = QStringLiteral("server.txt");
const QString kLegacy = QStringLiteral("vestrel_config.txt");

class ConnectivityTest : public ::testing::Test {
protected:
    // Every test asserts exact counts of log records, so entries left over from earlier tests
    // would break those counts.
    void SetUp() override { LoggingFacility::instance().clearHistory(); }

    // A path whose folder lies under a regular file: nothing can be created there.
    QString blockedPath(const QString& name) const {
        // The regular file "plain" stands where a folder is needed, so neither plain/sub nor
        // anything under it can be created.
        dir.write(QStringLiteral("plain"), "x");
        return dir.file(QStringLiteral("plain/sub/") + name);
    }

    test::DataDir dir;
};

} // namespace

TEST_F(ConnectivityTest, LegacyFileFillsABlankServerFile) {
    struct Case {
        const char* legacy;
        const char* server;
    };
    // The cases show these rules: log_path is dropped. A duplicate key keeps its first position
    // and takes the later value, so "zone: A" then "zone: B" gives "zone: B" between token and
    // server_url. readonly is written as "false" unless it is "true". A final line with no newline
    // is still read.
    const Case cases[] = {
        {"server_url: https://l.example:8443\nzone: LZ\ntoken: LT\nlog_path: C:\\logs\n",
         "server_url: https://l.example:8443\nzone: LZ\ntoken: LT\n"},
        // Legacy order, a later duplicate keeps the first position.
        {"token: LT\nzone: A\nserver_url: https://l.example\nzone: B\n",
         "token: LT\nzone: B\nserver_url: https://l.example\n"},
        {"zone: LZ\nreadonly: yes\nextra: E\n", "zone: LZ\nreadonly: false\nextra: E\n"},
        {"zone:LZ\n\n   \nreadonly: true", "zone: \nreadonly: true\n"},
    };
    for (const Case& c : cases) {
        // A file holding only whitespace and newlines counts as blank, so the legacy file is used
        // to fill it.
        dir.write(kServer, "\n  \n\n");
        dir.write(kLegacy, c.legacy);

        test::run(ConnectivityProvider::lookForOldConnectivityParams());

        EXPECT_EQ(dir.read(kServer), QByteArray(c.server)) << c.legacy;
        // The two files are compared byte for byte, so the migration also keeps "extra" keys and
        // the order of lines from the legacy file.
        EXPECT_EQ(dir.read(kLegacy), QByteArray(c.legacy)) << "the legacy file is never written";
    }
    // After a migration the file can be read and written only by its owner.
    EXPECT_EQ(test::fileMode(dir.file(kServer)), 0600u);
    EXPECT_TRUE(test::records(LogLevel::Error).empty());
}

TEST_F(ConnectivityTest, LegacyFileIsIgnoredWhenNotNeeded) {
    struct Case {
        const char* name;
        std::optional<QByteArray> server;
        std::optional<QByteArray> legacy;
    };
    const Case cases[] = {
        {"server.txt has content", QByteArray("zone: KEEP\n"), QByteArray("zone: LEGACY\n")},
        {"legacy file blank", QByteArray(""), QByteArray(" \n\n")},
        {"no legacy file", QByteArray(""), std::nullopt},
        {"neither file", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // Both files are removed before each case so that nothing carries over from the case
        // before.
        QFile::remove(dir.file(kServer));
        QFile::remove(dir.file(kLegacy));
        if (c.server)
            dir.write(kServer, *c.server);
        if (c.legacy)
            dir.write(kLegacy, *c.legacy);

        test::run(ConnectivityProvider::lookForOldConnectivityParams());

        // A missing server.txt is not created here; that is left to init and readConnectivity.
        EXPECT_EQ(dir.exists(kServer), c.server.has_value()) << c.name;
        EXPECT_EQ(dir.read(kServer), c.server.value_or(QByteArray())) << c.name;
    }
    EXPECT_TRUE(test::records(LogLevel::Error).empty());

    // A legacy file that cannot be read is reported; server.txt stays as it was.
    dir.write(kServer, "\n");
    // These bytes are not valid UTF-8, so the legacy file cannot be decoded as text.
    dir.write(kLegacy, "zone: \xff\xfe\n");
    test::run(ConnectivityProvider::lookForOldConnectivityParams());
    EXPECT_EQ(dir.read(kServer), QByteArray("\n"));
    // The failure is logged once at error level and is not thrown.
    EXPECT_EQ(test::records(LogLevel::Error).size(), 1u);
}

TEST_F(ConnectivityTest, InitCreatesServerFileAndKeepsItsText) {
    // The data folder does not exist yet: init creates it with the empty file.
    const QString data = dir.file(QStringLiteral("a/b"));
    // VESTREL_DATA_DIR chooses the data folder that init uses. The folder "a/b" does not exist
    // yet.
    qputenv("VESTREL_DATA_DIR", data.toUtf8());
    test::run(ConnectivityProvider::init());
    EXPECT_TRUE(QFileInfo(data + QStringLiteral("/server.txt")).isFile());
    // An empty file leaves initialContent empty.
    EXPECT_EQ(ConnectivityProvider::initialContent, QString());

    qputenv("VESTREL_DATA_DIR", dir.path().toUtf8());
    dir.write(kServer, "zone: Z1\ntoken: T\n");
    test::run(ConnectivityProvider::init());
    EXPECT_EQ(ConnectivityProvider::initialContent, QStringLiteral("zone: Z1\ntoken: T\n"));

    // A later blank file does not clear what was kept.
    dir.write(kServer, "  \n");
    test::run(ConnectivityProvider::init());
    EXPECT_EQ(ConnectivityProvider::initialContent, QStringLiteral("zone: Z1\ntoken: T\n"));

    ConnectivityManager& manager = ConnectivityManager::instance();
    // manager.init parses the text kept in initialContent, not the blank file now on disk.
    manager.init();
    EXPECT_EQ(manager.zone(), QStringLiteral("Z1"));
    EXPECT_EQ(manager.token(), QStringLiteral("T"));
}

// Unlike replaceConnectivityParams, init throws a FileError for each failure. That covers a folder
// that cannot be created, a folder standing where server.txt should be, and content that cannot be
// decoded.
TEST_F(ConnectivityTest, InitPassesFileSystemFailuresOn) {
    dir.write(QStringLiteral("plain"), "x");
    qputenv("VESTREL_DATA_DIR", dir.file(QStringLiteral("plain/data")).toUtf8());
    EXPECT_THROW(test::run(ConnectivityProvider::init()), FileError);

    qputenv("VESTREL_DATA_DIR", dir.path().toUtf8());
    QDir(dir.path()).mkdir(kServer);
    EXPECT_THROW(test::run(ConnectivityProvider::init()), FileError);

    QDir(dir.path()).rmdir(kServer);
    dir.write(kServer, "zone: \xff\xfe\n");
    EXPECT_THROW(test::run(ConnectivityProvider::init()), FileError);
    // Content that fails to decode is not kept.
    EXPECT_EQ(ConnectivityProvider::initialContent, QString());
}

TEST_F(ConnectivityTest, ReplaceRewritesTheWholeFile) {
    dir.write(kServer,
              "server_url: https://old.example\nauto_update_check: 2025-01-01T00:00:00.000000\n"
              "other: O\n");
    // Keys are written in the order they were set, one "key: value" line each. An empty string
    // gives "key: " and the bool false gives "false". Keys that are in the old file but not in the
    // map, such as other, are gone.
    ParamMap map;
    map.set(QStringLiteral("server_url"), QString());
    map.set(QStringLiteral("zone"), QStringLiteral("Z1"));
    map.set(QStringLiteral("token"), QString());
    map.set(QStringLiteral("readonly"), false);

    test::run(ConnectivityProvider::replaceConnectivityParams(map));
    EXPECT_EQ(dir.read(kServer), QByteArray("server_url: \nzone: Z1\ntoken: \nreadonly: false\n"));
    EXPECT_EQ(test::fileMode(dir.file(kServer)), 0600u);

    // An empty map still leaves the file in place, now with no bytes.
    test::run(ConnectivityProvider::replaceConnectivityParams(ParamMap()));
    EXPECT_TRUE(dir.exists(kServer));
    EXPECT_EQ(dir.read(kServer), QByteArray());
}

TEST_F(ConnectivityTest, ReplaceFailureIsReportedNotThrown) {
    dir.write(QStringLiteral("plain"), "x");
    qputenv("VESTREL_DATA_DIR", dir.file(QStringLiteral("plain/data")).toUtf8());
    ParamMap map;
    map.set(QStringLiteral("zone"), QStringLiteral("Z1"));

    // The unwritable path is logged as exactly one error rather than thrown.
    EXPECT_NO_THROW(test::run(ConnectivityProvider::replaceConnectivityParams(map)));
    EXPECT_EQ(test::records(LogLevel::Error).size(), 1u);
}

TEST_F(ConnectivityTest, ReadConnectivityParsesTheFile) {
    ConnectivityManager& manager = ConnectivityManager::instance();
    QSignalSpy notified(&manager, &ChangeNotifier::changed);
    dir.write(kServer, "server_url: https://s.example:8443\r\n"
                       "zone: Z1\r\n"
                       "zone: Z2\r\n"
                       "\r\n"
                       "token: T0K3N\r\n"
                       "readonly: true\r\n"
                       "log_path: C:\\logs\r\n"
                       "extra: E\r\n");

    test::run(manager.readConnectivity());

    // Windows line ends: the carriage return is not part of any value.
    EXPECT_EQ(manager.serverUrl(), QStringLiteral("https://s.example:8443"));
    // When a key appears twice, the later value wins.
    EXPECT_EQ(manager.zone(), QStringLiteral("Z2"));
    EXPECT_EQ(manager.token(), QStringLiteral("T0K3N"));
    EXPECT_TRUE(manager.readonly());
    // Unknown keys are kept as text, while log_path is left out of params.
    EXPECT_EQ(manager.params.get(QStringLiteral("extra")), ParamValue(QStringLiteral("E")));
    EXPECT_FALSE(manager.params.contains(QStringLiteral("log_path")));
    // pendingParams keeps the text "true" as written, while readonly() reports it as a bool.
    EXPECT_EQ(manager.pendingParams.get(QStringLiteral("readonly")), QStringLiteral("true"));
    // Each successful read emits changed once.
    EXPECT_EQ(notified.size(), 1);

    dir.write(kServer, "zone: Z3\nzone: Z4\nreadonly: true\n");
    // This second read happens on the same singleton, so any key the new file lacks keeps its
    // earlier value.
    test::run(manager.readConnectivity());
    EXPECT_EQ(manager.zone(), QStringLiteral("Z4"));
    EXPECT_TRUE(manager.readonly());
    // Keys absent from the file keep their values.
    EXPECT_EQ(manager.serverUrl(), QStringLiteral("https://s.example:8443"));
    EXPECT_EQ(notified.size(), 2);
}

// When server.txt is missing, it is created empty and the params stay empty.
TEST_F(ConnectivityTest, ReadConnectivityCreatesAMissingFile) {
    ConnectivityManager& manager = ConnectivityManager::instance();
    test::run(manager.readConnectivity());
    EXPECT_TRUE(dir.exists(kServer));
    EXPECT_EQ(dir.read(kServer), QByteArray());
    EXPECT_EQ(manager.zone(), QString());
    EXPECT_FALSE(manager.readonly());
}

TEST_F(ConnectivityTest, UnreadableServerFileIsLoggedOnceAndChangesNothing) {
    ConnectivityManager& manager = ConnectivityManager::instance();
    dir.write(kServer, "zone: Z1\ntoken: T0K3N\n");
    test::run(manager.readConnectivity());
    const ParamMap before = manager.params;

    dir.write(kServer, "zone: Z\xff\xfe\ntoken: OTHER\n");
    // Reading a file that cannot be decoded twice gives two error records, but only one entry in
    // error.txt.
    test::run(manager.readConnectivity());
    test::run(manager.readConnectivity());

    const QString entry = QStringLiteral("Failed to retrieve connectivity parameters\n");
    // Writing to error.txt happens later than the failed read, so the test waits up to five
    // seconds for it.
    ASSERT_TRUE(test::waitUntil(
        [&] { return dir.read(QStringLiteral("error.txt")).contains("Failed"); }, 5s));
    // Room for a second entry, which must not come.
    test::expectQuietFor(50ms);
    const QString errorTxt = QString::fromUtf8(dir.read(QStringLiteral("error.txt")));
    EXPECT_EQ(errorTxt.count(entry), 1);
    // The entry starts with a newline.
    EXPECT_TRUE(errorTxt.startsWith(QStringLiteral("\n"))) << errorTxt.toStdString();
    // The failed reads leave the params from the last good read in place.
    EXPECT_TRUE(manager.params == before);
    EXPECT_EQ(test::records(LogLevel::Error).size(), 2u);
}

TEST_F(ConnectivityTest, ReadConnectivityPassesOnAFileItCannotCreate) {
    ConnectivityManager& manager = ConnectivityManager::instance();
    QDir(dir.path()).mkdir(kServer);
    // A directory where server.txt should be cannot be replaced by a file. This is thrown without
    // parsing anything and without writing error.txt.
    EXPECT_THROW(test::run(manager.readConnectivity()), FileError);
    EXPECT_EQ(manager.zone(), QString());
    EXPECT_FALSE(dir.exists(QStringLiteral("error.txt")));
}

TEST_F(ConnectivityTest, UpdateSingleParamSetsTheCheckTime) {
    const QString value = QStringLiteral("2025-03-04T09:15:02.123456");
    struct Case {
        std::optional<QByteArray> before;
        QByteArray after;
    };
    // An existing auto_update_check line is rewritten in place, even one with no space after the
    // colon. A file without one gets it appended. Blank lines are dropped. Other lines keep their
    // line ends, such as the CRLF after "zone: Z", and the new line ends with "\n".
    const Case cases[] = {
        {std::nullopt, "auto_update_check: 2025-03-04T09:15:02.123456\n"},
        {QByteArray(""), "auto_update_check: 2025-03-04T09:15:02.123456\n"},
        {QByteArray("server_url: S\n\n  \nzone: Z"),
         "server_url: S\nzone: Z\nauto_update_check: 2025-03-04T09:15:02.123456\n"},
        {QByteArray("auto_update_check: 2024-01-01T00:00:00.000000\nzone: Z\n"),
         "auto_update_check: 2025-03-04T09:15:02.123456\nzone: Z\n"},
        {QByteArray("zone: Z\r\nauto_update_check:OLD\r\n"),
         "zone: Z\r\nauto_update_check: 2025-03-04T09:15:02.123456\n"},
    };
    ConnectivityManager& manager = ConnectivityManager::instance();
    QSignalSpy notified(&manager, &ChangeNotifier::changed);
    for (const Case& c : cases) {
        QFile::remove(dir.file(kServer));
        if (c.before)
            dir.write(kServer, *c.before);

        test::run(manager.updateSingleParam(value));

        EXPECT_EQ(dir.read(kServer), c.after) << c.before.value_or("(no file)").toStdString();
    }
    // Only params takes the new check time. pendingParams does not, and no changed signal is
    // emitted.
    EXPECT_EQ(manager.params.get(QStringLiteral("auto_update_check")), ParamValue(value));
    EXPECT_FALSE(manager.pendingParams.contains(QStringLiteral("auto_update_check")));
    EXPECT_EQ(notified.size(), 0);
}

TEST_F(ConnectivityTest, WriteFailureIsReportedNotThrownNorWrittenToTheErrorLog) {
    ConnectivityManager& manager = ConnectivityManager::instance();
    const QString target = blockedPath(kServer);

    // An unwritable target is reported rather than thrown.
    EXPECT_NO_THROW(test::run(manager._writeContent(target, QStringLiteral("zone: Z\n"))));
    test::expectQuietFor(20ms);

    const auto errors = test::records(LogLevel::Error);
    ASSERT_EQ(errors.size(), 1u);
    // The error names the path that could not be written.
    EXPECT_TRUE(errors[0].error.contains(target)) << errors[0].error.toStdString();
    // Error-level entries with code 103 never reach error.txt.
    EXPECT_FALSE(dir.exists(QStringLiteral("error.txt")));
    // The failure is also not counted as another kind of log entry.
    EXPECT_FALSE(LoggerManager::instance().loggedOther);
}

// A short token is masked where records carry it, and nowhere else: with zone
// and token both "demo", the request's URL, the zone and the status code stay
// readable while the headers record shows the mask.
TEST_F(ConnectivityTest, ShortTokenIsMaskedOnlyWhereRecordsCarryIt) {
    // Zone and token share the text "demo", so a mask applied to every "demo" would also hide the
    // zone and the URL path.
    test::BackendFixture f({QStringLiteral("--zone"), QStringLiteral("demo"),
                            QStringLiteral("--token"), QStringLiteral("demo")});
    f.connect();
    ASSERT_EQ(ConnectivityManager::instance().token(), QStringLiteral("demo"));
    ASSERT_TRUE(test::run(ConfigService::getConfigs()).has_value());

    // This is the GET record for the zone's config URL. The path shows "demo" because it is the
    // zone.
    const auto requests = test::recordsContaining(QStringLiteral("GET: \n ") + f.backend.baseUrl() +
                                                  QStringLiteral("/demo/config/?uuid=U1"));
    ASSERT_EQ(requests.size(), 1u);
    // In the headers, the Access-Token value appears only as the mask.
    EXPECT_TRUE(requests[0].message.contains(
        QStringLiteral("{Access-Token: ********, content-type: application/json}")))
        << requests[0].message.toStdString();
    const auto diagnostic = test::recordsContaining(QStringLiteral("{server url: "));
    ASSERT_EQ(diagnostic.size(), 1u);
    EXPECT_TRUE(diagnostic[0].message.contains(QStringLiteral("zone: demo, token: ********,")))
        << diagnostic[0].message.toStdString();
    // Exactly one Info record is expected: the response, which ends with its status code.
    const auto responses = test::records(LogLevel::Info);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_TRUE(responses[0].message.endsWith(QStringLiteral("STATUS CODE: 200")))
        << responses[0].message.toStdString();
    // The response body still shows the zone code, even though it matches the token.
    EXPECT_TRUE(responses[0].message.contains(QStringLiteral("\"zone_code\": \"demo\"")))
        << responses[0].message.toStdString();
}
