#pragma once

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <functional>
#include <memory>
#include <vector>

// Something a main-thread task will finish; any number of tasks may wait for it. Waiters resume
// in later turns of the event loop, never inside finish(), so a waiter may drop the completion.
class TaskCompletion {
public:
    TaskCompletion() = default;
    TaskCompletion(const TaskCompletion&) = delete;
    TaskCompletion& operator=(const TaskCompletion&) = delete;

    bool isFinished() const noexcept { return m_finished; }
    void finish();

    struct Awaiter {
        TaskCompletion& completion;
        bool await_ready() const noexcept { return completion.m_finished; }
        void await_suspend(std::coroutine_handle<> waiter) { completion.m_waiters.push_back(waiter); }
        void await_resume() const noexcept { }
    };
    // co_await returns once finish() was called (at once when it already was).
    Awaiter wait() { return Awaiter{*this}; }

private:
    bool m_finished = false;
    std::vector<std::coroutine_handle<>> m_waiters;
};

// Tasks run one after another on the main thread, in the order they were added: a serialised
// object's calls.
class TaskSequence {
public:
    using Job = std::function<QCoro::Task<>()>;

    // Returns when `job` has run, after every job added before it.
    QCoro::Task<> run(Job job);

private:
    std::shared_ptr<TaskCompletion> m_tail;
};

// One task in flight on the main thread: callers while it runs wait for that run instead of
// starting another; a call after it finished starts a new run.
class SingleFlight {
public:
    using Job = std::function<QCoro::Task<>()>;

    QCoro::Task<> run(Job job);
    bool isInFlight() const noexcept { return m_inFlight != nullptr; }

private:
    std::shared_ptr<TaskCompletion> m_inFlight;
};
