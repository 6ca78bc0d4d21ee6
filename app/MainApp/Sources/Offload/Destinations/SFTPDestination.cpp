#include "Offload/Destinations/SFTPDestination.h"

#include "Audio/Store/OffloadTransfer.h"
#include "Offload/Destinations/SFTPHostKey.h"
#include "Offload/Destinations/SFTPSessionPool.h"

#include <QByteArray>

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <fcntl.h>

#include <deque>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t chunk = 65536;
const std::string probeFailure = "Couldn't connect to or write to the server. Try again.";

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

using File = std::unique_ptr<sftp_file_struct, FileDeleter>;
using Attributes = std::unique_ptr<sftp_attributes_struct, AttributesDeleter>;
using Key = std::unique_ptr<ssh_key_struct, KeyDeleter>;

DestinationError sftpError(sftp_session sftp, const std::string& what, const std::string& folder = {})
{
    return SFTPConnection::statusError(sftp, what, folder);
}

// OpenSSH answers a write to a full disk with a bare "failure"; the folder's free space, where
// the server reports it, tells that case apart.
DestinationError writeError(sftp_session sftp, DestinationError error, const std::string& folder)
{
    if (error.cause || !sftp_extension_supported(sftp, "statvfs@openssh.com", "2")) return error;
    std::unique_ptr<sftp_statvfs_struct, decltype(&sftp_statvfs_free)> space(sftp_statvfs(sftp, folder.c_str()),
                                                                              &sftp_statvfs_free);
    if (space && space->f_bavail == 0) return std::move(error).because(DestinationFailure {DestinationFailure::Kind::noSpace});
    return error;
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
    if (sftp_seek64(file, offset) != 0) return std::unexpected(sftpError(sftp, "move in the file"));
    const auto wrote = sftp_write(file, bytes.data(), bytes.size());
    if (wrote < 0 || static_cast<std::size_t>(wrote) != bytes.size()) return std::unexpected(sftpError(sftp, "write the file"));
    return {};
}

// Reads one file with several requests in flight, so the server is never left idle while a
// reply crosses the network and the next request comes back: waiting for each 64 KiB block
// before asking for the next spends most of a transfer on round trips. Replies are taken in
// the order they were asked for (this libssh loses a reply that arrives while it waits for a
// later one) and handed out in file order, each as asked for. An abandoned reader leaves its
// replies to the connection, which a failed operation closes.
class ReadAhead {
public:
    // About 1 MiB asked for and not yet handed out: within the window libssh grants a channel,
    // so the server is never held back by flow control, and as much memory at most.
    static constexpr std::size_t depth = 16;

    ReadAhead(sftp_file file, std::uint64_t size) : m_file(file), m_size(size) { }

    // The block at `offset`, up to 64 KiB and the file's end: shorter when the server answered
    // with less (the rest was asked for at once), empty when the server's file ended before
    // its size; none when the connection failed.
    std::optional<std::vector<std::uint8_t>> read(std::uint64_t offset)
    {
        if (m_inFlight.empty() && m_arrived.empty()) m_next = offset;
        for (;;) {
            if (!fill()) return std::nullopt;
            if (const auto here = m_arrived.find(offset); here != m_arrived.end()) {
                auto block = std::move(here->second);
                m_arrived.erase(here);
                return block;
            }
            if (m_inFlight.empty()) return std::vector<std::uint8_t> {};
            const Request request = m_inFlight.front();
            m_inFlight.pop_front();
            std::vector<std::uint8_t> block(request.length);
            const int got = sftp_async_read(m_file, block.data(), request.length, request.id);
            if (got < 0) return std::nullopt;
            if (got == 0) return std::vector<std::uint8_t> {};
            block.resize(std::size_t(got));
            // A short reply (a server's own cap): the rest is asked for behind the others.
            if (std::uint32_t(got) < request.length) {
                const auto rest = send(request.offset + std::uint32_t(got), request.length - std::uint32_t(got));
                if (!rest) return std::nullopt;
                m_inFlight.push_back(*rest);
            }
            if (request.offset == offset) return block;
            m_arrived.emplace(request.offset, std::move(block));
        }
    }

private:
    struct Request {
        std::uint64_t offset = 0;
        std::uint32_t length = 0;
        std::uint32_t id = 0;
    };

    std::optional<Request> send(std::uint64_t offset, std::uint32_t length)
    {
        // Each request names its offset: libssh's own position moves back after a short reply.
        if (sftp_seek64(m_file, offset) != 0) return std::nullopt;
        const int id = sftp_async_read_begin(m_file, length);
        if (id < 0) return std::nullopt;
        return Request {offset, length, std::uint32_t(id)};
    }

    bool fill()
    {
        while (m_inFlight.size() + m_arrived.size() < depth && m_next < m_size) {
            const auto length = std::uint32_t(std::min<std::uint64_t>(chunk, m_size - m_next));
            const auto sent = send(m_next, length);
            if (!sent) return false;
            m_inFlight.push_back(*sent);
            m_next += length;
        }
        return true;
    }

    sftp_file m_file;
    std::uint64_t m_size;
    std::uint64_t m_next = 0;
    std::deque<Request> m_inFlight;  // oldest request first
    std::map<std::uint64_t, std::vector<std::uint8_t>> m_arrived;  // by offset, not yet asked for
};

// Runs `operation` on a pooled connection. A reused connection the server or network dropped
// is replaced once by a new one, which checks the pinned key again; a failure on a new
// connection is the answer. A connection goes back to the pool only after a success.
template <class Operation>
auto withConnection(const std::shared_ptr<SFTPSessionPool>& pool, const std::string& id, const SFTPConfig& config,
                    const std::string& secret, Operation&& operation)
    -> std::invoke_result_t<Operation&, SFTPConnection&>
{
    using Result = std::invoke_result_t<Operation&, SFTPConnection&>;
    auto pinned = pinnedLine(config);
    if (!pinned) return Result(std::unexpect, pinned.error());
    for (int attempt = 0;; ++attempt) {
        HostKeyCheck check {*pinned};
        auto lease = SFTPSessionPool::acquire(pool, id, config, secret, check);
        if (!lease) return Result(std::unexpect, lease.error());
        Result result = operation(lease->connection());
        if (result) return result;
        const bool again = attempt == 0 && lease->reused() && result.error().kind != DestinationError::Kind::cancelled &&
                           lease->connection().dropped();
        lease->discard();
        if (!again) return result;
    }
}

}  // namespace

SFTPDestination::SFTPDestination(std::string id, std::string displayName, SFTPConfig config, std::string secret,
                                 std::shared_ptr<SFTPSessionPool> pool)
    : m_id(std::move(id))
    , m_displayName(std::move(displayName))
    , m_config(std::move(config))
    , m_secret(std::move(secret))
    , m_pool(pool ? std::move(pool) : std::make_shared<SFTPSessionPool>())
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
    const auto final = remotePathOf(key);
    std::optional<std::string> leftover;  // a temporary file a dropped connection could not remove
    return withConnection(m_pool, m_id, m_config, m_secret,
                          [&](SFTPConnection& connection) -> std::expected<void, DestinationError> {
        sftp_session sftp = connection.sftp();
        if (leftover) {
            (void)sftp_unlink(sftp, leftover->c_str());
            leftover.reset();
        }
        (void)sftp_mkdir(sftp, m_config.remotePath.c_str(), 0755);
        const auto temporary = remotePathOf(std::string(uploadFilePrefix) + newUpperUUID());
        const auto failed = [&](DestinationError error) -> std::expected<void, DestinationError> {
            if (sftp_unlink(sftp, temporary.c_str()) != 0 && connection.dropped()) leftover = temporary;
            return std::unexpected(std::move(error));
        };
        {
            File file(sftp_open(sftp, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
            if (!file) return failed(sftpError(sftp, "create the upload file", m_config.remotePath));
            std::optional<DestinationError> remoteWrite;  // the server's answer, kept past the stream's own error
            auto sent = AudioTransferStream::send(
                sealedFile,
                [&](std::span<const std::uint8_t> bytes,
                    std::uint64_t offset) -> std::expected<void, RecordingStoreError> {
                    if (auto wrote = writeAll(file.get(), bytes, offset, sftp); !wrote) {
                        remoteWrite = wrote.error();
                        return std::unexpected(RecordingStoreError::fileError("write", EIO, temporary));
                    }
                    return {};
                },
                cancel);
            if (!sent && remoteWrite) return failed(writeError(sftp, std::move(*remoteWrite), m_config.remotePath));
            if (!sent) return failed(fromStore(sent.error()));
            // The move deletes the original once it read this copy back: put it on the server's disk.
            if (sftp_extension_supported(sftp, "fsync@openssh.com", "1") && sftp_fsync(file.get()) != 0) {
                return failed(writeError(sftp, sftpError(sftp, "save the upload file to disk"), m_config.remotePath));
            }
        }
        if (cancel.isCancelled()) return failed(DestinationError::cancelled());
        // A plain version 3 rename: OpenSSH refuses to replace an existing name with it.
        if (sftp_rename(sftp, temporary.c_str(), final.c_str()) != 0) {
            auto error = sftpError(sftp, "rename the upload file", m_config.remotePath);
            // OpenSSH says only "failure" when the name is taken: look.
            if (!error.cause && Attributes(sftp_stat(sftp, final.c_str()))) {
                error = std::move(error).because(
                    DestinationFailure {DestinationFailure::Kind::alreadyExists, std::string(key)});
            }
            return failed(std::move(error));
        }
        return {};
    });
}

std::expected<void, DestinationError> SFTPDestination::download(std::string_view key, const fs::path& to,
                                                                const CancellationToken& cancel) const
{
    return downloadStreaming(key, to, {}, cancel);
}

std::expected<void, DestinationError> SFTPDestination::downloadStreaming(std::string_view key, const fs::path& to,
                                                                         const ReceivedBytes& received,
                                                                         const CancellationToken& cancel) const
{
    const auto path = remotePathOf(key);
    bool begun = false;
    return withConnection(m_pool, m_id, m_config, m_secret,
                          [&](SFTPConnection& connection) -> std::expected<void, DestinationError> {
        // A dropped connection's replacement carries on from the bytes already here.
        const bool carryOn = std::exchange(begun, true);
        sftp_session sftp = connection.sftp();
        File file(sftp_open(sftp, path.c_str(), O_RDONLY, 0));
        if (!file && sftp_get_error(sftp) == SSH_FX_NO_SUCH_FILE) {
            return std::unexpected(DestinationError::of(OffloadError::Kind::missingFile));
        }
        if (!file) return std::unexpected(sftpError(sftp, "open the recording", m_config.remotePath));
        Attributes attributes(sftp_fstat(file.get()));
        if (!attributes) return std::unexpected(sftpError(sftp, "read the recording's size"));
        const std::uint64_t size = (attributes->flags & SSH_FILEXFER_ATTR_SIZE) ? attributes->size : 0;
        ReadAhead reader(file.get(), size);
        const auto copied = AudioTransferStream::receive(
            to, size,
            [&](std::uint64_t offset, std::uint32_t) -> std::expected<std::vector<std::uint8_t>, RecordingStoreError> {
                auto block = reader.read(offset);
                if (!block) return std::unexpected(RecordingStoreError::fileError("read", EIO, to));
                return std::move(*block);
            },
            cancel, received, carryOn);
        if (!copied) return std::unexpected(fromStore(copied.error()));
        return {};
    });
}

std::expected<std::optional<RemoteObject>, DestinationError> SFTPDestination::head(std::string_view key) const
{
    const auto path = remotePathOf(key);
    return withConnection(m_pool, m_id, m_config, m_secret,
                          [&](SFTPConnection& connection)
                              -> std::expected<std::optional<RemoteObject>, DestinationError> {
        sftp_session sftp = connection.sftp();
        Attributes attributes(sftp_stat(sftp, path.c_str()));
        if (!attributes) {
            if (sftp_get_error(sftp) == SSH_FX_NO_SUCH_FILE) return std::optional<RemoteObject> {};
            return std::unexpected(sftpError(sftp, "look for the recording", m_config.remotePath));
        }
        if (!(attributes->flags & SSH_FILEXFER_ATTR_SIZE) ||
            attributes->size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::unexpected(DestinationError::of(OffloadError::Kind::verificationFailed));
        }
        return RemoteObject {static_cast<std::int64_t>(attributes->size)};
    });
}

std::expected<void, DestinationError> SFTPDestination::deleteObject(std::string_view key) const
{
    const auto path = remotePathOf(key);
    return withConnection(m_pool, m_id, m_config, m_secret,
                          [&](SFTPConnection& connection) -> std::expected<void, DestinationError> {
        sftp_session sftp = connection.sftp();
        // One that is gone already counts as removed.
        if (sftp_unlink(sftp, path.c_str()) == 0 || sftp_get_error(sftp) == SSH_FX_NO_SUCH_FILE) return {};
        return std::unexpected(sftpError(sftp, "remove the recording", m_config.remotePath));
    });
}

namespace {

// The bytes of the folder's files: "." and "..", sub-folders and links hold no recordings.
std::int64_t totalSize(sftp_session sftp, const std::string& folder)
{
    std::unique_ptr<sftp_dir_struct, DirDeleter> dir(sftp_opendir(sftp, folder.c_str()));
    if (!dir) return 0;
    std::int64_t total = 0;
    while (Attributes entry {sftp_readdir(sftp, dir.get())}) {
        if (entry->type != SSH_FILEXFER_TYPE_REGULAR || !(entry->flags & SSH_FILEXFER_ATTR_SIZE)) continue;
        const auto room = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - total);
        if (entry->size > room) return std::numeric_limits<std::int64_t>::max();
        total += static_cast<std::int64_t>(entry->size);
    }
    return total;
}

ConnectionProbe probeWith(const SFTPConfig& config, const std::string& secret, HostKeyCheck& check,
                          const std::string& probePath)
{
    const auto failed = [](const std::optional<DestinationFailure>& cause) {
        return ConnectionProbe::failed(sentenceWithCause(probeFailure, cause));
    };
    auto connection = SFTPConnection::open(config, secret, check);
    if (!connection) return failed(connection.error().cause);
    sftp_session sftp = connection->sftp();
    const auto& folder = config.remotePath;
    const auto used = totalSize(sftp, folder);
    (void)sftp_mkdir(sftp, folder.c_str(), 0755);
    {
        File file(sftp_open(sftp, probePath.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
        if (!file) return failed(sftpError(sftp, "create a test file", folder).cause);
        static constexpr std::uint8_t ok[] = {'o', 'k'};
        if (auto wrote = writeAll(file.get(), ok, 0, sftp); !wrote) {
            return failed(writeError(sftp, wrote.error(), folder).cause);
        }
    }
    {
        File file(sftp_open(sftp, probePath.c_str(), O_RDONLY, 0));
        if (!file) return failed(sftpError(sftp, "open a test file", folder).cause);
        char back[3] = {};
        const auto got = sftp_read(file.get(), back, sizeof back);
        if (got != 2 || std::string_view(back, 2) != "ok") return failed(std::nullopt);
    }
    if (sftp_unlink(sftp, probePath.c_str()) != 0) return failed(sftpError(sftp, "remove a test file", folder).cause);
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
    auto presented = SFTPConnection::presentedKey(m_config);
    if (!presented) return std::unexpected(presented.error());
    if (!*presented) return std::unexpected(DestinationError::library("the server's key could not be read"));
    // Filled member by member: GCC 12's optimiser takes the aggregate's empty probe for uninitialised.
    HostKeyCapture capture;
    capture.hostKeyLine = *presented;
    capture.fingerprint = SFTPHostKey::fingerprint(**presented);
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
            result.probe = ConnectionProbe::failed(sentenceWithCause(probeFailure, captured.error().cause));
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
