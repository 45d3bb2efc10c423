#include "managers/audio_player.h"

#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <stdexcept>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace vestrel;

namespace {

// The sound folder with XDG_RUNTIME_DIR and XDG_CACHE_HOME inside a fresh
// folder, and a stand-in sound player that records its arguments.
class SoundFolder : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        m_runtime = qgetenv("XDG_RUNTIME_DIR");
        m_cache = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_RUNTIME_DIR", runtime().toUtf8());
        qputenv("XDG_CACHE_HOME", cache().toUtf8());
        ASSERT_TRUE(QDir().mkpath(runtime()));
        ::chmod(QFile::encodeName(runtime()).constData(), 0700);

        QFile script(player());
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\necho \"$@\" > '%1'; echo started; exec sleep 30\n")
                         .arg(argsFile())
                         .toUtf8());
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    void TearDown() override {
        qputenv("XDG_RUNTIME_DIR", m_runtime);
        qputenv("XDG_CACHE_HOME", m_cache);
    }

    QString runtime() const { return dir.filePath(QStringLiteral("run")); }
    QString cache() const { return dir.filePath(QStringLiteral("cache")); }
    QString player() const { return dir.filePath(QStringLiteral("player")); }
    QString argsFile() const { return dir.filePath(QStringLiteral("args")); }

    QTemporaryDir dir;

private:
    QByteArray m_runtime;
    QByteArray m_cache;
};

struct stat statOf(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        st.st_mode = 0;
    return st;
}

} // namespace

// A folder only the user can enter: the runtime folder when there is one,
// else the user's cache folder.
TEST_F(SoundFolder, IsCreatedPrivateToTheUser) {
    for (const bool withRuntime : {true, false}) {
        if (!withRuntime)
            qunsetenv("XDG_RUNTIME_DIR");
        const QString folder =
            (withRuntime ? runtime() : cache()) + QStringLiteral("/vestrel_sounds");
        ASSERT_EQ(QtAudioPlayer::cacheFolder(), folder);

        QtAudioPlayer audio(player());
        test::run(audio.play(QStringLiteral("sounds/beep.mp3")));
        EXPECT_TRUE(audio.isPlaying());
        test::run(audio.release());

        const struct stat st = statOf(folder);
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder.toStdString();
        EXPECT_EQ(st.st_mode & 07777, 0700u) << folder.toStdString();
        EXPECT_EQ(st.st_uid, ::geteuid());
        QFile packaged(QStringLiteral(":/assets/sounds/beep.mp3"));
        ASSERT_TRUE(packaged.open(QIODevice::ReadOnly));
        QFile copy(folder + QStringLiteral("/sounds/beep.mp3"));
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly)) << folder.toStdString();
        EXPECT_EQ(copy.readAll(), packaged.readAll());
        QFile args(argsFile());
        ASSERT_TRUE(args.open(QIODevice::ReadOnly));
        EXPECT_EQ(args.readAll().trimmed(), (folder + QStringLiteral("/sounds/beep.mp3")).toUtf8());
        QFile::remove(argsFile());
    }
}

// A folder that someone else could have prepared is never used: nothing is
// copied into it and no sound plays.
TEST_F(SoundFolder, UnsafeFolderIsRefused) {
    const QString folder = runtime() + QStringLiteral("/vestrel_sounds");
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
    struct Case {
        const char* name;
        std::function<bool()> prepare;
        const char* reason;
    };
    const auto makeFolder = [&](mode_t mode) {
        return QDir().mkpath(folder) && ::chmod(QFile::encodeName(folder).constData(), mode) == 0;
    };
    std::vector<Case> cases = {
        {"open to everyone", [&] { return makeFolder(0777); }, "rights to other users"},
        {"readable by the group", [&] { return makeFolder(0750); }, "rights to other users"},
        {"symbolic link to a private folder",
         [&] {
             return QDir().mkpath(elsewhere) &&
                    ::chmod(QFile::encodeName(elsewhere).constData(), 0700) == 0 &&
                    QFile::link(elsewhere, folder);
         },
         "symbolic link"},
        {"a file", [&] { return QFile(folder).open(QIODevice::WriteOnly); }, "not a folder"},
    };
    if (::geteuid() == 0) {
        cases.push_back({"owned by another user",
                         [&] {
                             return makeFolder(0700) &&
                                    ::chown(QFile::encodeName(folder).constData(), 65534, 65534) ==
                                        0;
                         },
                         "another user"});
    }

    for (const Case& c : cases) {
        QFile::remove(folder);
        QDir(folder).removeRecursively();
        QDir(elsewhere).removeRecursively();
        ASSERT_TRUE(c.prepare()) << c.name;

        QtAudioPlayer audio(player());
        try {
            test::run(audio.play(QStringLiteral("sounds/beep.mp3")));
            ADD_FAILURE() << c.name << ": the sound was played";
        } catch (const std::runtime_error& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QLatin1String(c.reason)))
                << c.name << ": " << e.what();
        }
        EXPECT_FALSE(audio.isPlaying()) << c.name;
        EXPECT_FALSE(QFile::exists(argsFile())) << c.name << ": the player was started";
        EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/sounds")))
            << c.name << ": something was copied";
        EXPECT_FALSE(QFile::exists(elsewhere + QStringLiteral("/sounds")))
            << c.name << ": something was copied through the link";
    }
}

// A link put where a cached sound goes is replaced, never written through:
// the file it points at stays as it was.
TEST_F(SoundFolder, LinkInPlaceOfTheSoundIsReplacedNotFollowed) {
    const QString folder = runtime() + QStringLiteral("/vestrel_sounds");
    const QString victim = dir.filePath(QStringLiteral("victim.txt"));
    const QString cached = folder + QStringLiteral("/sounds/beep.mp3");
    {
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("precious");
    }
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/sounds")));
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    ASSERT_TRUE(QFile::link(victim, cached));

    QtAudioPlayer audio(player());
    test::run(audio.play(QStringLiteral("sounds/beep.mp3")));
    test::run(audio.release());

    QFile file(victim);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("precious"));
    EXPECT_TRUE(S_ISREG(statOf(cached).st_mode));
    QFile packaged(QStringLiteral(":/assets/sounds/beep.mp3"));
    ASSERT_TRUE(packaged.open(QIODevice::ReadOnly));
    QFile copy(cached);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), packaged.readAll());
    EXPECT_EQ(QDir(folder + QStringLiteral("/sounds")).entryList(QDir::Files | QDir::System),
              QStringList({QStringLiteral("beep.mp3")}));
}
