#pragma once

#include "Offload/Destinations/StorageDestination.h"

class SFTPSessionPool;

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct SFTPConfig {
    enum class AuthMethod { password, privateKey };  // "password", "private-key"
    std::string host;
    int port = 22;
    std::string username;
    std::string remotePath;
    AuthMethod authMethod = AuthMethod::password;
    std::string privateKeyPath;
    std::optional<std::string> pinnedHostKey;  // host-key line; absent from the JSON when none
    friend bool operator==(const SFTPConfig&, const SFTPConfig&) = default;
};

std::string encodeConfig(const SFTPConfig& config);
std::expected<SFTPConfig, DestinationError> decodeSFTPConfig(std::string_view json);

// What a capturing connection test learnt: the probe and the key the server presented.
struct HostKeyCapture {
    ConnectionProbe probe;
    std::optional<std::string> hostKeyLine;
    std::optional<std::string> fingerprint;
    friend bool operator==(const HostKeyCapture&, const HostKeyCapture&) = default;
};

// A folder on an SFTP server that presents exactly the confirmed host key. Transfers and looks
// borrow an authenticated connection from `pool` (copies share it; none given: a pool of this
// destination's own); a borrowed connection found dropped is replaced once, through a new
// handshake and host-key check. Connection tests and key captures always connect afresh.
class SFTPDestination final : public StorageDestination {
public:
    SFTPDestination(std::string id, std::string displayName, SFTPConfig config, std::string secret,
                    std::shared_ptr<SFTPSessionPool> pool = nullptr);

    const std::string& id() const override { return m_id; }
    const std::string& displayName() const override { return m_displayName; }
    const SFTPConfig& config() const { return m_config; }
    DestinationCapabilities capabilities() const override;

    std::expected<void, DestinationError> upload(const std::filesystem::path& sealedFile, std::string_view key,
                                                 const CancellationToken& cancel = {}) const override;
    std::expected<void, DestinationError> download(std::string_view key, const std::filesystem::path& to,
                                                   const CancellationToken& cancel = {}) const override;
    std::expected<void, DestinationError> downloadStreaming(std::string_view key, const std::filesystem::path& to,
                                                            const ReceivedBytes& received,
                                                            const CancellationToken& cancel = {}) const override;
    // Removes the object's file; the folder stays, as a volume's does.
    std::expected<void, DestinationError> deleteObject(std::string_view key) const override;
    std::expected<std::optional<RemoteObject>, DestinationError> head(std::string_view key) const override;
    ConnectionProbe testConnection() const override;

    // The server's key after key exchange, nothing more: no credentials are sent, no file is
    // touched. For a server whose key the user has not confirmed yet.
    std::expected<HostKeyCapture, DestinationError> captureHostKey() const;
    // The connection test against the pinned key; a server presenting another key gives the
    // host-key-changed sentence and the new key's line and fingerprint.
    HostKeyCapture probeAndCaptureHostKey() const;

    // remotePath without one trailing "/", then "/" + name.
    std::string remotePathOf(std::string_view name) const;

private:
    std::string m_id;
    std::string m_displayName;
    SFTPConfig m_config;
    std::string m_secret;
    std::shared_ptr<SFTPSessionPool> m_pool;
};
