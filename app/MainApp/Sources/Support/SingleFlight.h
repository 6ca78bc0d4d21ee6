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

    // A waiter whose task is destroyed while it waits (its owner went away) is never resumed.
    struct Awaiter {
        TaskCompletion& completion;
        std::shared_ptr<bool> waiting;
        ~Awaiter()
        {
            if (waiting) *waiting = false;
        }
        bool await_ready() const noexcept { return completion.m_finished; }
        void await_suspend(std::coroutine_handle<> handle)
        {
            waiting = std::make_shared<bool>(true);
            completion.m_waiters.push_back(Waiter{handle, waiting});
        }
        void await_resume() const noexcept { }
    };
    // co_await returns once finish() was called (at once when it already was).
    Awaiter wait() { return Awaiter{*this, nullptr}; }

private:
    struct Waiter {
        std::coroutine_handle<> handle;
        std::shared_ptr<bool> waiting;
    };
    bool m_finished = false;
    std::vector<Waiter> m_waiters;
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
    bool isInFlight() const noexcept { return m_slot->inFlight != nullptr; }

private:
    // Shared with the running task, which may outlive this object.
    struct Slot {
        std::shared_ptr<TaskCompletion> inFlight;
    };
    std::shared_ptr<Slot> m_slot = std::make_shared<Slot>();
};
