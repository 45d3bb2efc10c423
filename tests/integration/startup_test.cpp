/*
 * Integration tests of the client's start-up. The in-process tests call vestrel::main with an
 * argument list against a fresh data folder, then check the bytes of server.txt, what
 * ConnectivityManager reports, and which warning and error records were logged. Two parameterised
 * suites feed unrecognised arguments and damaged data folders, where start-up must keep going with
 * empty or stored params. The StartupProcess fixture launches the built executable as a child
 * process on the offscreen platform, inside a private user and network namespace when unshare
 * works. Those tests check that the child stays in its event loop, blanks the token in /proc, and
 * refuses a bad environment or argument with one stderr line and a non-zero code.
 */
#include "main.h"
#include "managers/connectivity_manager.h"
#include "network/tls_trust.h"
#include "utils/setup_launch_at_startup.h"

#include "support/test_env.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <functional>

using namespace vestrel;
using namespace std::chrono_literals;

namespace {

// Name of the params file inside the data folder. Tests read and write it through dir.
const QString kServer = QStringLiteral("server.txt");
// Prefix of the warning that start-up logs when it rejects the launch arguments.
// UnrecognisedArguments compares the whole message to this prefix followed by the bracketed
// argument list.
const QString kWarning =
    QStringLiteral("Ignoring unrecognised launch arguments; keeping stored connectivity params: ");
// Stored params that an untouched file must still equal byte for byte. They include an
// auto_update_check line, which files rewritten from arguments never carry, so any rewrite shows.
// The KEEP zone is what ConnectivityManager must report when the file is kept.
const QByteArray kStored = "server_url: https://keep.example\nzone: KEEP\n"
                           "auto_update_check: 2025-01-01T00:00:00.000000\n";

// A fresh data folder and a private XDG_CONFIG_HOME, so the auto-start
// cleanup never touches the real user's entries.
class StartupTest : public ::testing::Test {
protected:
    // Clearing the history first means warnings(), test::records and expectNoRecordContains only
    // see records made during this test.
    void SetUp() override {
        LoggingFacility::instance().clearHistory();
        m_previousConfig = qgetenv("XDG_CONFIG_HOME");
        // The config folder already exists here, because members are built before SetUp runs.
        // Autostart entries are then created and removed under config/autostart only.
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    }
    void TearDown() override { qputenv("XDG_CONFIG_HOME", m_previousConfig); }

    // The argument list carries no program name. test::run lets main finish before the test
    // inspects files and managers.
    void start(const QStringList& args) { test::run(vestrel::main(args)); }

    // Substring filter over warning records. Tests check that the result is empty, or use its size
    // to demand exactly one matching warning.
    std::vector<LogRecord> warnings(const QString& text) const {
        std::vector<LogRecord> out;
        for (const LogRecord& r : test::records(LogLevel::Warning))
            if (r.message.contains(text))
                out.push_back(r);
        return out;
    }

    // For example, name "Vestrel" gives <config>/autostart/Vestrel.desktop.
    QString autostart(const QString& name) const {
        return config.path() + QStringLiteral("/autostart/") + name + QStringLiteral(".desktop");
    }

    test::DataDir dir;
    QTemporaryDir config;

private:
    QByteArray m_previousConfig;
};

// Both the message and the error text of every record are scanned, so a secret that leaks through
// either field fails the test.
void expectNoRecordContains(const QString& secret) {
    for (const LogRecord& r : LoggingFacility::instance().history()) {
        EXPECT_FALSE(r.message.contains(secret)) << r.message.toStdString();
        EXPECT_FALSE(r.error.contains(secret)) << r.error.toStdString();
    }
}

} // namespace

// Any accepted argument rewrites the whole file: the stored URL and auto_update_check are dropped,
// and missing fields are written empty or false, in the order server_url, zone, token, readonly.
TEST_F(StartupTest, ZoneArgumentReplacesServerFile) {
    dir.write(kServer, kStored);

    start({"--zone", "Z1"});

    EXPECT_EQ(dir.read(kServer), QByteArray("server_url: \nzone: Z1\ntoken: \nreadonly: false\n"));
    ASSERT_NE(applicationRoot(), nullptr);
    ConnectivityManager& manager = ConnectivityManager::instance();
    EXPECT_EQ(manager.zone(), QStringLiteral("Z1"));
    EXPECT_EQ(manager.serverUrl(), QString());
    EXPECT_FALSE(manager.readonly());
    EXPECT_TRUE(warnings(kWarning).empty());
    // A normal start-up must not log anything about the packaged trust anchor.
    EXPECT_TRUE(warnings(QStringLiteral("trust anchor")).empty());
}

TEST_F(StartupTest, ServerUrlTokenAndReadonlyArguments) {
    start({"--server_url", "https://a.example:8443", "--token", "S3CR3T-T0K3N", "--readonly"});

    EXPECT_EQ(dir.read(kServer), QByteArray("server_url: https://a.example:8443\nzone: \n"
                                            "token: S3CR3T-T0K3N\nreadonly: true\n"));
    ConnectivityManager& manager = ConnectivityManager::instance();
    EXPECT_EQ(manager.serverUrl(), QStringLiteral("https://a.example:8443"));
    EXPECT_EQ(manager.token(), QStringLiteral("S3CR3T-T0K3N"));
    EXPECT_TRUE(manager.readonly());
    // Arguments are logged once parsed, so this record exists. The next check shows that the token
    // inside it is not written in clear.
    EXPECT_FALSE(test::recordsContaining(QStringLiteral("Parsed args: ")).empty());
    expectNoRecordContains(QStringLiteral("S3CR3T"));
}

// Without arguments there is no parse and no rewrite. The zone comes from the stored file.
TEST_F(StartupTest, NoArgumentsLeaveServerFileAlone) {
    dir.write(kServer, kStored);

    start({});

    EXPECT_EQ(dir.read(kServer), kStored);
    EXPECT_TRUE(test::recordsContaining(QStringLiteral("Parsed args: ")).empty());
    EXPECT_TRUE(warnings(kWarning).empty());
    EXPECT_EQ(ConnectivityManager::instance().zone(), QStringLiteral("KEEP"));
}

TEST_F(StartupTest, EmptyFolderGetsAnEmptyServerFile) {
    // The data folder itself is removed. Start-up must create it again with an empty server.txt,
    // and the zone stays empty.
    QDir(dir.path()).removeRecursively();

    start({});

    EXPECT_TRUE(dir.exists(kServer));
    EXPECT_EQ(dir.read(kServer), QByteArray());
    EXPECT_EQ(ConnectivityManager::instance().zone(), QString());
}

namespace {

// One rejected argument list. parseError says whether an Error record must accompany the warning.
struct Unrecognised {
    QStringList args;
    QString shown; // the argument list as the warning writes it
    bool parseError;
};

// Lets gtest name each case by its arguments joined with spaces.
void PrintTo(const Unrecognised& u, std::ostream* os) {
    *os << u.args.join(' ').toStdString();
}

class UnrecognisedArguments : public StartupTest,
                              public ::testing::WithParamInterface<Unrecognised> {};

} // namespace

// For each case: the file is kept, exactly one warning carries the bracketed argument list, errors
// appear only for parse errors, and the token value is never logged.
TEST_P(UnrecognisedArguments, KeepStoredParamsAndWarn) {
    const Unrecognised& c = GetParam();
    dir.write(kServer, kStored);

    start(c.args);

    EXPECT_EQ(dir.read(kServer), kStored);
    const auto warned = warnings(kWarning);
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].message, kWarning + c.shown);
    // For example, {"--port", "5"} expects Error records, while {"--readonly"} alone must produce
    // none.
    EXPECT_EQ(test::records(LogLevel::Error).empty(), !c.parseError);
    expectNoRecordContains(QStringLiteral("SECRET"));
    EXPECT_EQ(ConnectivityManager::instance().zone(), QStringLiteral("KEEP"));
}

// The shown form lists the arguments comma-separated in brackets. A token value is replaced by
// eight asterisks whether it follows --token as its own argument or after "=". A lone --readonly,
// an empty or blank URL and loose words are rejected without a parse error; an unknown option or a
// missing value gives one.
INSTANTIATE_TEST_SUITE_P(
    Startup, UnrecognisedArguments,
    ::testing::Values(
        Unrecognised{{"--readonly"}, "[--readonly]", false},
        Unrecognised{{"--port", "5"}, "[--port, 5]", true},
        Unrecognised{{"plain", "words"}, "[plain, words]", false},
        Unrecognised{{"--server_url="}, "[--server_url=]", false},
        Unrecognised{{"--server_url", " ", "--readonly"}, "[--server_url,  , --readonly]", false},
        Unrecognised{{"--zone"}, "[--zone]", true},
        Unrecognised{{"--port", "5", "--token", "SECRET"}, "[--port, 5, --token, ********]", true},
        Unrecognised{{"--token=SECRET", "--bogus"}, "[--token=********, --bogus]", true}));

// The legacy vestrel_config.txt feeds the params when no arguments are given. The result keeps its
// three connectivity keys, drops log_path and adds no readonly line.
TEST_F(StartupTest, LegacyFileIsImportedBeforeArguments) {
    // A server.txt holding only a line break still lets the legacy file be imported.
    dir.write(kServer, "\n");
    dir.write(QStringLiteral("vestrel_config.txt"),
              "server_url: https://legacy.example\nzone: LZ\ntoken: LEGACY-T0K3N\nlog_path: x\n");

    start({});

    EXPECT_EQ(dir.read(kServer),
              QByteArray("server_url: https://legacy.example\nzone: LZ\ntoken: LEGACY-T0K3N\n"));
    EXPECT_EQ(ConnectivityManager::instance().zone(), QStringLiteral("LZ"));
}

// The legacy zone LZ loses to the argument, and the "--zone=Z1" form is accepted like the two-word
// form.
TEST_F(StartupTest, ArgumentsWinOverTheLegacyFile) {
    dir.write(QStringLiteral("vestrel_config.txt"), "zone: LZ\n");

    start({"--zone=Z1"});

    EXPECT_EQ(dir.read(kServer), QByteArray("server_url: \nzone: Z1\ntoken: \nreadonly: false\n"));
    EXPECT_EQ(ConnectivityManager::instance().zone(), QStringLiteral("Z1"));
}

namespace {

// Three ways the data folder can be unusable for start-up.
enum class Damage { FolderUnderAFile, ServerFileIsAFolder, ServerFileNotUtf8 };

void PrintTo(Damage damage, std::ostream* os) {
    switch (damage) {
    case Damage::FolderUnderAFile:
        *os << "FolderUnderAFile";
        break;
    case Damage::ServerFileIsAFolder:
        *os << "ServerFileIsAFolder";
        break;
    case Damage::ServerFileNotUtf8:
        *os << "ServerFileNotUtf8";
        break;
    }
}

class DamagedData : public StartupTest, public ::testing::WithParamInterface<Damage> {};

} // namespace

// Each damage must still give an application root, at least one Error record and empty params. The
// unknown --port makes the whole argument list rejected, which is why serverUrl stays empty
// despite --server_url.
TEST_P(DamagedData, StartUpGoesOnWithEmptyParams) {
    QByteArray serverBytes;
    switch (GetParam()) {
    case Damage::FolderUnderAFile:
        dir.write(QStringLiteral("plain"), "x");
        // "plain" is a regular file, so a data folder at plain/data can never be created.
        qputenv("VESTREL_DATA_DIR", dir.file(QStringLiteral("plain/data")).toUtf8());
        break;
    case Damage::ServerFileIsAFolder:
        // server.txt becomes a directory, so it can be neither read nor written as a file.
        QDir(dir.path()).mkdir(kServer);
        break;
    case Damage::ServerFileNotUtf8:
        serverBytes = "zone: Z\xff\xfe\ntoken: T0K3N\n";
        dir.write(kServer, serverBytes);
        break;
    }

    start({"--server_url", "https://a.example", "--port", "5"});

    ASSERT_NE(applicationRoot(), nullptr);
    EXPECT_FALSE(test::records(LogLevel::Error).empty());
    EXPECT_EQ(warnings(kWarning).size(), 1u);
    ConnectivityManager& manager = ConnectivityManager::instance();
    EXPECT_EQ(manager.zone(), QString());
    EXPECT_EQ(manager.serverUrl(), QString());
    if (GetParam() == Damage::ServerFileNotUtf8) {
        EXPECT_EQ(dir.read(kServer), serverBytes);
    }
    if (GetParam() == Damage::ServerFileIsAFolder) {
        EXPECT_TRUE(QFileInfo(dir.file(kServer)).isDir());
    }
}

INSTANTIATE_TEST_SUITE_P(Startup, DamagedData,
                         ::testing::Values(Damage::FolderUnderAFile, Damage::ServerFileIsAFolder,
                                           Damage::ServerFileNotUtf8));

// Both client-named entries are removed, the unrelated "Other" entry stays, and the removal logs
// no auto-start warning.
TEST_F(StartupTest, DuplicateAutoStartEntriesAreRemoved) {
    ASSERT_TRUE(QDir(config.path()).mkpath(QStringLiteral("autostart")));
    for (const QString& name :
         {QStringLiteral("Vestrel"), QStringLiteral("Vestrel Desktop Notification"),
          QStringLiteral("Other")}) {
        QFile f(autostart(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Desktop Entry]\nType=Application\n");
    }

    start({});

    EXPECT_FALSE(QFile::exists(autostart(QStringLiteral("Vestrel"))));
    EXPECT_FALSE(QFile::exists(autostart(QStringLiteral("Vestrel Desktop Notification"))));
    EXPECT_TRUE(QFile::exists(autostart(QStringLiteral("Other"))));
    EXPECT_TRUE(warnings(QStringLiteral("auto-start")).empty());
}

// First run: neither the folder nor the entries exist. Second run: the folder exists but is empty.
// Neither run may log anything at all.
TEST_F(StartupTest, MissingAutoStartEntriesAreNotReported) {
    // Neither the entries nor their folder exist.
    test::run(cleanupDuplicateAutoStart());
    ASSERT_TRUE(QDir(config.path()).mkpath(QStringLiteral("autostart")));
    test::run(cleanupDuplicateAutoStart());

    EXPECT_TRUE(LoggingFacility::instance().history().empty());
}

// The anchor read from the Qt resource must end up among the default CA certificates, added to the
// system roots rather than replacing them.
TEST_F(StartupTest, PackagedTrustAnchorIsAddedToTheSystemRoots) {
    const auto before = QSslConfiguration::defaultConfiguration().caCertificates().size();

    start({});
    // Start-up reads the anchor; it joins the trust store before the first request.
    installPendingTrustAnchor();

    EXPECT_TRUE(warnings(QStringLiteral("trust anchor")).empty());
    QFile pem(QStringLiteral(":/assets/ca/AmazonRootCA1.pem"));
    ASSERT_TRUE(pem.open(QIODevice::ReadOnly));
    const QList<QSslCertificate> anchor = QSslCertificate::fromData(pem.readAll());
    // The PEM must hold exactly one certificate, so anchor[0] is the packaged anchor.
    ASSERT_EQ(anchor.size(), 1);
    const QList<QSslCertificate> trusted =
        QSslConfiguration::defaultConfiguration().caCertificates();
    EXPECT_TRUE(trusted.contains(anchor[0]));
    EXPECT_GE(trusted.size(), before);
}

// The real executable, end to end: it must keep running in its event loop.
namespace {

class StartupProcess : public ::testing::Test {
protected:
    void SetUp() override {
        // Fails each test early with a hint when the executable has not been built.
        ASSERT_TRUE(QFileInfo::exists(program()))
            << "build the vestrel-desktop-notification target first: " << program().toStdString();
    }
    void TearDown() override {
        // Kills a child that is still running, so it cannot outlive the test and keep holding the
        // single-instance name.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    static QString program() {
        return QStringLiteral(VESTREL_BIN_DIR "/vestrel-desktop-notification");
    }

    // Starts from the test's own environment, then forces the offscreen platform, the data folder
    // and the private config folder. adjust runs last, so it can remove or override any of these.
    void launch(const QStringList& args, const QString& dataDir,
                const std::function<void(QProcessEnvironment&)>& adjust = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("VESTREL_DATA_DIR"), dataDir);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        if (adjust)
            adjust(env);
        process.setProcessEnvironment(env);
        // unshare -rn runs the program in a new user namespace mapped to root and a new network
        // namespace.
        if (isolated())
            process.start(QStringLiteral("unshare"), QStringList{"-rn", program()} + args);
        else
            process.start(program(), args);
        // This only confirms that the program was started, not that start-up succeeded.
        ASSERT_TRUE(process.waitForStarted(10000));
    }

    // The single-instance guard holds a machine-wide name: an abstract socket
    // address, which belongs to the network namespace. In a private one, this
    // client neither meets a client someone else runs on the machine nor stops
    // theirs from starting.
    static bool isolated() {
        // Worked out once per test process. unshare may be installed yet refused, so a real run of
        // "true" must exit normally with code 0.
        static const bool available = [] {
            if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
                return false;
            QProcess probe;
            probe.start(QStringLiteral("unshare"), {"-rn", "true"});
            return probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit &&
                   probe.exitCode() == 0;
        }();
        return available;
    }

    // Still alive a second after start-up: it sits in its event loop.
    void expectStillRunning() {
        test::expectQuietFor(1s);
        // If the child has already exited, its code and stderr explain why.
        EXPECT_EQ(process.state(), QProcess::Running)
            << "exit code " << process.exitCode() << "\n"
            << process.readAllStandardError().toStdString();
    }

    test::DataDir dir;
    QTemporaryDir config;
    QProcess process;
};

} // namespace

// In an empty folder the child must write the argument params within ten seconds.
TEST_F(StartupProcess, ZoneArgumentInAnEmptyFolder) {
    launch({"--zone", "Z1"}, dir.path());

    const QByteArray expected = "server_url: \nzone: Z1\ntoken: \nreadonly: false\n";
    EXPECT_TRUE(test::waitUntil([&] { return dir.read(kServer) == expected; }, 10s))
        << dir.read(kServer).toStdString();
    expectStillRunning();
    // Read again after a second of running, to show the file was not rewritten later.
    EXPECT_EQ(dir.read(kServer), expected);
}

// The real program keeps going with the stored parameters. How the warning
// shows the arguments, the token masked, is checked in-process above
// (UnrecognisedArguments), where a release build keeps its records.
TEST_F(StartupProcess, UnrecognisedArgumentsKeepTheFile) {
    dir.write(kServer, kStored);
    // The unknown --port makes the child reject the whole list, the token included.
    launch({"--port", "5", "--token", "SECRET"}, dir.path());

    expectStillRunning();
    EXPECT_EQ(dir.read(kServer), kStored);
}

// A launch value with a line break would have written lines of its own into
// server.txt (an injected token, the read-only flag): the client says why on
// one line, leaves with a non-zero code and writes nothing.
TEST_F(StartupProcess, ControlCharacterInAnArgumentIsRefusedAndNothingWritten) {
    dir.write(kServer, kStored);
    // The zone value contains line breaks that would form readonly and token lines of their own.
    launch({"--zone", "demo\nreadonly: true\ntoken: INJECTED"}, dir.path());

    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(process.exitCode(), 0);
    // One line of ours (Qt may add warnings of its own about the environment).
    const QStringList lines = QString::fromUtf8(process.readAllStandardError())
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                  .filter(QStringLiteral("vestrel-desktop-notification:"));
    // Only lines prefixed with the program name count, and there must be exactly one.
    ASSERT_EQ(lines.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("--zone"))) << lines[0].toStdString();
    // The message names the option but never repeats the value.
    EXPECT_FALSE(lines[0].contains(QStringLiteral("INJECTED"))) << lines[0].toStdString();
    EXPECT_EQ(dir.read(kServer), kStored);
}

// The token given on the command line is used, yet the process list shows
// only x's in its place.
TEST_F(StartupProcess, TokenArgumentIsBlankedInTheProcessList) {
    // Both token forms, each with a fresh data folder. The child is killed at the end of each
    // round because process is reused by the next launch.
    for (const QStringList& tokenArgs :
         {QStringList{"--token", "S3CR3T-T0K3N"}, QStringList{"--token=S3CR3T-T0K3N"}}) {
        SCOPED_TRACE(tokenArgs.join(QLatin1Char(' ')).toStdString());
        test::DataDir data;
        launch(QStringList{"--zone", "Z1"} + tokenArgs, data.path());
        const QByteArray expected =
            "server_url: \nzone: Z1\ntoken: S3CR3T-T0K3N\nreadonly: false\n";
        EXPECT_TRUE(test::waitUntil([&] { return data.read(kServer) == expected; }, 10s))
            << data.read(kServer).toStdString();

        // /proc/<pid>/cmdline shows the arguments as the running process now holds them, which is
        // what the process list displays.
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(process.processId()));
        ASSERT_TRUE(cmdline.open(QIODevice::ReadOnly));
        const QByteArray shown = cmdline.readAll();
        EXPECT_TRUE(shown.contains("Z1")) << shown.toStdString();
        EXPECT_FALSE(shown.contains("S3CR3T")) << shown.toStdString();
        // Twelve x's: "S3CR3T-T0K3N" has 6 + 1 + 5 = 12 characters, so the blanked token keeps its
        // length.
        EXPECT_TRUE(shown.contains("xxxxxxxxxxxx")) << shown.toStdString();
        process.kill();
        process.waitForFinished(5000);
    }
}

// The data folder sits under a regular file, yet the client must stay in its event loop.
TEST_F(StartupProcess, UnusableDataFolderDoesNotStopTheClient) {
    dir.write(QStringLiteral("plain"), "x");
    launch({"--zone", "Z1"}, dir.file(QStringLiteral("plain/data")));

    expectStillRunning();
}

// Without a display the client says why on one line and leaves with code 1,
// instead of aborting inside Qt.
TEST_F(StartupProcess, NoDisplayEndsWithCodeOneAndAReason) {
    // An X display number with no server behind it on this machine.
    int unused = 99;
    // Takes the first display number from 99 upward that has no X socket. If X99 exists, it tries
    // 100, and so on.
    while (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(unused)))
        ++unused;
    struct Case {
        const char* name;
        QString display;  // empty: DISPLAY unset
        QString platform; // empty: QT_QPA_PLATFORM unset
    };
    // DISPLAY unset, DISPLAY naming a dead server, and the xcb platform asked for explicitly with
    // that same dead display.
    const Case cases[] = {
        {"no DISPLAY", {}, {}},
        {"no X server", QStringLiteral(":%1").arg(unused), {}},
        {"xcb asked for, no X server", QStringLiteral(":%1").arg(unused), QStringLiteral("xcb")},
    };
    for (const Case& c : cases) {
        launch({"--zone", "Z1"}, dir.path(), [&c](QProcessEnvironment& env) {
            // Clears every display variable inherited from the test run, including the offscreen
            // platform set by launch, so only the case's values remain.
            for (const char* name :
                 {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"})
                env.remove(QString::fromLatin1(name));
            if (!c.display.isEmpty())
                env.insert(QStringLiteral("DISPLAY"), c.display);
            if (!c.platform.isEmpty())
                env.insert(QStringLiteral("QT_QPA_PLATFORM"), c.platform);
        });
        ASSERT_TRUE(process.waitForFinished(10000)) << c.name;
        const QString error = QString::fromLocal8Bit(process.readAllStandardError());
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << c.name;
        EXPECT_EQ(process.exitCode(), 1) << c.name << ": " << error.toStdString();
        // Together with endsWith, this means stderr is exactly one line that ends with a line
        // break.
        EXPECT_EQ(error.count(QLatin1Char('\n')), 1) << c.name << ": " << error.toStdString();
        EXPECT_TRUE(error.endsWith(QLatin1Char('\n'))) << c.name << ": " << error.toStdString();
        EXPECT_TRUE(error.contains(QLatin1String("display"), Qt::CaseInsensitive))
            << c.name << ": " << error.toStdString();
        if (!c.display.isEmpty()) {
            // When a display is named, the message repeats it, for example ":99".
            EXPECT_TRUE(error.contains(c.display)) << c.name << ": " << error.toStdString();
        }
    }
}

// In a Wayland session the client goes through XWayland unless a platform
// was chosen: with an X display that answers nobody, the xcb platform it
// picked is what fails.
TEST_F(StartupProcess, WaylandSessionRunsThroughXWaylandUnlessAPlatformWasChosen) {
    int unused = 99;
    while (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(unused)))
        ++unused;
    const QString display = QStringLiteral(":%1").arg(unused);
    struct Case {
        const char* name;
        QString platform; // empty: QT_QPA_PLATFORM unset
        bool xwayland;
    };
    // With no platform chosen, the client is expected to pick xcb through XWayland and fail on the
    // dead display. With offscreen chosen, it must keep running.
    const Case cases[] = {
        {"no platform chosen", {}, true},
        {"platform chosen", QStringLiteral("offscreen"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        launch({"--zone", "Z1"}, dir.path(), [&](QProcessEnvironment& env) {
            env.remove(QStringLiteral("QT_QPA_PLATFORM"));
            if (!c.platform.isEmpty())
                env.insert(QStringLiteral("QT_QPA_PLATFORM"), c.platform);
            // Together with the next line, this makes the session look like Wayland. No compositor
            // socket is needed, because only the X display is ever opened.
            env.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-test"));
            env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
            env.insert(QStringLiteral("DISPLAY"), display);
        });
        if (c.xwayland) {
            ASSERT_TRUE(process.waitForFinished(10000));
            const QString error = QString::fromLocal8Bit(process.readAllStandardError());
            EXPECT_EQ(process.exitCode(), 1) << error.toStdString();
            // XWayland is mentioned exactly once, and the dead display is quoted in the error.
            EXPECT_EQ(error.count(QStringLiteral("running through XWayland")), 1)
                << error.toStdString();
            EXPECT_TRUE(
                error.contains(QStringLiteral("cannot open the X display \"%1\"").arg(display)))
                << error.toStdString();
        } else {
            expectStillRunning();
            // A chosen platform must not trigger the XWayland path. The child is then killed so
            // that process is free for the next case.
            EXPECT_FALSE(process.readAllStandardError().contains("XWayland"));
            process.kill();
            process.waitForFinished(5000);
        }
    }
}
