#include "Support/SerialQueue.h"

#include <pthread.h>

SerialQueue::SerialQueue(std::string name)
    : m_name(std::move(name))
    , m_worker([this] { run(); })
{
    // Thread names are capped at 15 characters by the kernel.
    pthread_setname_np(m_worker.native_handle(), m_name.substr(0, 15).c_str());
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_worker.joinable()) {
        m_worker.join();
    }
}

bool SerialQueue::isCurrent() const noexcept
{
    return std::this_thread::get_id() == m_worker.get_id();
}

void SerialQueue::post(std::move_only_function<void()> task)
{
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
}

void SerialQueue::run()
{
    for (;;) {
        std::move_only_function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
            if (m_tasks.empty()) {
                return;  // stopping and drained
            }
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        task();
    }
}
