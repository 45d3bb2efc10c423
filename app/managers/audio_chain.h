#pragma once

#include "managers/audio_player.h"
#include "utils/stack_trace.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>

namespace vestrel {

// Drives the player for the alerts: operations are queued and run one after
// another by one runner, the first on a later turn of the event loop, never
// inside the caller. Each may take `timeout()` before the next one starts; a
// failure or a time-out is logged with the place the operation was queued,
// and the chain goes on. Destroying the chain drops what has not started; an
// operation under way finishes on its own (it holds its player).
class AudioChain {
public:
    // The chain on the Qt Multimedia player.
    AudioChain();
    explicit AudioChain(std::shared_ptr<AudioPlayer> player);
    ~AudioChain();

    AudioChain(const AudioChain&) = delete;
    AudioChain& operator=(const AudioChain&) = delete;

    // Replaces the player. Operations already queued keep the player they were
    // queued for.
    void setPlayer(std::shared_ptr<AudioPlayer> player);
    bool isPlaying() const;

    std::chrono::milliseconds timeout() const;
    void setTimeout(std::chrono::milliseconds timeout);

    // Queues loop mode on, then playing the packaged asset `assetPath`.
    void playLooping(const QString& assetPath, StackTrace where = StackTrace::current());
    // Queues releasing the sound.
    void release(StackTrace where = StackTrace::current());

private:
    struct Operation {
        QString label;
        std::function<QCoro::Task<>()> run;
        StackTrace trace; // where it was queued
    };
    // Shared with the runner, which may outlive the chain by one operation.
    struct Pending {
        std::deque<Operation> operations;
        std::chrono::milliseconds timeout{10'000};
        bool running = false;
        bool closed = false;
    };

    void enqueue(QString label, std::function<QCoro::Task<>()> run, StackTrace trace);
    static QCoro::Task<> drain(std::shared_ptr<Pending> pending);
    static QCoro::Task<> runOne(Operation operation, std::chrono::milliseconds timeout);

    std::shared_ptr<AudioPlayer> m_player;
    std::shared_ptr<Pending> m_pending = std::make_shared<Pending>();
};

} // namespace vestrel
