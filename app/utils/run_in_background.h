#pragma once

#include <QCoroSignal>
#include <QCoroTask>
#include <QFuture>
#include <QFutureWatcher>
#include <QPromise>
#include <QThreadPool>

#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace vestrel {

// Runs `work` on a thread of Qt's global pool and waits for its result
// without holding up the event loop; what `work` throws is thrown here.
// `work` is copied onto the pool and must own copies of everything it uses:
// the caller may be gone before it ends. An application that quits meanwhile
// waits for it (QCoreApplication waits for the global pool on its way out).
template <typename Work> QCoro::Task<std::invoke_result_t<Work&>> runInBackground(Work work) {
    using Result = std::invoke_result_t<Work&>;
    static_assert(std::is_copy_constructible_v<Work>, "the pool takes a copyable function");
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, work = std::move(work)]() mutable {
        try {
            promise->addResult(work());
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    // The watcher lives on this thread, so its signal comes from the event
    // loop once this coroutine waits, even when the work has already ended.
    QFutureWatcher<Result> watcher;
    watcher.setFuture(future);
    if (!future.isFinished()) {
        auto finished = qCoro(&watcher, &QFutureWatcherBase::finished);
        co_await std::move(finished);
    }
    co_return future.result();
}

} // namespace vestrel
