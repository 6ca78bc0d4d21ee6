#include "Offload/Destinations/SFTPDestination.h"

#include "Audio/OffloadTransfer.h"
#include "Offload/Destinations/SFTPHostKey.h"

#include <QByteArray>

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <fcntl.h>

#include <fstream>
#include <limits>
#include <memory>
#include <mutex>

namespace fs = std::filesystem;

namespace {

constexpr long connectSeconds = 30;
constexpr std::uint32_t chunk = 65536;
const std::string probeFailure = "Couldn't connect to or write to the server. Try again.";

struct SessionDeleter {
    void operator()(ssh_session session) const
    {
        ssh_disconnect(session);
        ssh_free(session);
    }
};
struct SFTPDeleter {
    void operator()(sftp_session sftp) const { sftp_free(sftp); }
};
struct FileDeleter {
    void operator()(sftp_file file) const { sftp_close(file); }
};
struct AttributesDeleter {
    void operator()(sftp_attributes attributes) const { sftp_attributes_free(attributes); }
};
struct DirDeleter {
    void operator()(sftp_dir dir) const { sftp_closedir(dir); }
};
struct KeyDeleter {
    void operator()(ssh_key key) const { ssh_key_free(key); }
};

using Session = std::unique_ptr<ssh_session_struct, SessionDeleter>;
using SFTP = std::unique_ptr<sftp_session_struct, SFTPDeleter>;
using File = std::unique_ptr<sftp_file_struct, FileDeleter>;
using Attributes = std::unique_ptr<sftp_attributes_struct, AttributesDeleter>;
using Key = std::unique_ptr<ssh_key_struct, KeyDeleter>;

DestinationError sshError(ssh_session session, const std::string& what)
{
    return DestinationError::library(what + ": " + ssh_get_error(session), ssh_get_error_code(session));
}

DestinationError sftpError(sftp_session sftp, const std::string& what)
{
    const int code = sftp_get_error(sftp);
    return DestinationError::library(what + ": SFTP status " + std::to_string(code), code);
}

DestinationError fromStore(const RecordingStoreError& error)
{
    if (error.kind == RecordingStoreError::Kind::cancelled) return DestinationError::cancelled();
    if (error.kind == RecordingStoreError::Kind::offload && error.offload) return DestinationError::of(error.offload->kind);
    if (error.kind == RecordingStoreError::Kind::file) {
        return DestinationError::system(error.systemError, error.operation + ": " + std::strerror(error.systemError));
    }
    if (!error.text.empty()) return DestinationError::library(error.text);
    return DestinationError::library(std::string(toString(error.kind)));
}

std::optional<std::string> presentedLine(ssh_session session)
{
    ssh_key raw = nullptr;
    if (ssh_get_server_publickey(session, &raw) != SSH_OK) return std::nullopt;
    Key key(raw);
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

// What the host-key check of one connection expects and what it saw.
struct HostKeyCheck {
    std::optional<std::string> expected;  // none: accept and record whatever is presented
    std::optional<std::string> captured {};
    bool changed = false;
};

struct Connection {
    Session session;
    SFTP sftp;
};

// Connects, checks the server's key right after key exchange, and only then authenticates.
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
    if (ssh_connect(session.get()) != SSH_OK) return std::unexpected(sshError(session.get(), "connect"));
    check.captured = presentedLine(session.get());
    if (check.expected && check.captured != check.expected) {
        check.changed = true;
        return std::unexpected(DestinationError::of(OffloadError::Kind::hostKeyChanged));
    }
    return session;
}

std::expected<Connection, DestinationError> open(const SFTPConfig& config, const std::string& secret,
                                                 HostKeyCheck& check)
{
    // The key file first: a missing or wrong key fails before any connection.
    Key privateKey;
    if (config.authMethod == SFTPConfig::AuthMethod::privateKey) {
        std::ifstream in(config.privateKeyPath, std::ios::binary);
        if (!in) return std::unexpected(DestinationError::system(errno ? errno : ENOENT, "read key file"));
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ssh_key raw = nullptr;
        if (ssh_pki_import_privkey_base64(text.c_str(), secret.empty() ? nullptr : secret.c_str(), nullptr, nullptr,
                                          &raw) != SSH_OK) {
            return std::unexpected(DestinationError::library("the key file could not be read with this passphrase"));
        }
        privateKey.reset(raw);
        if (ssh_key_type(privateKey.get()) != SSH_KEYTYPE_ED25519) {
            return std::unexpected(DestinationError::library("the key file is not an Ed25519 key"));
        }
    }
    auto session = connectAndCheck(config, check);
    if (!session) return std::unexpected(session.error());
    const int auth = privateKey ? ssh_userauth_publickey(session->get(), nullptr, privateKey.get())
                                : ssh_userauth_password(session->get(), nullptr, secret.c_str());
    if (auth != SSH_AUTH_SUCCESS) return std::unexpected(sshError(session->get(), "authenticate"));
    SFTP sftp(sftp_new(session->get()));
    if (!sftp) return std::unexpected(sshError(session->get(), "open SFTP"));
    if (sftp_init(sftp.get()) != SSH_OK) return std::unexpected(sftpError(sftp.get(), "open SFTP"));
    return Connection {std::move(*session), std::move(sftp)};
}

std::expected<std::optional<std::string>, DestinationError> pinnedLine(const SFTPConfig& config)
{
    if (!config.pinnedHostKey || config.pinnedHostKey->empty()) {
        return std::unexpected(DestinationError::of(OffloadError::Kind::destinationUnavailable));
    }
    // The line must read as a key.
    const auto& line = *config.pinnedHostKey;
    const auto space = line.find(' ');
    if (space == std::string::npos) return std::unexpected(DestinationError::of(OffloadError::Kind::destinationUnavailable));
    const auto type = ssh_key_type_from_name(line.substr(0, space).c_str());
    ssh_key raw = nullptr;
    if (type == SSH_KEYTYPE_UNKNOWN ||
        ssh_pki_import_pubkey_base64(line.substr(space + 1).c_str(), type, &raw) != SSH_OK) {
        return std::unexpected(DestinationError::of(OffloadError::Kind::destinationUnavailable));
    }
    Key key(raw);
    return line;
}

std::expected<void, DestinationError> writeAll(sftp_file file, std::span<const std::uint8_t> bytes,
                                               std::uint64_t offset, sftp_session sftp)
{
    if (sftp_seek64(file, offset) != 0) return std::unexpected(sftpError(sftp, "seek"));
    const auto wrote = sftp_write(file, bytes.data(), bytes.size());
    if (wrote < 0 || static_cast<std::size_t>(wrote) != bytes.size()) return std::unexpected(sftpError(sftp, "write"));
    return {};
}

}  // namespace

SFTPDestination::SFTPDestination(std::string id, std::string displayName, SFTPConfig config, std::string secret)
    : m_id(std::move(id))
    , m_displayName(std::move(displayName))
    , m_config(std::move(config))
    , m_secret(std::move(secret))
{
}

DestinationCapabilities SFTPDestination::capabilities() const
{
    return DestinationCapabilities::of(DestinationType::sftp);
}

std::string SFTPDestination::remotePathOf(std::string_view name) const
{
    std::string folder = m_config.remotePath;
    if (folder.ends_with('/')) folder.pop_back();
    return folder + "/" + std::string(name);
}

std::expected<void, DestinationError> SFTPDestination::upload(const fs::path& sealedFile, std::string_view key,
                                                              const CancellationToken& cancel) const
{
    auto pinned = pinnedLine(m_config);
    if (!pinned) return std::unexpected(pinned.error());
    HostKeyCheck check {*pinned};
    auto connection = open(m_config, m_secret, check);
    if (!connection) return std::unexpected(connection.error());
    sftp_session sftp = connection->sftp.get();
    (void)sftp_mkdir(sftp, m_config.remotePath.c_str(), 0755);
    const auto temporary = remotePathOf(std::string(uploadFilePrefix) + newUpperUUID());
    const auto final = remotePathOf(key);
    const auto failed = [&](DestinationError error) -> std::expected<void, DestinationError> {
        (void)sftp_unlink(sftp, temporary.c_str());
        return std::unexpected(std::move(error));
    };
    {
        // write | create | exclusive: 0x02 | 0x08 | 0x20
        File file(sftp_open(sftp, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
        if (!file) return failed(sftpError(sftp, "create"));
        auto sent = AudioTransferStream::send(
            sealedFile,
            [&](std::span<const std::uint8_t> bytes, std::uint64_t offset) -> std::expected<void, RecordingStoreError> {
                if (auto wrote = writeAll(file.get(), bytes, offset, sftp); !wrote) {
                    return std::unexpected(RecordingStoreError::fileError("write", EIO, temporary));
                }
                return {};
            },
            cancel);
        if (!sent) return failed(fromStore(sent.error()));
        // The move deletes the original once it read this copy back: put it on the server's disk.
        if (sftp_extension_supported(sftp, "fsync@openssh.com", "1") && sftp_fsync(file.get()) != 0) {
            return failed(sftpError(sftp, "fsync"));
        }
    }
    if (cancel.isCancelled()) return failed(DestinationError::cancelled());
    // A plain version 3 rename: OpenSSH refuses to replace an existing name with it.
    if (sftp_rename(sftp, temporary.c_str(), final.c_str()) != 0) return failed(sftpError(sftp, "rename"));
    return {};
}

std::expected<void, DestinationError> SFTPDestination::download(std::string_view key, const fs::path& to,
                                                                const CancellationToken& cancel) const
{
    auto pinned = pinnedLine(m_config);
    if (!pinned) return std::unexpected(pinned.error());
    HostKeyCheck check {*pinned};
    auto connection = open(m_config, m_secret, check);
    if (!connection) return std::unexpected(connection.error());
    sftp_session sftp = connection->sftp.get();
    File file(sftp_open(sftp, remotePathOf(key).c_str(), O_RDONLY, 0));
    if (!file) return std::unexpected(sftpError(sftp, "open"));
    Attributes attributes(sftp_fstat(file.get()));
    if (!attributes) return std::unexpected(sftpError(sftp, "stat"));
    const std::uint64_t size = (attributes->flags & SSH_FILEXFER_ATTR_SIZE) ? attributes->size : 0;
    auto received = AudioTransferStream::receive(
        to, size,
        [&](std::uint64_t offset, std::uint32_t length) -> std::expected<std::vector<std::uint8_t>, RecordingStoreError> {
            std::vector<std::uint8_t> buffer(std::min(length, chunk));
            if (sftp_seek64(file.get(), offset) != 0) {
                return std::unexpected(RecordingStoreError::fileError("read", EIO, to));
            }
            const auto got = sftp_read(file.get(), buffer.data(), buffer.size());
            if (got < 0) return std::unexpected(RecordingStoreError::fileError("read", EIO, to));
            buffer.resize(static_cast<std::size_t>(got));
            return buffer;
        },
        cancel);
    if (!received) return std::unexpected(fromStore(received.error()));
    return {};
}

std::expected<std::optional<RemoteObject>, DestinationError> SFTPDestination::head(std::string_view key) const
{
    auto pinned = pinnedLine(m_config);
    if (!pinned) return std::unexpected(pinned.error());
    HostKeyCheck check {*pinned};
    auto connection = open(m_config, m_secret, check);
    if (!connection) return std::unexpected(connection.error());
    sftp_session sftp = connection->sftp.get();
    Attributes attributes(sftp_stat(sftp, remotePathOf(key).c_str()));
    if (!attributes) {
        if (sftp_get_error(sftp) == SSH_FX_NO_SUCH_FILE) return std::optional<RemoteObject> {};
        return std::unexpected(sftpError(sftp, "stat"));
    }
    if (!(attributes->flags & SSH_FILEXFER_ATTR_SIZE) ||
        attributes->size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::unexpected(DestinationError::of(OffloadError::Kind::verificationFailed));
    }
    return RemoteObject {static_cast<std::int64_t>(attributes->size)};
}

namespace {

std::int64_t totalSize(sftp_session sftp, const std::string& folder)
{
    std::unique_ptr<sftp_dir_struct, DirDeleter> dir(sftp_opendir(sftp, folder.c_str()));
    if (!dir) return 0;
    std::int64_t total = 0;
    while (Attributes entry {sftp_readdir(sftp, dir.get())}) {
        if (!(entry->flags & SSH_FILEXFER_ATTR_SIZE)) continue;
        const auto room = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - total);
        if (entry->size > room) return std::numeric_limits<std::int64_t>::max();
        total += static_cast<std::int64_t>(entry->size);
    }
    return total;
}

ConnectionProbe probeWith(const SFTPConfig& config, const std::string& secret, HostKeyCheck& check,
                          const std::string& probePath)
{
    auto connection = open(config, secret, check);
    if (!connection) return ConnectionProbe::failed(probeFailure);
    sftp_session sftp = connection->sftp.get();
    const auto used = totalSize(sftp, config.remotePath);
    (void)sftp_mkdir(sftp, config.remotePath.c_str(), 0755);
    {
        File file(sftp_open(sftp, probePath.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
        static constexpr std::uint8_t ok[] = {'o', 'k'};
        if (!file || !writeAll(file.get(), ok, 0, sftp)) return ConnectionProbe::failed(probeFailure);
    }
    {
        File file(sftp_open(sftp, probePath.c_str(), O_RDONLY, 0));
        if (!file) return ConnectionProbe::failed(probeFailure);
        char back[3] = {};
        const auto got = sftp_read(file.get(), back, sizeof back);
        if (got != 2 || std::string_view(back, 2) != "ok") return ConnectionProbe::failed(probeFailure);
    }
    if (sftp_unlink(sftp, probePath.c_str()) != 0) return ConnectionProbe::failed(probeFailure);
    return {true, true, true, used, std::nullopt};
}

}  // namespace

ConnectionProbe SFTPDestination::testConnection() const
{
    auto pinned = pinnedLine(m_config);
    if (!pinned) return ConnectionProbe::failed("This destination has no confirmed host key.");
    HostKeyCheck check {*pinned};
    return probeWith(m_config, m_secret, check, remotePathOf(std::string(probeFilePrefix) + newUpperUUID()));
}

std::expected<HostKeyCapture, DestinationError> SFTPDestination::captureHostKey() const
{
    HostKeyCheck check;
    auto session = connectAndCheck(m_config, check);
    if (!session) return std::unexpected(session.error());
    if (!check.captured) return std::unexpected(DestinationError::library("the server's key could not be read"));
    // Filled member by member: GCC 12's optimiser takes the aggregate's empty probe for uninitialised.
    HostKeyCapture capture;
    capture.hostKeyLine = check.captured;
    capture.fingerprint = SFTPHostKey::fingerprint(*check.captured);
    return capture;
}

HostKeyCapture SFTPDestination::probeAndCaptureHostKey() const
{
    // Credentials go only to a server whose key the user confirmed.
    if (!m_config.pinnedHostKey || m_config.pinnedHostKey->empty()) {
        auto captured = captureHostKey();
        HostKeyCapture result {ConnectionProbe::failed("This destination has no confirmed host key."), std::nullopt,
                               std::nullopt};
        if (captured) {
            result.hostKeyLine = captured->hostKeyLine;
            result.fingerprint = captured->fingerprint;
        } else {
            result.probe = ConnectionProbe::failed(probeFailure);
        }
        return result;
    }
    HostKeyCheck check {m_config.pinnedHostKey};
    auto probe = probeWith(m_config, m_secret, check, remotePathOf(std::string(probeFilePrefix) + newUpperUUID()));
    if (check.changed) probe.failure = OffloadError {OffloadError::Kind::hostKeyChanged}.userMessage();
    HostKeyCapture result {probe, std::nullopt, std::nullopt};
    if (check.captured) {
        result.hostKeyLine = check.captured;
        result.fingerprint = SFTPHostKey::fingerprint(*check.captured);
    }
    return result;
}
