#pragma once

#include <QCoroTask>
#include <QSet>
#include <QString>

#include <memory>

namespace vestrel {

class MediaBackend;

// Plays the packaged sounds. Every operation may fail (throw to the awaiting
// coroutine); a machine without an audio device fails them, nothing else.
class AudioPlayer {
public:
    virtual ~AudioPlayer() = default;

    // With loop on, a sound started by play() repeats until release().
    virtual QCoro::Task<> setLoop(bool loop) = 0;
    // Plays the packaged asset at `assetPath`, relative to the assets folder
    // ("sounds/siren.mp3"). Completes once playback has started.
    virtual QCoro::Task<> play(QString assetPath) = 0;
    // Stops playback and frees the source.
    virtual QCoro::Task<> release() = 0;
    virtual bool isPlaying() const = 0;
};

// The Qt Multimedia player. An asset is copied once per run from the resources
// (":/assets/<path>") to "<cacheFolder()>/<path>" and played from there. On
// Windows, where the player reads WAV only, an MP3 asset is played from the
// WAV of the same name beside it in the resources, and each player runs in a
// job that ends it with the client.
// Each sound plays in a sound player process beside the executable, started by
// play() and killed by release(): the multimedia stack and its decoders never
// load into the client, cannot crash it, and take no memory between alerts.
class QtAudioPlayer : public AudioPlayer {
public:
    explicit QtAudioPlayer(QString playerProgram = defaultPlayerProgram());
    ~QtAudioPlayer() override;

    QCoro::Task<> setLoop(bool loop) override;
    QCoro::Task<> play(QString assetPath) override;
    QCoro::Task<> release() override;
    bool isPlaying() const override;

    // The folder the assets are copied to, one only the user can write:
    // "$XDG_RUNTIME_DIR/vestrel_sounds", else "vestrel_sounds" in the user's
    // cache folder (on Windows, in the user's temporary folder).
    static QString cacheFolder();
    // vestrel-sound-player (vestrel-sound-player.exe) beside the executable.
    static QString defaultPlayerProgram();

private:
    // Creates `folder` with mode 0700 when missing. Throws FileError, and
    // nothing is copied or played, when it is a symbolic link, belongs to
    // another user or grants any rights beyond the owner's.
    static void ensurePrivateCacheFolder(const QString& folder);
    QString cachedCopy(const QString& assetPath);
    // Puts `content` under `target` as a new regular file, never writing
    // through a link found there.
    static void writeWithoutFollowingLinks(const QString& target, const QByteArray& content);
    void ensurePlayer();

    QString m_playerProgram;
    bool m_loop = false;
    QSet<QString> m_copied;
    std::unique_ptr<MediaBackend> m_backend;
};

} // namespace vestrel
