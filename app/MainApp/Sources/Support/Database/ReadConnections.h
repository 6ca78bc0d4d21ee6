#pragma once

#include "Support/Database/DatabaseQueue.h"

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Read-only connections to a database file that also has its writing queue, each on a thread
// of its own: a long scan split in shares reads them side by side. With the write-ahead log a
// reader neither waits for a write nor sees one half done. Connections are opened on first use
// and kept until this is destroyed; writes never come here.
class ReadConnections {
public:
    // `prepare` runs on every connection before it is used (key, pragmas, functions).
    ReadConnections(std::string path, DatabaseQueue::Prepare prepare, std::string queueName);
    ~ReadConnections();
    ReadConnections(const ReadConnections&) = delete;
    ReadConnections& operator=(const ReadConnections&) = delete;

    // Half the hardware threads, at most 4, at least 1.
    static std::size_t defaultCount();

    using ShareWork = std::function<std::expected<void, DatabaseError>(Connection&, std::size_t share)>;
    // Runs `work` for every share in [0, shares) at the same time, share i on connection i,
    // each in one read transaction, and returns once all have finished: the first failing
    // share's error in share order, else success. Opening a missing connection fails the same
    // way, before any share runs.
    [[nodiscard]] std::expected<void, DatabaseError> readShares(std::size_t shares, const ShareWork& work);

    // Opens connections until `count` are open.
    [[nodiscard]] std::expected<void, DatabaseError> open(std::size_t count);
    // How many connections are open.
    std::size_t openCount() const;

private:
    std::string m_path;
    DatabaseQueue::Prepare m_prepare;
    std::string m_queueName;
    mutable std::mutex m_mutex;  // guards m_queues' size; each queue serialises its own use
    std::vector<std::unique_ptr<DatabaseQueue>> m_queues;
};
