#pragma once

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <memory>
#include <type_traits>

// Runs blocking speech-package work on the shared thread pool; a main-thread task co_awaits the
// future. Calls are not serialised: each runs on whichever worker is free.
template <class F, class R = std::invoke_result_t<F&>>
QFuture<R> runOnWorker(F work)
{
    auto promise = std::make_shared<QPromise<R>>();
    QFuture<R> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, work = std::move(work)]() mutable {
        promise->addResult(work());
        promise->finish();
    });
    return future;
}

// The same as a task: the GUI thread resumes with the result. The work is taken by value, so
// callers hand over plain lambdas and never a coroutine lambda's captures.
template <class F, class R = std::invoke_result_t<F&>>
QCoro::Task<R> awaitOnWorker(F work)
{
    co_return co_await runOnWorker(std::move(work));
}
