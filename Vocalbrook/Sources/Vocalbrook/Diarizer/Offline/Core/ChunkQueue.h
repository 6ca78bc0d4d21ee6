#pragma once

#include <condition_variable>
#include <deque>
#include <expected>
#include <mutex>
#include <optional>
#include <stop_token>

namespace vocalbrook {

// Single producer, single consumer, unbounded: the producer never waits. Closed once, normally or
// with an error; the consumer going away tells the producer to stop delivering.
template <class T, class Error>
class ChunkQueue {
public:
    // False once the consumer is gone: the item is dropped.
    bool push(T item)
    {
        const std::lock_guard lock(m_mutex);
        if (m_consumerGone || m_closed) return !m_consumerGone;
        m_items.push_back(std::move(item));
        m_ready.notify_one();
        return true;
    }

    // The first close wins; later ones (and items pushed after it) are ignored.
    void finish() { close(std::nullopt); }
    void fail(Error error) { close(std::move(error)); }

    void consumerGone()
    {
        const std::lock_guard lock(m_mutex);
        m_consumerGone = true;
        m_items.clear();
    }

    // The next item; nothing at a normal end; the error of a failed close once the items before
    // it are taken. A stop request ends the wait with nothing.
    std::expected<std::optional<T>, Error> pop(std::stop_token stop = {})
    {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, stop, [&] { return !m_items.empty() || m_closed; });
        if (!m_items.empty()) {
            T item = std::move(m_items.front());
            m_items.pop_front();
            return std::optional<T>(std::move(item));
        }
        if (m_error) return std::unexpected(*m_error);
        return std::optional<T>();
    }

private:
    void close(std::optional<Error> error)
    {
        const std::lock_guard lock(m_mutex);
        if (m_closed) return;
        m_closed = true;
        m_error = std::move(error);
        m_ready.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable_any m_ready;
    std::deque<T> m_items;
    bool m_closed = false;
    bool m_consumerGone = false;
    std::optional<Error> m_error;
};

}  // namespace vocalbrook
