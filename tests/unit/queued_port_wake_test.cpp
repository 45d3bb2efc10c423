// Native ports delivered on the Qt event loop: what the Windows proxy resolver
// relies on when WinHTTP's threads post the bridge's records.
#include "queued_port_wake.h"
#include "wait.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace vestrel;
using namespace std::chrono_literals;

namespace {

// A port whose messages are taken on the loop as they are announced.
struct Receiver {
    std::vector<std::int64_t> received;
    bool offLoopThread = false;
    std::unique_ptr<NativePort> port;
    std::unique_ptr<QueuedPortWake> wake;

    Receiver() {
        wake = std::make_unique<QueuedPortWake>([this] {
            offLoopThread |= QThread::currentThread() != QCoreApplication::instance()->thread();
            for (std::int64_t value : port->take())
                received.push_back(value);
        });
        port = std::make_unique<NativePort>(wake->wake());
    }
};

// The values one thread posted, in the order the receiver got them.
std::vector<std::int64_t> fromThread(const std::vector<std::int64_t>& values, std::int64_t thread) {
    std::vector<std::int64_t> out;
    for (std::int64_t v : values)
        if (v / 1'000'000 == thread)
            out.push_back(v % 1'000'000);
    return out;
}

} // namespace

TEST(QueuedPortWake, EveryThreadsMessagesArriveOnTheLoopInPostingOrderForEachPort) {
    constexpr int kThreads = 4;
    constexpr int kEach = 2000;
    Receiver a, b;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Odd values to one port, even to the other, interleaved.
                const std::int64_t value = std::int64_t(t) * 1'000'000 + i;
                NativePort::post(i % 2 ? a.port->id() : b.port->id(), value);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_TRUE(test::waitUntil(
        [&] { return a.received.size() + b.received.size() == std::size_t(kThreads * kEach); },
        5s));

    EXPECT_FALSE(a.offLoopThread);
    EXPECT_FALSE(b.offLoopThread);
    for (int t = 0; t < kThreads; ++t) {
        std::vector<std::int64_t> odd, even;
        for (int i = 0; i < kEach; ++i)
            (i % 2 ? odd : even).push_back(i);
        EXPECT_EQ(fromThread(a.received, t), odd) << "thread " << t;
        EXPECT_EQ(fromThread(b.received, t), even) << "thread " << t;
    }
}

TEST(QueuedPortWake, RecordsForAClosedPortGoToTheDiscardAndNoHandlerRunsAfterClosing) {
    std::mutex mutex;
    std::vector<std::int64_t> discarded;
    NativePort::setDiscard([&](std::int64_t value) {
        std::lock_guard lock(mutex);
        discarded.push_back(value);
    });

    int handled = 0;
    auto wake = std::make_unique<QueuedPortWake>([&] { ++handled; });
    auto port = std::make_unique<NativePort>(wake->wake());
    const std::int64_t id = port->id();
    std::thread poster([id] {
        NativePort::post(id, 7);
        NativePort::post(id, 8);
    });
    poster.join();
    // Closed before the loop turned: the records waiting are discarded, and
    // the wake already queued does not reach the handler.
    wake.reset();
    port.reset();
    EXPECT_FALSE(NativePort::post(id, 9));
    QCoreApplication::processEvents();
    test::expectQuietFor(20ms);

    EXPECT_EQ(handled, 0);
    std::lock_guard lock(mutex);
    EXPECT_EQ(discarded, (std::vector<std::int64_t>{7, 8, 9}));
    NativePort::setDiscard(nullptr);
}
