#include "managers/audio_player.h"

#include "utils/change_notifier.h"
#include "utils/file_io.h"

#include "platform/media/media_backend.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>

#include <stdexcept>

namespace vestrel {

namespace {

// A relative path that stays inside the assets folder.
bool isSafeAssetPath(const QString& path) {
    if (path.isEmpty() || QDir::isAbsolutePath(path) || path.contains(QLatin1Char('\\')))
        return false;
    const QString clean = QDir::cleanPath(path);
    return clean == path && clean != QLatin1String("..") && !clean.startsWith(QLatin1String("../"));
}

// Loads the sound module that sits beside the executable, once.
std::unique_ptr<MediaBackend> loadMediaBackend() {
    using Factory = MediaBackend* (*)(QString*);
    static QLibrary library;
    if (!library.isLoaded()) {
        library.setFileName(QCoreApplication::applicationDirPath() +
                            QStringLiteral("/libvestrel_media"));
        if (!library.load())
            throw std::runtime_error(
                ("Cannot load the sound module: " + library.errorString()).toStdString());
    }
    const auto create = reinterpret_cast<Factory>(library.resolve("vestrel_create_media_backend"));
    if (!create)
        throw std::runtime_error("The sound module has no player");
    QString error;
    std::unique_ptr<MediaBackend> backend(create(&error));
    if (!backend)
        throw std::runtime_error(error.toStdString());
    return backend;
}

} // namespace

QtAudioPlayer::QtAudioPlayer() = default;

QtAudioPlayer::~QtAudioPlayer() = default;

QString QtAudioPlayer::cacheFolder() {
    return QDir::tempPath() + QStringLiteral("/vestrel_sounds");
}

QString QtAudioPlayer::cachedCopy(const QString& assetPath) {
    if (!isSafeAssetPath(assetPath))
        throw std::invalid_argument(("Not an asset path: " + assetPath).toStdString());
    const QString target = cacheFolder() + QLatin1Char('/') + assetPath;
    if (m_copied.contains(assetPath) && QFileInfo::exists(target))
        return target;

    QFile source(QStringLiteral(":/assets/") + assetPath);
    if (!source.open(QIODevice::ReadOnly))
        throw std::runtime_error(("No packaged asset assets/" + assetPath).toStdString());
    const QByteArray content = source.readAll();
    if (!QDir().mkpath(QFileInfo(target).absolutePath()))
        throw FileError(("Cannot create the folder of " + target).toStdString());
    file_io::replaceContent(target, content);
    m_copied.insert(assetPath);
    return target;
}

void QtAudioPlayer::ensurePlayer() {
    if (m_backend)
        return;
    m_backend = loadMediaBackend();
    m_backend->setLoop(m_loop);
}

QCoro::Task<> QtAudioPlayer::setLoop(bool loop) {
    m_loop = loop;
    if (m_backend)
        m_backend->setLoop(loop);
    co_return;
}

QCoro::Task<> QtAudioPlayer::play(QString assetPath) {
    const QString file = cachedCopy(assetPath);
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
