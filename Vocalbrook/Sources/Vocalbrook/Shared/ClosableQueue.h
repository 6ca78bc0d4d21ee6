#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace vocalbrook {

// A FIFO between threads that a producer or consumer can close: after close, push refuses and pop
// drains what is left, then answers none. Stands in for an asynchronous stream.
template <class T>
class ClosableQueue {
public:
    // False when the queue is closed; the value is dropped.
    bool push(T value)
    {
        {
            const std::lock_guard guard(m_mutex);
            if (m_closed) return false;
            m_items.push_back(std::move(value));
        }
        m_ready.notify_one();
        return true;
    }

    // Waits for a value; none once the queue is closed and empty.
    std::optional<T> pop()
    {
        std::unique_lock guard(m_mutex);
        m_ready.wait(guard, [this] { return m_closed || !m_items.empty(); });
        if (m_items.empty()) return std::nullopt;
        T value = std::move(m_items.front());
        m_items.pop_front();
        return value;
    }

    std::optional<T> tryPop()
    {
        const std::lock_guard guard(m_mutex);
        if (m_items.empty()) return std::nullopt;
        T value = std::move(m_items.front());
        m_items.pop_front();
        return value;
    }

    void close()
    {
        {
            const std::lock_guard guard(m_mutex);
            m_closed = true;
        }
        m_ready.notify_all();
    }

    bool isClosed() const
    {
        const std::lock_guard guard(m_mutex);
        return m_closed;
    }

    std::size_t size() const
    {
        const std::lock_guard guard(m_mutex);
        return m_items.size();
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<T> m_items;
    bool m_closed = false;
};

}  // namespace vocalbrook
