#include "winhttp_system_proxy_resolver.h"

#include "queued_port_wake.h"
#include "winhttp_resolution.h"

#include <QCoroSignal>
#include <QFuture>
#include <QFutureWatcher>
#include <QPromise>

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

namespace vestrel {

WinHttpSystemProxyResolver::WinHttpSystemProxyResolver(std::chrono::milliseconds answerWait)
    : SystemProxyResolverPlatform(implementationToken())
    , m_answerWait(answerWait) {}

void WinHttpSystemProxyResolver::registerWith() {
    SystemProxyResolverPlatform::setInstance(std::make_unique<WinHttpSystemProxyResolver>());
}

QCoro::Task<std::vector<Proxy>> WinHttpSystemProxyResolver::getProxyForUrl(QUrl url) {
    const std::string text = url.toString(QUrl::FullyEncoded).toStdString();
    // Shared with the handler, which may still be queued when this returns.
    auto resolution = std::make_shared<WinHttpResolution>(systemWinHttp(), proxyBridge());
    auto promise = std::make_shared<QPromise<std::vector<Proxy>>>();
    QFuture<std::vector<Proxy>> future = promise->future();
    promise->start();

    QueuedPortWake wake([resolution, promise] {
        if (promise->future().isFinished())
            return;
        try {
            if (auto answer = resolution->handleMessages()) {
                promise->addResult(std::move(*answer));
                promise->finish();
            }
        } catch (...) {
            promise->setException(std::current_exception());
            promise->finish();
        }
    });
    if (auto answer = resolution->start(text, wake.wake()))
        co_return std::move(*answer);

    if (!future.isFinished()) {
        QFutureWatcher<std::vector<Proxy>> watcher;
        watcher.setFuture(future);
        if (!future.isFinished()) {
            const auto finished =
                co_await qCoro(&watcher, &QFutureWatcherBase::finished, m_answerWait);
            if (!finished && !future.isFinished())
                throw std::runtime_error("WinHTTP did not answer within " +
                                         std::to_string(m_answerWait.count()) + " ms");
        }
    }
    co_return future.result();
}

void registerSystemProxyResolver() {
    WinHttpSystemProxyResolver::registerWith();
}

} // namespace vestrel
