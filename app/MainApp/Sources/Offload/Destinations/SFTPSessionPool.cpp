#include "Offload/Destinations/SFTPSessionPool.h"

#include "Offload/Destinations/SFTPDestination.h"
#include "Offload/Destinations/SFTPHostKey.h"

#include <QByteArray>

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <span>
#include <string_view>

namespace {

constexpr long connectSeconds = 30;

using Session = std::unique_ptr<ssh_session_struct, SFTPConnection::SessionDeleter>;
using SFTP = std::unique_ptr<sftp_session_struct, SFTPConnection::SFTPDeleter>;

struct SSHKeyDeleter {
    void operator()(ssh_key key) const { ssh_key_free(key); }
};
using SSHKey = std::unique_ptr<ssh_key_struct, SSHKeyDeleter>;

DestinationError sshError(ssh_session session, const std::string& what)
{
    return DestinationError::library(what + ": " + ssh_get_error(session), ssh_get_error_code(session));
}

// libssh tells why a connection failed only in its message; these are its words for the
// causes a person can act on.
std::optional<DestinationFailure> connectFailure(std::string_view message, const SFTPConfig& config)
{
    using K = DestinationFailure::Kind;
    const auto where = config.host + ":" + std::to_string(config.port);
    if (message.find("Connection refused") != std::string_view::npos) return DestinationFailure {K::connectionRefused, where};
    if (message.find("resolve hostname") != std::string_view::npos) return DestinationFailure {K::nameNotFound, config.host};
    if (message.find("Timeout") != std::string_view::npos || message.find("timed out") != std::string_view::npos) {
        return DestinationFailure {K::timedOut, where};
    }
    return std::nullopt;
}

// Status codes of later SFTP versions some servers send anyway.
constexpr int noSpaceOnFilesystem = 14;
constexpr int quotaExceeded = 15;

std::string statusWords(int code)
{
    switch (code) {
    case SSH_FX_OK:
        return "no error";
    case SSH_FX_EOF:
        return "end of file";
    case SSH_FX_NO_SUCH_FILE:
    case SSH_FX_NO_SUCH_PATH:
        return "no such file or folder";
    case SSH_FX_PERMISSION_DENIED:
        return "permission denied";
    case SSH_FX_FAILURE:
        return "it reported a failure";
    case SSH_FX_BAD_MESSAGE:
        return "it did not understand the request";
    case SSH_FX_NO_CONNECTION:
    case SSH_FX_CONNECTION_LOST:
        return "the connection was lost";
    case SSH_FX_OP_UNSUPPORTED:
        return "it does not support this";
    case SSH_FX_FILE_ALREADY_EXISTS:
        return "the file already exists";
    case SSH_FX_WRITE_PROTECT:
        return "its disk is read-only";
    case noSpaceOnFilesystem:
    case quotaExceeded:
        return "no space left";
    default:
        return "status " + std::to_string(code);
    }
}

std::optional<std::string> presentedLine(ssh_session session)
{
    ssh_key raw = nullptr;
    if (ssh_get_server_publickey(session, &raw) != SSH_OK) return std::nullopt;
    SSHKey key(raw);
    char* base64 = nullptr;
    if (ssh_pki_export_pubkey_base64(key.get(), &base64) != SSH_OK) return std::nullopt;
    const auto blob = QByteArray::fromBase64(QByteArray(base64));
    ssh_string_free_char(base64);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(blob.constData());
    return SFTPHostKey::openSSHLine(std::span(bytes, static_cast<std::size_t>(blob.size())));
}

void initialiseSSH()
{
    static std::once_flag once;
    std::call_once(once, [] { ssh_init(); });
}

// Connects and checks the server's key right after key exchange; nothing is authenticated.
std::expected<Session, DestinationError> connectAndCheck(const SFTPConfig& config, HostKeyCheck& check)
{
    if (config.port < 1 || config.port > 65535) {
        return std::unexpected(DestinationError::library("port " + std::to_string(config.port) + " is out of range"));
    }
    initialiseSSH();
    Session session(ssh_new());
    if (!session) return std::unexpected(DestinationError::library("libssh could not start"));
    const int port = config.port;
    const long timeout = connectSeconds;
    const int no = 0;
    ssh_options_set(session.get(), SSH_OPTIONS_PROCESS_CONFIG, &no);
    ssh_options_set(session.get(), SSH_OPTIONS_HOST, config.host.c_str());
    ssh_options_set(session.get(), SSH_OPTIONS_PORT, &port);
    ssh_options_set(session.get(), SSH_OPTIONS_USER, config.username.c_str());
    ssh_options_set(session.get(), SSH_OPTIONS_TIMEOUT, &timeout);
    // One request waits for its reply before the next: without this Nagle holds every block.
    const int nodelay = 1;
    ssh_options_set(session.get(), SSH_OPTIONS_NODELAY, &nodelay);
    ssh_options_set(session.get(), SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    ssh_options_set(session.get(), SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
    if (ssh_connect(session.get()) != SSH_OK) {
        auto error = sshError(session.get(), "connect");
        auto cause = connectFailure(error.message, config);
        return std::unexpected(std::move(error).because(std::move(cause)));
    }
    check.captured = presentedLine(session.get());
    if (check.expected && check.captured != check.expected) {
        check.changed = true;
        return std::unexpected(DestinationError::of(OffloadError::Kind::hostKeyChanged));
    }
    return session;
}

std::expected<SSHKey, DestinationError> readPrivateKey(const SFTPConfig& config, const std::string& secret)
{
    std::ifstream in(config.privateKeyPath, std::ios::binary);
    if (!in) return std::unexpected(DestinationError::system(errno ? errno : ENOENT, "read key file"));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ssh_key raw = nullptr;
    if (ssh_pki_import_privkey_base64(text.c_str(), secret.empty() ? nullptr : secret.c_str(), nullptr, nullptr,
                                      &raw) != SSH_OK) {
        return std::unexpected(DestinationError::library("the key file could not be read with this passphrase"));
    }
    SSHKey key(raw);
    if (ssh_key_type(key.get()) != SSH_KEYTYPE_ED25519) {
        return std::unexpected(DestinationError::library("the key file is not an Ed25519 key"));
    }
    return key;
}

// The configuration and secret a connection was opened with, as one comparable value.
std::string settingsOf(const SFTPConfig& config, const std::string& secret)
{
    return encodeConfig(config) + '\0' + secret;
}

}  // namespace

void SFTPConnection::SessionDeleter::operator()(ssh_session_struct* session) const
{
    ssh_disconnect(session);
    ssh_free(session);
}

void SFTPConnection::SFTPDeleter::operator()(sftp_session_struct* sftp) const
{
    sftp_free(sftp);
}

DestinationError SFTPConnection::statusError(sftp_session_struct* sftp, const std::string& what,
                                             const std::string& folder)
{
    using K = DestinationFailure::Kind;
    const int code = sftp_get_error(sftp);
    auto error = DestinationError::library("Couldn't " + what + " on the server: " + statusWords(code) + ".", code);
    if (code == SSH_FX_PERMISSION_DENIED || code == SSH_FX_WRITE_PROTECT) {
        return std::move(error).because(DestinationFailure {K::permissionDenied, folder});
    }
    if (code == noSpaceOnFilesystem || code == quotaExceeded) return std::move(error).because(DestinationFailure {K::noSpace});
    return error;
}

std::expected<SFTPConnection, DestinationError> SFTPConnection::open(const SFTPConfig& config,
                                                                     const std::string& secret, HostKeyCheck& check)
{
    auto session = connectAndCheck(config, check);
    if (!session) return std::unexpected(session.error());
    int auth = SSH_AUTH_ERROR;
    if (config.authMethod == SFTPConfig::AuthMethod::privateKey) {
        // Read afresh for every connection, and only once the server proved to be the confirmed one.
        auto key = readPrivateKey(config, secret);
        if (!key) return std::unexpected(key.error());
        auth = ssh_userauth_publickey(session->get(), nullptr, key->get());
    } else {
        auth = ssh_userauth_password(session->get(), nullptr, secret.c_str());
    }
    if (auth != SSH_AUTH_SUCCESS) {
        auto error = sshError(session->get(), "authenticate");
        if (auth == SSH_AUTH_DENIED || auth == SSH_AUTH_PARTIAL) {
            error = std::move(error).because(DestinationFailure {DestinationFailure::Kind::credentialsRefused});
        }
        return std::unexpected(std::move(error));
    }
    SFTP sftp(sftp_new(session->get()));
    if (!sftp) return std::unexpected(sshError(session->get(), "open SFTP"));
    if (sftp_init(sftp.get()) != SSH_OK) return std::unexpected(statusError(sftp.get(), "start SFTP"));
    SFTPConnection connection;
    connection.m_session = std::move(*session);
    connection.m_sftp = std::move(sftp);
    return connection;
}

std::expected<std::optional<std::string>, DestinationError> SFTPConnection::presentedKey(const SFTPConfig& config)
{
    HostKeyCheck check;
    auto session = connectAndCheck(config, check);
    if (!session) return std::unexpected(session.error());
    return check.captured;
}

bool SFTPConnection::dropped() const
{
    if (!m_session || !m_sftp) return true;
    if (!ssh_is_connected(m_session.get())) return true;
    if (ssh_get_status(m_session.get()) & (SSH_CLOSED | SSH_CLOSED_ERROR)) return true;
    if (m_sftp->channel && (ssh_channel_is_closed(m_sftp->channel) || ssh_channel_is_eof(m_sftp->channel))) return true;
    const int code = sftp_get_error(m_sftp.get());
    return code == SSH_FX_NO_CONNECTION || code == SSH_FX_CONNECTION_LOST;
}

SFTPSessionPool::SFTPSessionPool(Clock::duration idleLimit)
    : m_idleLimit(idleLimit)
{
}

SFTPSessionPool::~SFTPSessionPool() = default;

SFTPSessionPool::Lease::Lease(std::shared_ptr<SFTPSessionPool> pool, std::string id, std::string settings,
                              int generation, std::unique_ptr<SFTPConnection> connection, bool reused)
    : m_pool(std::move(pool))
    , m_id(std::move(id))
    , m_settings(std::move(settings))
    , m_generation(generation)
    , m_connection(std::move(connection))
    , m_reused(reused)
{
}

SFTPSessionPool::Lease::~Lease()
{
    if (m_pool && m_connection) m_pool->giveBack(m_id, m_settings, m_generation, std::move(m_connection));
}

std::expected<SFTPSessionPool::Lease, DestinationError> SFTPSessionPool::acquire(
    const std::shared_ptr<SFTPSessionPool>& pool, const std::string& id, const SFTPConfig& config,
    const std::string& secret, HostKeyCheck& check)
{
    auto settings = settingsOf(config, secret);
    int generation = 0;
    std::unique_ptr<SFTPConnection> idle;
    {
        const std::scoped_lock lock(pool->m_mutex);
        if (const auto found = pool->m_generations.find(id); found != pool->m_generations.end()) {
            generation = found->second;
        }
        // The most recently used first: the likeliest to be still open.
        const auto match = std::find_if(pool->m_idle.rbegin(), pool->m_idle.rend(), [&](const Idle& entry) {
            return entry.id == id && entry.settings == settings;
        });
        if (match != pool->m_idle.rend()) {
            idle = std::move(match->connection);
            pool->m_idle.erase(std::next(match).base());
        }
    }
    if (idle) return Lease(pool, id, std::move(settings), generation, std::move(idle), true);
    auto opened = SFTPConnection::open(config, secret, check);
    if (!opened) return std::unexpected(opened.error());
    {
        const std::scoped_lock lock(pool->m_mutex);
        ++pool->m_opened;
    }
    return Lease(pool, id, std::move(settings), generation, std::make_unique<SFTPConnection>(std::move(*opened)),
                 false);
}

void SFTPSessionPool::giveBack(const std::string& id, const std::string& settings, int generation,
                               std::unique_ptr<SFTPConnection> connection)
{
    if (connection->dropped()) return;
    std::unique_lock lock(m_mutex);
    const auto current = m_generations.find(id);
    if ((current == m_generations.end() ? 0 : current->second) != generation) {
        lock.unlock();
        return;  // its destination changed while it was in use
    }
    m_idle.push_back({id, settings, std::move(connection), Clock::now()});
    if (!m_closer.joinable()) m_closer = std::jthread([this](std::stop_token stop) { closeExpired(std::move(stop)); });
    m_wake.notify_all();
}

void SFTPSessionPool::forget(std::string_view id)
{
    std::vector<Idle> closing;
    {
        const std::scoped_lock lock(m_mutex);
        auto [entry, added] = m_generations.try_emplace(std::string(id), 0);
        ++entry->second;
        const auto kept = std::stable_partition(m_idle.begin(), m_idle.end(),
                                                [&](const Idle& idle) { return idle.id != id; });
        std::move(kept, m_idle.end(), std::back_inserter(closing));
        m_idle.erase(kept, m_idle.end());
    }
    // Closed here, outside the lock.
}

int SFTPSessionPool::connectionsOpened() const
{
    const std::scoped_lock lock(m_mutex);
    return m_opened;
}

std::size_t SFTPSessionPool::idleConnections() const
{
    const std::scoped_lock lock(m_mutex);
    return m_idle.size();
}

void SFTPSessionPool::closeExpired(std::stop_token stop)
{
    std::unique_lock lock(m_mutex);
    while (!stop.stop_requested()) {
        const auto now = Clock::now();
        std::vector<Idle> expired;
        const auto kept = std::stable_partition(m_idle.begin(), m_idle.end(),
                                                [&](const Idle& idle) { return now - idle.since < m_idleLimit; });
        std::move(kept, m_idle.end(), std::back_inserter(expired));
        m_idle.erase(kept, m_idle.end());
        if (!expired.empty()) {
            lock.unlock();
            expired.clear();  // disconnects outside the lock
            lock.lock();
            continue;
        }
        if (m_idle.empty()) {
            m_wake.wait(lock, stop, [this] { return !m_idle.empty(); });
        } else {
            const auto oldest = std::min_element(m_idle.begin(), m_idle.end(), [](const Idle& a, const Idle& b) {
                return a.since < b.since;
            });
            // Entries given back later expire later: nothing to wake early for.
            m_wake.wait_until(lock, stop, oldest->since + m_idleLimit, [] { return false; });
        }
    }
}
