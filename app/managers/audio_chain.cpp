#include "managers/audio_chain.h"

#include "utils/async.h"
#include "utils/change_notifier.h"
#include "utils/logging/logging_facility.h"

#include <QCoroSignal>
#include <QTimer>

#include <exception>
#include <utility>

namespace vestrel {

namespace {

// Shared between an operation and the runner that waits for it, so that an
// operation that outlives its time-out still has somewhere to finish.
struct Outcome {
    bool done = false;
    std::exception_ptr error;
    ChangeNotifier ended;
};

QCoro::Task<> watch(std::function<QCoro::Task<>()> operation, std::shared_ptr<Outcome> outcome) {
    try {
        QCoro::Task<> task = operation();
        co_await std::move(task);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
    outcome->ended.notifyListeners();
}

} // namespace

AudioChain::AudioChain()
    : AudioChain(std::make_shared<QtAudioPlayer>()) {}

AudioChain::AudioChain(std::shared_ptr<AudioPlayer> player)
    : m_player(std::move(player)) {}

AudioChain::~AudioChain() {
    // What has not started goes with the chain; the runner stops after the
    // operation under way.
    m_pending->closed = true;
    m_pending->operations.clear();
}

void AudioChain::setPlayer(std::shared_ptr<AudioPlayer> player) {
    m_player = std::move(player);
}

bool AudioChain::isPlaying() const {
    return m_player->isPlaying();
}

std::chrono::milliseconds AudioChain::timeout() const {
    return m_pending->timeout;
}

void AudioChain::setTimeout(std::chrono::milliseconds timeout) {
    m_pending->timeout = timeout;
}

void AudioChain::playLooping(const QString& assetPath, StackTrace where) {
    std::shared_ptr<AudioPlayer> player = m_player;
    enqueue(
        QStringLiteral("loop mode"), [player] { return player->setLoop(true); }, where);
    enqueue(
        QStringLiteral("play"), [player, assetPath] { return player->play(assetPath); }, where);
}

void AudioChain::release(StackTrace where) {
    std::shared_ptr<AudioPlayer> player = m_player;
    enqueue(
        QStringLiteral("release"), [player] { return player->release(); }, where);
}

void AudioChain::enqueue(QString label, std::function<QCoro::Task<>()> run, StackTrace trace) {
    m_pending->operations.push_back({std::move(label), std::move(run), trace});
    if (std::exchange(m_pending->running, true))
        return;
    spawn(drain(m_pending));
}

QCoro::Task<> AudioChain::drain(std::shared_ptr<Pending> pending) {
    try {
        // The first operation starts on a later turn of the event loop, never
        // inside the caller.
        co_await yieldToEventLoop();
        while (!pending->closed && !pending->operations.empty()) {
            Operation next = std::move(pending->operations.front());
            pending->operations.pop_front();
            QCoro::Task<> step = runOne(std::move(next), pending->timeout);
            co_await std::move(step);
        }
    } catch (...) {
        pending->running = false;
        throw;
    }
    pending->running = false;
}

QCoro::Task<> AudioChain::runOne(Operation operation, std::chrono::milliseconds timeout) {
    auto outcome = std::make_shared<Outcome>();
    watch(operation.run, outcome);
    if (!outcome->done) {
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &outcome->ended,
                         &ChangeNotifier::notifyListeners);
        limit.start(timeout);
        co_await qCoro(&outcome->ended, &ChangeNotifier::changed);
    }
    QString error;
    if (!outcome->done)
        error = QStringLiteral("timed out after %1 ms").arg(timeout.count());
    else if (outcome->error)
        error = errorText(outcome->error);
    else
        co_return;
    LoggingFacility::instance().log(
        LogLevel::Error, QStringLiteral("🔊 Audio ") + operation.label + QStringLiteral(" failed"),
        error, operation.trace);
}

} // namespace vestrel
