#pragma once

#include "managers/audio_player.h"

namespace vestrel::test {

// An audio player that plays nothing and never is playing: for tests of
// everything around the sound.
class SilentPlayer : public AudioPlayer {
public:
    QCoro::Task<> setLoop(bool) override { co_return; }
    QCoro::Task<> play(QString) override { co_return; }
    QCoro::Task<> release() override { co_return; }
    bool isPlaying() const override { return false; }
};

} // namespace vestrel::test
