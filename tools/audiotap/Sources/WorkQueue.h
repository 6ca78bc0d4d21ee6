#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace audiotap {

// A serial queue: one worker thread runs posted tasks one at a time, in order, and delayed tasks
// at their deadline. The library's stand-in for the serial dispatch queues of the capture paths.
class WorkQueue {
public:
    using Task = std::move_only_function<void()>;
    using Clock = std::chrono::steady_clock;

    explicit WorkQueue(std::string name);
    ~WorkQueue();  // close()
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    const std::string& name() const noexcept { return m_name; }

    // Dropped once the queue is closed.
    void post(Task task);
    void postAfter(Clock::duration delay, Task task);
    // Drops every delayed task not yet due.
    void cancelDelayed();

    // Runs `fn` on the queue and waits for it. On the queue's own thread, or once the queue is
    // closed, `fn` runs at once on the calling thread.
    template <class Fn>
    auto sync(Fn&& fn) -> std::invoke_result_t<Fn&> {
        using Result = std::invoke_result_t<Fn&>;
        if (isCurrentThread()) return fn();
        std::unique_lock lock(m_lock);
        if (m_closed) {
            lock.unlock();
            return fn();
        }
        std::packaged_task<Result()> task(std::forward<Fn>(fn));
        auto future = task.get_future();
        m_tasks.emplace(std::pair{Clock::time_point{}, m_sequence++}, Task(std::move(task)));
        lock.unlock();
        m_wake.notify_one();
        return future.get();
    }

    bool isCurrentThread() const noexcept;
    bool isClosed() const;
    // Stops accepting tasks, runs the tasks already due, drops delayed ones and joins the thread.
    void close();

private:
    bool tryPost(Task task, Clock::time_point due);
    void run();

    std::string m_name;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::multimap<std::pair<Clock::time_point, uint64_t>, Task> m_tasks;
    uint64_t m_sequence = 0;
    bool m_closed = false;
    std::thread m_thread;
};

}  // namespace audiotap
