#pragma once

#include "test_env.h"
#include "utils/async.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>

#include <chrono>
#include <functional>
#include <source_location>

namespace vestrel::test {

// How long waitUntil() gives a condition unless told otherwise.
inline constexpr std::chrono::seconds kWaitLimit{20};

// Turns the event loop (in steps of 20 ms) until `done` holds. A condition
// still false once `limit` has passed is a failure naming the line that
// waited: use it as ASSERT_TRUE(waitUntil(...)).
[[nodiscard]] inline testing::AssertionResult
waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kWaitLimit,
          std::source_location where = std::source_location::current()) {
    const QDeadlineTimer deadline(limit);
    while (!done()) {
        if (deadline.hasExpired())
            return testing::AssertionFailure()
                   << "the condition waited for at " << where.file_name() << ":" << where.line()
                   << " did not hold within " << limit.count() << " ms";
        run(delay(std::chrono::milliseconds(20)), kRunLimit, where);
    }
    return testing::AssertionSuccess();
}

// A period in which nothing is expected to happen: the event loop turns for
// `period`, so whatever would wrongly happen in it has had its chance, and
// the test then checks that it did not.
inline void expectQuietFor(std::chrono::milliseconds period,
                           std::source_location where = std::source_location::current()) {
    run(delay(period), kRunLimit, where);
}

} // namespace vestrel::test
