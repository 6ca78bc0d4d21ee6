#include "Support/Database/DatabaseQueue.h"

DatabaseQueue::DatabaseQueue(OpenToken, std::string path, std::string queueName)
    : m_path(std::move(path))
    , m_queue(std::move(queueName))
{
}

DatabaseQueue::~DatabaseQueue()
{
    m_queue.sync([this] { m_connection.reset(); });
}

std::expected<std::unique_ptr<DatabaseQueue>, DatabaseError> DatabaseQueue::open(
    const std::string& path, const Prepare& prepare, std::string queueName, Connection::Access access)
{
    auto queue = std::make_unique<DatabaseQueue>(OpenToken{}, path, std::move(queueName));
    auto opened = queue->m_queue.sync([&]() -> std::expected<void, DatabaseError> {
        auto connection = Connection::open(path, access);
        if (!connection) {
            return std::unexpected(connection.error());
        }
        if (prepare) {
            if (const auto prepared = prepare(*connection); !prepared) {
                return std::unexpected(prepared.error());
            }
        }
        queue->m_connection = std::make_unique<Connection>(std::move(*connection));
        return {};
    });
    if (!opened) {
        return std::unexpected(opened.error());
    }
    return queue;
}
