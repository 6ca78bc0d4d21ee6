#pragma once

#include "Offload/Destinations/DestinationTypes.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct SFTPConfig;
struct ssh_session_struct;
struct sftp_session_struct;

// What one connection's host-key check expects and what it saw.
struct HostKeyCheck {
    std::optional<std::string> expected;  // none: accept and record whatever is presented
    std::optional<std::string> captured {};
    bool changed = false;
};

// An authenticated SSH connection with its SFTP channel; closed when destroyed.
class SFTPConnection {
public:
    // Connects, compares the server's key with `check.expected` right after key exchange, and
    // only then reads the key file and authenticates: a changed server is reported as such
    // whatever state the credentials are in, and no credential goes to an unconfirmed key.
    static std::expected<SFTPConnection, DestinationError> open(const SFTPConfig& config, const std::string& secret,
                                                                HostKeyCheck& check);
    // Key exchange only: the key the server presents; no credentials are sent.
    static std::expected<std::optional<std::string>, DestinationError> presentedKey(const SFTPConfig& config);

    ssh_session_struct* session() const { return m_session.get(); }
    sftp_session_struct* sftp() const { return m_sftp.get(); }
    // The server or the network ended the connection.
    bool dropped() const;

    // "Couldn't <what> on the server: <the last SFTP status in words>."; a refusal on `folder`
    // or a full disk as the cause.
    static DestinationError statusError(sftp_session_struct* sftp, const std::string& what,
                                        const std::string& folder = {});

    struct SessionDeleter {
        void operator()(ssh_session_struct* session) const;
    };
    struct SFTPDeleter {
        void operator()(sftp_session_struct* sftp) const;
    };

private:
    // Declared first so the channel is freed before its session.
    std::unique_ptr<ssh_session_struct, SessionDeleter> m_session;
    std::unique_ptr<sftp_session_struct, SFTPDeleter> m_sftp;
};

// Authenticated SFTP connections kept between one destination's operations, so a move (look,
// upload, look, read back) pays for one handshake instead of four. A connection is handed to
// one operation at a time; it goes back when the operation succeeded and is closed when it
// failed, when it has been idle for `idleLimit`, or when its destination's settings change.
// Every new connection checks the pinned host key. Usable from any thread.
class SFTPSessionPool {
public:
    using Clock = std::chrono::steady_clock;

    explicit SFTPSessionPool(Clock::duration idleLimit = std::chrono::seconds(60));
    ~SFTPSessionPool();
    SFTPSessionPool(const SFTPSessionPool&) = delete;
    SFTPSessionPool& operator=(const SFTPSessionPool&) = delete;

    class Lease {
    public:
        Lease(Lease&&) noexcept = default;
        Lease& operator=(Lease&&) noexcept = default;
        ~Lease();

        SFTPConnection& connection() { return *m_connection; }
        // Came from the pool rather than from a new handshake.
        bool reused() const { return m_reused; }
        // Close instead of handing it back.
        void discard() { m_connection.reset(); }

    private:
        friend class SFTPSessionPool;
        Lease(std::shared_ptr<SFTPSessionPool> pool, std::string id, std::string settings, int generation,
              std::unique_ptr<SFTPConnection> connection, bool reused);

        std::shared_ptr<SFTPSessionPool> m_pool;
        std::string m_id;
        std::string m_settings;
        int m_generation = 0;
        std::unique_ptr<SFTPConnection> m_connection;
        bool m_reused = false;
    };

    // An idle connection made with these very settings and secret, or a new one.
    static std::expected<Lease, DestinationError> acquire(const std::shared_ptr<SFTPSessionPool>& pool,
                                                          const std::string& id, const SFTPConfig& config,
                                                          const std::string& secret, HostKeyCheck& check);
    // Closes the destination's idle connections; those in use are closed when handed back.
    void forget(std::string_view id);

    int connectionsOpened() const;
    std::size_t idleConnections() const;

private:
    struct Idle {
        std::string id;
        std::string settings;  // the configuration and secret it was opened with
        std::unique_ptr<SFTPConnection> connection;
        Clock::time_point since;
    };

    void giveBack(const std::string& id, const std::string& settings, int generation,
                  std::unique_ptr<SFTPConnection> connection);
    void closeExpired(std::stop_token stop);

    const Clock::duration m_idleLimit;
    mutable std::mutex m_mutex;
    std::condition_variable_any m_wake;
    std::vector<Idle> m_idle;
    std::map<std::string, int, std::less<>> m_generations;  // bumped by forget()
    int m_opened = 0;
    std::jthread m_closer;  // last: stops and joins before the rest goes
};
