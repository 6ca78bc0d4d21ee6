#pragma once

#include "Support/Database/Connection.h"
#include "Support/SerialQueue.h"

#include <QFuture>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

template <class T>
struct IsExpected : std::false_type {};
template <class T, class E>
struct IsExpected<std::expected<T, E>> : std::true_type {};

// One connection on its own serial queue: statements run one group at a time, and every
// write closure is one transaction that commits when it succeeds and rolls back when it
// fails. Closures return std::expected<T, DatabaseError> and must not call back into the
// same queue.
class DatabaseQueue {
public:
    using Prepare = std::function<std::expected<void, DatabaseError>(Connection&)>;

    // Opens `path` (empty: a private in-memory database) on a new queue and runs `prepare`
    // on the connection before anything else.
    [[nodiscard]] static std::expected<std::unique_ptr<DatabaseQueue>, DatabaseError> open(
        const std::string& path, const Prepare& prepare, std::string queueName,
        Connection::Access access = Connection::Access::readWrite);

    struct OpenToken {  // only open() can construct
    private:
        friend class DatabaseQueue;
        OpenToken() = default;
    };
    DatabaseQueue(OpenToken, std::string path, std::string queueName);
    ~DatabaseQueue();
    DatabaseQueue(const DatabaseQueue&) = delete;
    DatabaseQueue& operator=(const DatabaseQueue&) = delete;

    const std::string& path() const noexcept { return m_path; }

    // A read outside any explicit transaction.
    template <class F>
    auto read(F work) -> std::invoke_result_t<F&, Connection&>
    {
        static_assert(IsExpected<std::invoke_result_t<F&, Connection&>>::value, "closures return std::expected");
        return m_queue.sync([&] { return work(*m_connection); });
    }

    // Several reads that must agree: one deferred transaction, so every statement sees the
    // snapshot the first one took, whatever another connection commits meanwhile.
    template <class F>
    auto readSnapshot(F work) -> std::invoke_result_t<F&, Connection&>
    {
        using Result = std::invoke_result_t<F&, Connection&>;
        static_assert(IsExpected<Result>::value, "closures return std::expected");
        return m_queue.sync([&]() -> Result { return inTransaction<Result>(work, "BEGIN DEFERRED"); });
    }

    // A write inside one immediate transaction.
    template <class F>
    auto write(F work) -> std::invoke_result_t<F&, Connection&>
    {
        using Result = std::invoke_result_t<F&, Connection&>;
        static_assert(IsExpected<Result>::value, "closures return std::expected");
        return m_queue.sync([&]() -> Result { return inTransaction<Result>(work); });
    }

    // The connection as it is, for work that manages its own transactions (migrations).
    template <class F>
    auto withConnection(F work) -> std::invoke_result_t<F&, Connection&>
    {
        return m_queue.sync([&] { return work(*m_connection); });
    }

    // Asynchronous forms: the future finishes on the queue; co_await it from the main thread.
    template <class F>
    auto readAsync(F work) -> QFuture<std::invoke_result_t<F&, Connection&>>
    {
        return m_queue.submit([this, work = std::move(work)]() mutable { return work(*m_connection); });
    }
    template <class F>
    auto readSnapshotAsync(F work) -> QFuture<std::invoke_result_t<F&, Connection&>>
    {
        using Result = std::invoke_result_t<F&, Connection&>;
        return m_queue.submit([this, work = std::move(work)]() mutable {
            return inTransaction<Result>(work, "BEGIN DEFERRED");
        });
    }
    template <class F>
    auto writeAsync(F work) -> QFuture<std::invoke_result_t<F&, Connection&>>
    {
        using Result = std::invoke_result_t<F&, Connection&>;
        return m_queue.submit([this, work = std::move(work)]() mutable { return inTransaction<Result>(work); });
    }

private:

    template <class Result, class F>
    Result inTransaction(F& work, std::string_view begin = "BEGIN IMMEDIATE")
    {
        if (const auto begun = m_connection->execute(begin); !begun) {
            return std::unexpected(begun.error());
        }
        Result result = [&]() -> Result {
            try {
                return work(*m_connection);
            } catch (...) {
                (void)m_connection->execute("ROLLBACK");
                throw;
            }
        }();
        if (!result) {
            (void)m_connection->execute("ROLLBACK");
            return result;
        }
        if (const auto committed = m_connection->execute("COMMIT"); !committed) {
            (void)m_connection->execute("ROLLBACK");
            return std::unexpected(committed.error());
        }
        return result;
    }

    std::string m_path;
    SerialQueue m_queue;
    std::unique_ptr<Connection> m_connection;  // used and destroyed only on m_queue
};
