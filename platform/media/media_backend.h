#pragma once

#include <QString>

#include <functional>

namespace vestrel {

// The part of sound playback that needs Qt Multimedia. The Qt Multimedia
// implementation runs in the sound player process (vestrel-sound-player); the
// client drives that process through the same interface.
class MediaBackend {
public:
    enum class Status { Loading, Started, Failed };

    virtual ~MediaBackend() = default;

    virtual void setLoop(bool loop) = 0;
    // Starts playing a local file; progress is reported through onChanged.
    virtual void play(const QString& file) = 0;
    virtual void stop() = 0;
    virtual bool isPlaying() const = 0;
    // Where the last play() stands; `error` is filled for Failed.
    virtual Status status(QString& error) const = 0;

    // Called whenever the player's state changes.
    std::function<void()> onChanged;
};

// The Qt Multimedia player. Throws nothing: returns nullptr and fills `error`
// when no player can be made (for example, no audio output device).
MediaBackend* createQtMediaBackend(QString* error);

} // namespace vestrel
