// Qt Multimedia behind MediaBackend, for the sound player process.
#include "media_backend.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QUrl>

#include <memory>

namespace vestrel {
namespace {

class QtMediaBackend final : public MediaBackend {
public:
    QtMediaBackend() {
        m_player.setAudioOutput(&m_output);
        const auto changed = [this] {
            if (onChanged)
                onChanged();
        };
        QObject::connect(&m_player, &QMediaPlayer::mediaStatusChanged, changed);
        QObject::connect(&m_player, &QMediaPlayer::playbackStateChanged, changed);
        QObject::connect(&m_player, &QMediaPlayer::errorOccurred, changed);
    }

    void setLoop(bool loop) override {
        m_player.setLoops(loop ? QMediaPlayer::Infinite : QMediaPlayer::Once);
    }

    void play(const QString& file) override {
        // Setting the source reports a stopped player loading its media; that
        // is no failure until play() has been asked for.
        m_requested = false;
        m_player.setSource(QUrl::fromLocalFile(file));
        m_requested = true;
        m_player.play();
    }

    void stop() override {
        m_requested = false;
        m_player.stop();
        m_player.setSource(QUrl());
    }

    bool isPlaying() const override {
        return m_player.playbackState() == QMediaPlayer::PlayingState;
    }

    Status status(QString& error) const override {
        const QString detail = m_player.errorString().isEmpty()
                                   ? QString()
                                   : QStringLiteral(": ") + m_player.errorString();
        if (m_player.error() != QMediaPlayer::NoError) {
            error = QStringLiteral("cannot play") + detail;
            return Status::Failed;
        }
        const QMediaPlayer::MediaStatus media = m_player.mediaStatus();
        if (media == QMediaPlayer::InvalidMedia) {
            error = QStringLiteral("cannot decode") + detail;
            return Status::Failed;
        }
        if (media == QMediaPlayer::LoadedMedia || media == QMediaPlayer::BufferingMedia ||
            media == QMediaPlayer::BufferedMedia || media == QMediaPlayer::EndOfMedia)
            return Status::Started;
        if (!m_requested)
            return Status::Loading;
        if (m_player.playbackState() == QMediaPlayer::StoppedState ||
            media == QMediaPlayer::NoMedia) {
            error = QStringLiteral("playback stopped before it started");
            return Status::Failed;
        }
        return Status::Loading;
    }

private:
    bool m_requested = false;
    QAudioOutput m_output;
    QMediaPlayer m_player;
};

} // namespace

MediaBackend* createQtMediaBackend(QString* error) {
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
    if (QMediaDevices::audioOutputs().isEmpty()) {
        if (error)
            *error = QStringLiteral("no audio output device");
        return nullptr;
    }
    return new QtMediaBackend();
}

} // namespace vestrel
