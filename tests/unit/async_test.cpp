// Tasks started without being waited for, and the test runner's own limit.
#include "utils/async.h"
#include "utils/change_notifier.h"

#include "support/test_env.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QCoroSignal>
#include <QTest>

#include <memory>
#include <stdexcept>

using namespace vestrel;
using namespace std::chrono_literals;

namespace {

// Waits until `gate` notifies, then yields `value`.
QCoro::Task<int> afterGate(ChangeNotifier& gate, int value) {
    co_await qCoro(&gate, &ChangeNotifier::changed);
    co_return value;
}

} // namespace

TEST(Spawn, ThenRunsOnlyWhileTheOwnerLives) {
    ChangeNotifier gate;
    auto kept = std::make_unique<QObject>();
    auto dropped = std::make_unique<QObject>();
    int seen = 0;
    bool droppedCalled = false;
    spawn(kept.get(), afterGate(gate, 7), [&](int value) { seen = value; });
    spawn(dropped.get(), afterGate(gate, 8), [&](int) { droppedCalled = true; });

    // The owner goes away while its task waits.
    dropped.reset();
    gate.notifyListeners();
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, 7);
    EXPECT_FALSE(droppedCalled);

    // A failing task is reported and its follow-up does not run.
    LoggingFacility::instance().clearHistory();
    bool failedCalled = false;
    spawn(
        kept.get(),
        []() -> QCoro::Task<> {
            throw std::runtime_error("lost the feed");
            co_return;
        }(),
        [&] { failedCalled = true; });
    QCoreApplication::processEvents();
    EXPECT_FALSE(failedCalled);
    EXPECT_FALSE(test::recordsContaining(QStringLiteral("lost the feed")).empty());
}

TEST(TestRunner, TaskThatNeverEndsFailsTheTestAtItsRunCall) {
    ChangeNotifier never;
    EXPECT_NONFATAL_FAILURE(
        {
            try {
                test::run(afterGate(never, 1), 200ms);
            } catch (const std::runtime_error&) {
            }
        },
        "did not finish within 200 ms");
    // The task still finishes afterwards, into memory of its own.
    never.notifyListeners();
    QCoreApplication::processEvents();
}
