#include "managers/audio_chain.h"
#include "utils/change_notifier.h"

#include "support/test_env.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QCoroSignal>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

using namespace vestrel;
using namespace std::chrono;

namespace {

// Records every call on a shared list, with its own name; play can be made to
// fail or to hang until unblocked.
class FakePlayer : public AudioPlayer {
public:
    struct State {
        std::vector<QString> calls;
        bool failPlay = false;
        bool hangPlay = false;
        ChangeNotifier unblock;
    };

    FakePlayer(std::shared_ptr<State> state, QString name = {})
        : m_state(std::move(state))
        , m_name(std::move(name)) {}

    QCoro::Task<> setLoop(bool loop) override {
        note(loop ? QStringLiteral("loop") : QStringLiteral("no loop"));
        co_return;
    }
    QCoro::Task<> play(QString assetPath) override {
        std::shared_ptr<State> state = m_state;
        note(QStringLiteral("play ") + assetPath);
        if (state->failPlay)
            throw std::runtime_error("no audio device");
        if (state->hangPlay)
            co_await qCoro(&state->unblock, &ChangeNotifier::changed);
        m_playing = true;
    }
    QCoro::Task<> release() override {
        note(QStringLiteral("release"));
        m_playing = false;
        co_return;
    }
    bool isPlaying() const override { return m_playing; }

private:
    void note(const QString& call) {
        m_state->calls.push_back(m_name.isEmpty() ? call : m_name + QLatin1Char(' ') + call);
    }

    std::shared_ptr<State> m_state;
    QString m_name;
    bool m_playing = false;
};

class AudioChainTest : public ::testing::Test {
protected:
    ~AudioChainTest() override {
        // Lets a hung fake operation finish before the state goes away.
        state->unblock.notifyListeners();
    }

    std::shared_ptr<FakePlayer::State> state = std::make_shared<FakePlayer::State>();
};

TEST_F(AudioChainTest, RunsOperationsInTheOrderQueuedAfterTheCallerHasReturned) {
    AudioChain chain(std::make_shared<FakePlayer>(state, QStringLiteral("A")));
    chain.playLooping(QStringLiteral("sounds/siren.mp3"));
    chain.release();
    // A player swapped in meanwhile gets only what is queued after the swap.
    chain.setPlayer(std::make_unique<FakePlayer>(state, QStringLiteral("B")));
    chain.playLooping(QStringLiteral("sounds/chime.mp3"));
    EXPECT_TRUE(state->calls.empty()) << "an operation ran inside the caller";

    ASSERT_TRUE(test::waitUntil([&] { return state->calls.size() == 5; }));
    EXPECT_EQ(state->calls, (std::vector<QString>{"A loop", "A play sounds/siren.mp3", "A release",
                                                  "B loop", "B play sounds/chime.mp3"}));
    EXPECT_TRUE(chain.isPlaying());
    EXPECT_TRUE(test::records(LogLevel::Error).empty());

    // A chain that ran dry starts again, still never inside the caller.
    chain.release();
    EXPECT_EQ(state->calls.size(), 5u);
    ASSERT_TRUE(test::waitUntil([&] { return state->calls.size() == 6; }));
    EXPECT_EQ(state->calls.back(), QStringLiteral("B release"));
    EXPECT_FALSE(chain.isPlaying());
}

// A play that fails or never completes is reported with the place it was
// queued, and the release queued behind it still runs.
TEST_F(AudioChainTest, FailureOrTimeOutIsReportedWithWhereItWasQueuedAndTheChainGoesOn) {
    struct Case {
        const char* name;
        bool fail;
        bool hang;
        const char* error;
    };
    const Case cases[] = {
        {"failing", true, false, "no audio device"},
        {"hung", false, true, "timed out after 100 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoggingFacility::instance().clearHistory();
        state->calls.clear();
        state->failPlay = c.fail;
        state->hangPlay = c.hang;
        AudioChain chain(std::make_shared<FakePlayer>(state));
        chain.setTimeout(100ms);
        const int queuedAt = __LINE__ + 1;
        chain.playLooping(QStringLiteral("sounds/siren.mp3"));
        chain.release();

        ASSERT_TRUE(test::waitUntil([&] { return state->calls.size() == 3; }));
        EXPECT_EQ(state->calls, (std::vector<QString>{"loop", "play sounds/siren.mp3", "release"}));
        const std::vector<LogRecord> failed = test::records(LogLevel::Error);
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(failed[0].message, QStringLiteral("🔊 Audio play failed"));
        EXPECT_EQ(failed[0].error, QString::fromUtf8(c.error));
        EXPECT_TRUE(
            failed[0].stackTrace.contains(QStringLiteral("audio_chain_test.cpp:%1").arg(queuedAt)))
            << failed[0].stackTrace.toStdString();
        state->unblock.notifyListeners();
    }
}

TEST_F(AudioChainTest, DestroyedWhileAnOperationIsPendingDropsTheRest) {
    state->hangPlay = true;
    auto chain = std::make_unique<AudioChain>(std::make_shared<FakePlayer>(state));
    chain->setTimeout(200ms);
    chain->playLooping(QStringLiteral("sounds/siren.mp3"));
    chain->release();
    ASSERT_TRUE(test::waitUntil([&] { return state->calls.size() == 2; }));

    chain.reset();
    state->unblock.notifyListeners();
    // Past the time-out the hung play had: the runner has had every chance
    // to touch the chain again.
    test::expectQuietFor(300ms);
    EXPECT_EQ(state->calls, (std::vector<QString>{"loop", "play sounds/siren.mp3"}));
    EXPECT_TRUE(test::records(LogLevel::Error).empty());
}

} // namespace
