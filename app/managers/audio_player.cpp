#include "managers/audio_player.h"

#include "utils/change_notifier.h"
#include "utils/file_io.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QUrl>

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

std::runtime_error playerError(const QMediaPlayer& player, const QString& what) {
    const QString detail =
        player.errorString().isEmpty() ? QString() : QStringLiteral(": ") + player.errorString();
    return std::runtime_error((what + detail).toStdString());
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
    if (m_player)
        return;
#ifdef Q_OS_LINUX
    // Without extra GStreamer plugins the GStreamer backend cannot decode MP3;
    // the FFmpeg one can. The backend is chosen at the first use of the
    // multimedia module, so this is the last moment to pick it. An explicit
    // choice is kept.
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
#endif
    // Qt's FFmpeg backend crashes when it plays without any output device:
    // such a machine shows its alerts silently.
    if (QMediaDevices::audioOutputs().isEmpty())
        throw std::runtime_error("no audio output device");
    m_player = std::make_unique<QMediaPlayer>();
    m_output = std::make_unique<QAudioOutput>();
    m_player->setAudioOutput(m_output.get());
    m_player->setLoops(m_loop ? QMediaPlayer::Infinite : QMediaPlayer::Once);
}

QCoro::Task<> QtAudioPlayer::setLoop(bool loop) {
    m_loop = loop;
    if (m_player)
        m_player->setLoops(loop ? QMediaPlayer::Infinite : QMediaPlayer::Once);
    co_return;
}

QCoro::Task<> QtAudioPlayer::play(QString assetPath) {
    const QString file = cachedCopy(assetPath);
    ensurePlayer();
    QMediaPlayer* player = m_player.get();

    // Re-checks the player's state whenever it reports a change.
    ChangeNotifier changes;
    QObject::connect(player, &QMediaPlayer::mediaStatusChanged, &changes,
                     &ChangeNotifier::notifyListeners);
    QObject::connect(player, &QMediaPlayer::playbackStateChanged, &changes,
                     &ChangeNotifier::notifyListeners);
    QObject::connect(player, &QMediaPlayer::errorOccurred, &changes,
                     &ChangeNotifier::notifyListeners);

    player->setSource(QUrl::fromLocalFile(file));
    player->play();

    for (;;) {
        if (player->error() != QMediaPlayer::NoError)
            throw playerError(*player, QStringLiteral("Cannot play ") + assetPath);
        const QMediaPlayer::MediaStatus status = player->mediaStatus();
        if (status == QMediaPlayer::InvalidMedia)
            throw playerError(*player, QStringLiteral("Cannot decode ") + assetPath);
        if (status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferingMedia ||
            status == QMediaPlayer::BufferedMedia || status == QMediaPlayer::EndOfMedia)
            co_return;
        if (player->playbackState() == QMediaPlayer::StoppedState ||
            status == QMediaPlayer::NoMedia)
            throw std::runtime_error(
                ("Playback of " + assetPath + " stopped before it started").toStdString());
        co_await qCoro(&changes, &ChangeNotifier::changed);
    }
}

QCoro::Task<> QtAudioPlayer::release() {
    if (m_player) {
        m_player->stop();
        m_player->setSource(QUrl());
    }
    co_return;
}

bool QtAudioPlayer::isPlaying() const {
    return m_player && m_player->playbackState() == QMediaPlayer::PlayingState;
}

} // namespace vestrel
