#pragma once

#include <QFuture>
#include <QPromise>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

// One worker thread running tasks in FIFO order. Results come back as QFutures,
// which a QCoro task on the main thread can co_await (QCoroFuture).
class SerialQueue {
public:
    explicit SerialQueue(std::string name);
    ~SerialQueue();  // runs what is already queued, then joins the worker

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& name() const noexcept { return m_name; }

    // True on the queue's own worker thread.
    [[nodiscard]] bool isCurrent() const noexcept;

    // Fire and forget.
    void post(std::move_only_function<void()> task);

    // Runs `work` on the queue; the future finishes with its result (or its exception).
    template <class F, class R = std::invoke_result_t<F&>>
    [[nodiscard]] QFuture<R> submit(F work)
    {
        QPromise<R> promise;
        QFuture<R> future = promise.future();
        promise.start();
        post([promise = std::move(promise), work = std::move(work)]() mutable {
            try {
                if constexpr (std::is_void_v<R>) {
                    work();
                } else {
                    promise.addResult(work());
                }
            } catch (...) {
                promise.setException(std::current_exception());
            }
            promise.finish();
        });
        return future;
    }

    // Blocks the caller until `work` has run on the queue. Never call it from the queue itself.
    template <class F, class R = std::invoke_result_t<F&>>
    R sync(F work)
    {
        if (isCurrent()) {
            return work();  // waiting on ourselves would deadlock
        }
        std::mutex doneMutex;
        std::condition_variable doneCondition;
        bool done = false;
        std::exception_ptr failure;
        std::conditional_t<std::is_void_v<R>, int, std::optional<R>> result{};
        post([&] {
            try {
                if constexpr (std::is_void_v<R>) {
                    work();
                } else {
                    result.emplace(work());
                }
            } catch (...) {
                failure = std::current_exception();
            }
            std::lock_guard lock(doneMutex);
            done = true;
            doneCondition.notify_one();
        });
        std::unique_lock lock(doneMutex);
        doneCondition.wait(lock, [&] { return done; });
        if (failure) {
            std::rethrow_exception(failure);
        }
        if constexpr (!std::is_void_v<R>) {
            return std::move(*result);
        }
    }

private:
    void run();

    std::string m_name;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::move_only_function<void()>> m_tasks;
    bool m_stopping{false};
    std::thread m_worker;  // last: starts after every other member exists
};
