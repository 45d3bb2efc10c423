#pragma once

#include "utils/logging/logging_facility.h"

#include <QCoroTask>
#include <QCoroTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <type_traits>

// The coroutine rules of this code base, written here once:
//
// - Every asynchronous operation is a QCoro::Task. One that is started and not
//   waited for goes through spawn() below, which reports its failure instead of
//   letting QCoro drop it.
// - Name a task before its co_await, and anything else a co_await expression
//   would build in place (an awaiter, a lambda, a braced temporary): GCC 12
//   destroys a temporary made inside a co_await expression twice.
//       QCoro::Task<Answer> asking = service.ask(query);
//       const Answer answer = co_await std::move(asking);
//   For the same reason a struct that such code builds in braces gets a
//   default constructor, so that it is not an aggregate.
// - A task started for a widget works on services only: whatever touches the
//   widget once the task has waited goes into the `then` of
//   spawn(owner, task, then), which runs only while the owner still exists.
// - A co_await on something already finished does not yield. Where the event
//   loop must get a turn, co_await yieldToEventLoop().
// - `co_return name;` moves from `name` even when it is a member or a
//   reference (QCoro's return_value(U&&) takes an lvalue and moves it): return
//   a copy of anything that must outlive the task, `co_return Value(member);`.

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

// Starts a task on behalf of `owner`, in the way of QCoro's connect(task,
// context, callback): the task runs to its end whatever becomes of the owner,
// and `then` runs with its result only while the owner still exists. A task
// started for a widget therefore works on services only; whatever touches the
// widget once the task has waited goes into `then`. A failure of the task is
// reported, and `then` does not run.
template <typename T, typename Then>
void spawn(QObject* owner, QCoro::Task<T> task, Then then,
           StackTrace trace = StackTrace::current()) {
    spawn(
        [](QPointer<QObject> guard, QCoro::Task<T> inner, Then next) -> QCoro::Task<> {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(inner);
                if (guard)
                    next();
            } else {
                T result = co_await std::move(inner);
                if (guard)
                    next(std::move(result));
            }
        }(QPointer<QObject>(owner), std::move(task), std::move(then)),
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
