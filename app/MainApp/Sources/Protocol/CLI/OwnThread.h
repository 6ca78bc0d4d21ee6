#pragma once

#include <QFuture>
#include <QPromise>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <memory>
#include <thread>
#include <type_traits>

// Blocking work on a thread of its own, for a task to await. Used for work that waits on a
// child process: it may block for minutes, and a child's death signal follows the thread that
// started it, so the shared pool is the wrong place.
//
// Callers are plain functions, not coroutines: GCC 12 mishandles a lambda that captures a
// coroutine's parameters, so the work is captured before any coroutine starts.
template <class F, class R = std::invoke_result_t<F&>>
QFuture<R> startOnOwnThread(F work)
{
    auto promise = std::make_shared<QPromise<R>>();
    QFuture<R> future = promise->future();
    promise->start();
    std::thread([promise, work = std::move(work)]() mutable {
        promise->addResult(work());
        promise->finish();
    }).detach();
    return future;
}

template <class R>
QCoro::Task<R> awaitFuture(QFuture<R> future)
{
    co_return co_await future;
}

template <class F, class R = std::invoke_result_t<F&>>
QCoro::Task<R> onOwnThread(F work)
{
    return awaitFuture(startOnOwnThread(std::move(work)));
}
