#pragma once

#include "Support/Database/DatabaseQueue.h"

#include <future>
#include <thread>

// Holds a database queue from another thread, as a long write would, until release() or the end
// of scope: whatever is asked of the database meanwhile waits its turn, however fast its worker.
class HeldDatabaseQueue {
public:
    explicit HeldDatabaseQueue(DatabaseQueue& queue)
        : m_thread([this, &queue] {
            queue.withConnection([this](Connection&) {
                m_holding.set_value();
                m_released.get_future().wait();
                return 0;
            });
        })
    {
        m_holding.get_future().wait();
    }
    ~HeldDatabaseQueue() { release(); }
    HeldDatabaseQueue(const HeldDatabaseQueue&) = delete;
    HeldDatabaseQueue& operator=(const HeldDatabaseQueue&) = delete;

    void release()
    {
        if (!m_thread.joinable()) return;
        m_released.set_value();
        m_thread.join();
    }

private:
    std::promise<void> m_holding;
    std::promise<void> m_released;
    std::thread m_thread;  // last: it starts once the promises exist
};
