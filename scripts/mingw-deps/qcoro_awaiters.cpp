// The out-of-line members of QCoro's awaiters that the client uses: waiting
// for a QTimer's timeout and for a QNetworkReply to finish. Everything else the
// client uses of QCoro is in its headers. Built for the Windows cross build
// (scripts/build-mingw-deps.sh) against the headers of Debian's qcoro-qt6-dev,
// as QCORO_AWAITERS_PART=core (libQCoro6Core.a) and =network
// (libQCoro6Network.a).
#include <qcoro/qcorotask.h>

#if QCORO_AWAITERS_PART_CORE
#include <qcoro/qcorotimer.h>

#include <QTimer>

namespace QCoro::detail {

QCoroTimer::WaitForTimeoutOperation::WaitForTimeoutOperation(QTimer* timer)
    : mTimer(timer) {}

QCoroTimer::WaitForTimeoutOperation::WaitForTimeoutOperation(QTimer& timer)
    : mTimer(&timer) {}

// A timer that is gone or not running never times out: nothing to wait for.
bool QCoroTimer::WaitForTimeoutOperation::await_ready() const noexcept {
    return !mTimer || !mTimer->isActive();
}

void QCoroTimer::WaitForTimeoutOperation::await_suspend(std::coroutine_handle<> awaiting) {
    // Resumed once, by the first timeout; the connection goes first, as the
    // resumed coroutine may end and take this object with it.
    mConn = QObject::connect(mTimer, &QTimer::timeout, [this, awaiting] {
        QObject::disconnect(mConn);
        awaiting.resume();
    });
}

void QCoroTimer::WaitForTimeoutOperation::await_resume() const {}

} // namespace QCoro::detail
#endif

#if QCORO_AWAITERS_PART_NETWORK
#include <qcoro/qcoronetworkreply.h>

#include <QNetworkReply>

#include <memory>

namespace QCoro::detail {

QCoroNetworkReply::WaitForFinishedOperation::WaitForFinishedOperation(QPointer<QNetworkReply> reply)
    : mReply(reply) {}

bool QCoroNetworkReply::WaitForFinishedOperation::await_ready() const noexcept {
    return !mReply || mReply->isFinished();
}

void QCoroNetworkReply::WaitForFinishedOperation::await_suspend(std::coroutine_handle<> awaiting) {
    // Resumed once, when the reply finishes.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(mReply, &QNetworkReply::finished, [connection, awaiting] {
        QObject::disconnect(*connection);
        awaiting.resume();
    });
}

QNetworkReply* QCoroNetworkReply::WaitForFinishedOperation::await_resume() const noexcept {
    return mReply.data();
}

} // namespace QCoro::detail
#endif
