#pragma once

#include "utils/logging/logging_facility.h"

#include <QCoroTask>
#include <QCoroTimer>
#include <QTimer>

#include <chrono>

namespace vestrel {

// Starts a task without waiting for it. Its failure is reported to the logging
// facility instead of being dropped.
inline void spawn(QCoro::Task<> task, StackTrace trace = StackTrace::current()) {
    [](QCoro::Task<> inner, StackTrace where) -> QCoro::Task<> {
        try {
            co_await std::move(inner);
        } catch (...) {
            LoggingFacility::instance().handle(std::current_exception(), where);
        }
    }(std::move(task), trace);
}

template <typename T> void spawn(QCoro::Task<T> task, StackTrace trace = StackTrace::current()) {
    spawn(
        [](QCoro::Task<T> inner) -> QCoro::Task<> {
            co_await std::move(inner);
        }(std::move(task)),
        trace);
}

// Gives the event loop one turn before continuing.
inline QCoro::Task<> yieldToEventLoop() {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(0);
    co_await timer;
}

inline QCoro::Task<> delay(std::chrono::milliseconds duration) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(duration);
    co_await timer;
}

} // namespace vestrel
