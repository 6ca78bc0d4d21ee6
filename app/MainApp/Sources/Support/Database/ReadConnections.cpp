#include "Support/Database/ReadConnections.h"

#include <QFuture>

#include <algorithm>
#include <thread>

ReadConnections::ReadConnections(std::string path, DatabaseQueue::Prepare prepare, std::string queueName)
    : m_path(std::move(path)), m_prepare(std::move(prepare)), m_queueName(std::move(queueName))
{
}

ReadConnections::~ReadConnections() = default;

std::size_t ReadConnections::defaultCount()
{
    return std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
}

std::size_t ReadConnections::openCount() const
{
    std::lock_guard lock(m_mutex);
    return m_queues.size();
}

std::expected<void, DatabaseError> ReadConnections::open(std::size_t count)
{
    std::lock_guard lock(m_mutex);
    while (m_queues.size() < count) {
        auto queue = DatabaseQueue::open(m_path, m_prepare, m_queueName + "." + std::to_string(m_queues.size() + 1),
                                         Connection::Access::readOnly);
        if (!queue) {
            return std::unexpected(queue.error());
        }
        m_queues.push_back(std::move(*queue));
    }
    return {};
}

std::expected<void, DatabaseError> ReadConnections::readShares(std::size_t shares, const ShareWork& work)
{
    if (shares == 0) {
        return {};
    }
    if (const auto opened = open(shares); !opened) {
        return opened;
    }
    std::vector<DatabaseQueue*> queues;
    {
        std::lock_guard lock(m_mutex);
        for (std::size_t share = 0; share < shares; ++share) {
            queues.push_back(m_queues[share].get());
        }
    }
    using Result = std::expected<void, DatabaseError>;
    std::vector<QFuture<Result>> running;
    running.reserve(shares);
    for (std::size_t share = 0; share < shares; ++share) {
        running.push_back(queues[share]->readSnapshotAsync(
            [&work, share](Connection& connection) -> Result { return work(connection, share); }));
    }
    // Every share is waited for before `work` goes out of scope, whatever the others gave.
    for (QFuture<Result>& future : running) {
        future.waitForFinished();
    }
    for (QFuture<Result>& future : running) {
        if (Result result = future.result(); !result) {
            return result;
        }
    }
    return {};
}
