#pragma once

#include <cstddef>
#include <list>
#include <utility>

// The values made for the last few keys, newest first; the oldest goes when a new one comes.
// For things costly to make again that a user goes back and forth between, such as the styled
// summaries of the meetings they switch between.
template <class Key, class Value>
class RecentCache {
public:
    explicit RecentCache(std::size_t capacity)
        : m_capacity(capacity)
    {
    }

    // The value made for the key, which becomes the newest; none when it is not kept.
    Value* find(const Key& key)
    {
        for (auto entry = m_entries.begin(); entry != m_entries.end(); ++entry) {
            if (entry->first == key) {
                m_entries.splice(m_entries.begin(), m_entries, entry);
                return &m_entries.front().second;
            }
        }
        return nullptr;
    }
    // Keeps the value as the newest; call it only for a key `find` did not have.
    Value& insert(Key key, Value value)
    {
        m_entries.emplace_front(std::move(key), std::move(value));
        while (m_entries.size() > m_capacity) {
            m_entries.pop_back();
        }
        return m_entries.front().second;
    }
    void clear() { m_entries.clear(); }
    std::size_t size() const noexcept { return m_entries.size(); }

private:
    std::size_t m_capacity;
    std::list<std::pair<Key, Value>> m_entries;
};
