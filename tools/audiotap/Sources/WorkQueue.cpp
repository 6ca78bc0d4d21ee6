#include "WorkQueue.h"

#include <pthread.h>

namespace audiotap {

WorkQueue::WorkQueue(std::string name) : m_name(std::move(name)) {
    m_thread = std::thread([this] { run(); });
}

WorkQueue::~WorkQueue() { close(); }

void WorkQueue::post(Task task) { tryPost(std::move(task), Clock::time_point{}); }

void WorkQueue::postAfter(Clock::duration delay, Task task) { tryPost(std::move(task), Clock::now() + delay); }

bool WorkQueue::tryPost(Task task, Clock::time_point due) {
    {
        std::lock_guard lock(m_lock);
        if (m_closed) return false;
        m_tasks.emplace(std::pair{due, m_sequence++}, std::move(task));
    }
    m_wake.notify_one();
    return true;
}

void WorkQueue::cancelDelayed() {
    std::lock_guard lock(m_lock);
    const auto now = Clock::now();
    for (auto it = m_tasks.begin(); it != m_tasks.end();) {
        if (it->first.first > now)
            it = m_tasks.erase(it);
        else
            ++it;
    }
}

bool WorkQueue::isCurrentThread() const noexcept { return std::this_thread::get_id() == m_thread.get_id(); }

bool WorkQueue::isClosed() const {
    std::lock_guard lock(m_lock);
    return m_closed;
}

void WorkQueue::close() {
    {
        std::lock_guard lock(m_lock);
        if (m_closed && !m_thread.joinable()) return;
        m_closed = true;
        const auto now = Clock::now();
        for (auto it = m_tasks.begin(); it != m_tasks.end();) {
            if (it->first.first > now)
                it = m_tasks.erase(it);
            else
                ++it;
        }
    }
    m_wake.notify_all();
    if (m_thread.joinable() && !isCurrentThread()) m_thread.join();
}

void WorkQueue::run() {
    // Thread names are limited to 15 characters.
    pthread_setname_np(pthread_self(), m_name.substr(0, 15).c_str());
    std::unique_lock lock(m_lock);
    for (;;) {
        if (m_tasks.empty()) {
            if (m_closed) return;
            m_wake.wait(lock);
            continue;
        }
        auto first = m_tasks.begin();
        const auto due = first->first.first;
        if (due > Clock::now()) {
            if (m_closed) {
                m_tasks.erase(first);
                continue;
            }
            m_wake.wait_until(lock, due);
            continue;
        }
        Task task = std::move(first->second);
        m_tasks.erase(first);
        lock.unlock();
        task();
        lock.lock();
    }
}

}  // namespace audiotap
