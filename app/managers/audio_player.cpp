#include "managers/audio_player.h"

#include "utils/change_notifier.h"
#include "utils/file_io.h"

#include "platform/media/media_backend.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <stdexcept>
#include <utility>

#ifdef Q_OS_WIN
#include "platform/win32/kill_on_close_job.h"
#else
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vestrel {

namespace {

// A relative path that stays inside the assets folder.
bool isSafeAssetPath(const QString& path) {
    if (path.isEmpty() || QDir::isAbsolutePath(path) || path.contains(QLatin1Char('\\')))
        return false;
    const QString clean = QDir::cleanPath(path);
    return clean == path && clean != QLatin1String("..") && !clean.startsWith(QLatin1String("../"));
}

// The form of an asset the sound player reads. The Windows player reads WAV
// only, so there the client carries each sound as a .wav of the same name.
QString playableAsset(const QString& assetPath) {
#ifdef Q_OS_WIN
    if (assetPath.endsWith(QLatin1String(".mp3"), Qt::CaseInsensitive))
        return assetPath.chopped(4) + QStringLiteral(".wav");
#endif
    return assetPath;
}

#ifdef Q_OS_WIN
// The job every sound player runs in. Its handle closes when the client ends,
// however it ends, and Windows then ends the players in it.
win32::KillOnCloseJob& playerJob() {
    static win32::KillOnCloseJob job;
    return job;
}
#endif

// Drives one sound player process per play(): the process prints "started" or
// "failed <reason>" and plays until it is killed (or, played once, until the
// sound ends).
class ProcessMediaBackend final : public MediaBackend {
public:
    explicit ProcessMediaBackend(QString program)
        : m_program(std::move(program)) {}

    ~ProcessMediaBackend() override {
        // Killed processes end at once; reaping them here keeps their owner
        // from doing it with our handlers still connected.
        for (QProcess* process : m_owner.findChildren<QProcess*>()) {
            QObject::disconnect(process, nullptr, nullptr, nullptr);
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(1000);
            }
        }
    }

    void setLoop(bool loop) override { m_loop = loop; }

    void play(const QString& file) override {
        stop();
        m_status = Status::Loading;
        m_error.clear();
        auto* process = new QProcess(&m_owner);
        m_process = process;
        process->setStandardErrorFile(QProcess::nullDevice());
        QObject::connect(process, &QProcess::readyReadStandardOutput, process,
                         [this, process] { readAnswer(process); });
        QObject::connect(process, &QProcess::finished, process, [this, process](int code) {
            readAnswer(process);
            ended(process, QStringLiteral("the sound player ended with code %1").arg(code));
        });
        QObject::connect(process, &QProcess::errorOccurred, process,
                         [this, process](QProcess::ProcessError error) {
                             if (error == QProcess::FailedToStart)
                                 ended(process, QStringLiteral("cannot start the sound player: ") +
                                                    process->errorString());
                         });
        QStringList args;
        if (m_loop)
            args << QStringLiteral("--loop");
        args << file;
#ifdef Q_OS_WIN
        // The player is created suspended and resumed once it is in the job,
        // so it never runs outside it. Its handles stay Qt's.
        Q_PROCESS_INFORMATION* created = nullptr;
        process->setCreateProcessArgumentsModifier(
            [&created](QProcess::CreateProcessArguments* arguments) {
                arguments->flags |= CREATE_SUSPENDED;
                created = arguments->processInformation;
            });
        process->start(m_program, args, QIODevice::ReadOnly);
        process->setCreateProcessArgumentsModifier({});
        if (created && process == m_process && process->state() == QProcess::Running)
            runInJob(process, *created);
#else
        process->start(m_program, args, QIODevice::ReadOnly);
#endif
    }

    void stop() override {
        QProcess* process = std::exchange(m_process, nullptr);
        if (!process)
            return;
        QObject::disconnect(process, nullptr, nullptr, nullptr);
        if (process->state() == QProcess::NotRunning) {
            process->deleteLater();
            return;
        }
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
        process->kill();
    }

    bool isPlaying() const override {
        return m_process && m_status == Status::Started && m_process->state() == QProcess::Running;
    }

    Status status(QString& error) const override {
        error = m_error;
        return m_status;
    }

private:
#ifdef Q_OS_WIN
    void runInJob(QProcess* process, const PROCESS_INFORMATION& created) {
        QString why;
        if (!playerJob().valid())
            why = QStringLiteral("no job to run the sound player in");
        else if (!playerJob().add(created.hProcess))
            why = QStringLiteral("cannot put the sound player into its job: ") +
                  qt_error_string(static_cast<int>(GetLastError()));
        else if (ResumeThread(created.hThread) == static_cast<DWORD>(-1))
            why = QStringLiteral("cannot resume the sound player: ") +
                  qt_error_string(static_cast<int>(GetLastError()));
        if (why.isEmpty())
            return;
        process->kill();
        ended(process, why);
    }
#endif

    void readAnswer(QProcess* process) {
        while (process == m_process && process->canReadLine()) {
            const QString line = QString::fromUtf8(process->readLine()).trimmed();
            if (m_status != Status::Loading)
                continue;
            if (line == QLatin1String("started")) {
                m_status = Status::Started;
            } else if (line.startsWith(QLatin1String("failed"))) {
                m_status = Status::Failed;
                m_error = line.mid(6).trimmed();
            } else {
                continue;
            }
            changed();
        }
    }

    void ended(QProcess* process, const QString& why) {
        if (process != m_process)
            return;
        if (m_status == Status::Loading) {
            m_status = Status::Failed;
            m_error = why;
        }
        changed();
    }

    void changed() {
        if (onChanged)
            onChanged();
    }

    QString m_program;
    bool m_loop = false;
    Status m_status = Status::Loading;
    QString m_error;
    QObject m_owner; // parent of every process started
    QProcess* m_process = nullptr;
};

} // namespace

QtAudioPlayer::QtAudioPlayer(QString playerProgram)
    : m_playerProgram(std::move(playerProgram)) {}

QtAudioPlayer::~QtAudioPlayer() = default;

QString QtAudioPlayer::defaultPlayerProgram() {
#ifdef Q_OS_WIN
    return QCoreApplication::applicationDirPath() + QStringLiteral("/vestrel-sound-player.exe");
#else
    return QCoreApplication::applicationDirPath() + QStringLiteral("/vestrel-sound-player");
#endif
}

QString QtAudioPlayer::cacheFolder() {
#ifdef Q_OS_WIN
    return QDir::tempPath() + QStringLiteral("/vestrel_sounds");
#else
    // The shared /tmp would let another local user put files in our place.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime))
        return QDir::cleanPath(runtime) + QStringLiteral("/vestrel_sounds");
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty())
        return {}; // no home folder: nowhere private to copy to
    return cache + QStringLiteral("/vestrel_sounds");
#endif
}

void QtAudioPlayer::ensurePrivateCacheFolder(const QString& folder) {
    if (folder.isEmpty())
        throw FileError("No folder private to the user for the sounds");
#ifdef Q_OS_WIN
    if (!QDir().mkpath(folder))
        throw FileError(("Cannot create the sound folder " + folder).toStdString());
#else
    const QByteArray path = QFile::encodeName(folder);
    const auto refuse = [&folder](const char* why) {
        throw FileError(("Sound folder " + folder + " refused: " + why).toStdString());
    };
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) {
        if (errno != ENOENT)
            refuse(std::strerror(errno));
        if (!QDir().mkpath(QFileInfo(folder).absolutePath()))
            refuse("cannot create its parent folder");
        // Someone else may create it first: whatever exists is examined below.
        if (::mkdir(path.constData(), 0700) == 0)
            ::chmod(path.constData(), 0700); // whatever the umask left out
        else if (errno != EEXIST)
            refuse(std::strerror(errno));
        if (::lstat(path.constData(), &st) != 0)
            refuse(std::strerror(errno));
    }
    if (S_ISLNK(st.st_mode))
        refuse("it is a symbolic link");
    if (!S_ISDIR(st.st_mode))
        refuse("it is not a folder");
    if (st.st_uid != ::geteuid())
        refuse("it belongs to another user");
    if ((st.st_mode & 077) != 0)
        refuse("it grants rights to other users than its owner");
#endif
}

void QtAudioPlayer::writeWithoutFollowingLinks(const QString& target, const QByteArray& content) {
    // A new file beside the target, renamed over its name: the rename replaces
    // whatever entry holds the name, a link included, and never writes
    // through it.
    const auto fail = [&target](const QString& why) {
        throw FileError(("Cannot write " + target + ": " + why).toStdString());
    };
    QTemporaryFile temp(target + QStringLiteral(".XXXXXX"));
    if (!temp.open())
        fail(temp.errorString());
    if (temp.write(content) != content.size() || !temp.flush())
        fail(temp.errorString());
    temp.close();
#ifdef Q_OS_WIN
    QFile::remove(target);
    if (!temp.rename(target))
        fail(temp.errorString());
#else
    if (::rename(QFile::encodeName(temp.fileName()).constData(),
                 QFile::encodeName(target).constData()) != 0)
        fail(QString::fromLocal8Bit(std::strerror(errno)));
#endif
    // The file is the target now and no longer temporary. QTemporaryFile::rename()
    // gives the object the target's name, so removing it on destruction would
    // delete the sound just written.
    temp.setAutoRemove(false);
}

QString QtAudioPlayer::cachedCopy(const QString& assetPath) {
    if (!isSafeAssetPath(assetPath))
        throw std::invalid_argument(("Not an asset path: " + assetPath).toStdString());
    const QString folder = cacheFolder();
    ensurePrivateCacheFolder(folder);
    const QString target = folder + QLatin1Char('/') + assetPath;
    const QFileInfo held(target);
    if (m_copied.contains(assetPath) && held.isFile() && !held.isSymLink())
        return target;

    QFile source(QStringLiteral(":/assets/") + assetPath);
    if (!source.open(QIODevice::ReadOnly))
        throw std::runtime_error(("No packaged asset assets/" + assetPath).toStdString());
    const QByteArray content = source.readAll();
    if (!QDir().mkpath(QFileInfo(target).absolutePath()))
        throw FileError(("Cannot create the folder of " + target).toStdString());
    // Nor is a folder inside it followed when it is a link.
    for (QString sub = QFileInfo(assetPath).path(); sub != QStringLiteral(".");
         sub = QFileInfo(sub).path()) {
        if (QFileInfo(folder + QLatin1Char('/') + sub).isSymLink())
            throw FileError(
                ("Sound folder " + folder + '/' + sub + " refused: it is a symbolic link")
                    .toStdString());
    }
    writeWithoutFollowingLinks(target, content);
    m_copied.insert(assetPath);
    return target;
}

void QtAudioPlayer::ensurePlayer() {
    if (m_backend)
        return;
    m_backend = std::make_unique<ProcessMediaBackend>(m_playerProgram);
    m_backend->setLoop(m_loop);
}

QCoro::Task<> QtAudioPlayer::setLoop(bool loop) {
    m_loop = loop;
    if (m_backend)
        m_backend->setLoop(loop);
    co_return;
}

QCoro::Task<> QtAudioPlayer::play(QString assetPath) {
    const QString file = cachedCopy(playableAsset(assetPath));
    ensurePlayer();

    // Re-checks the player's state whenever it reports a change.
    ChangeNotifier changes;
    m_backend->onChanged = [&changes] {
        changes.notifyListeners();
    };
    struct Detach {
        MediaBackend* backend;
        ~Detach() { backend->onChanged = nullptr; }
    } detach{m_backend.get()};

    m_backend->play(file);
    for (;;) {
        QString error;
        switch (m_backend->status(error)) {
        case MediaBackend::Status::Started:
            co_return;
        case MediaBackend::Status::Failed:
            throw std::runtime_error(("Cannot play " + assetPath + ": " + error).toStdString());
        case MediaBackend::Status::Loading:
            break;
        }
        co_await qCoro(&changes, &ChangeNotifier::changed);
    }
}

QCoro::Task<> QtAudioPlayer::release() {
    if (m_backend)
        m_backend->stop();
    co_return;
}

bool QtAudioPlayer::isPlaying() const {
    return m_backend && m_backend->isPlaying();
}

} // namespace vestrel
