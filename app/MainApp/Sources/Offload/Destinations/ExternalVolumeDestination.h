#pragma once

#include "Offload/Destinations/StorageDestination.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// A folder on a volume that can be disconnected. `bookmark` is our compact JSON
// {"path", "volumeUUID", "volumePath"}: the folder is found again through the filesystem's UUID
// wherever that volume is mounted now, else through its path.
struct ExternalVolumeConfig {
    std::string bookmark;  // bytes; Base64 in the stored JSON
    std::string displayPath;
    friend bool operator==(const ExternalVolumeConfig&, const ExternalVolumeConfig&) = default;
};

std::string encodeConfig(const ExternalVolumeConfig& config);
std::expected<ExternalVolumeConfig, DestinationError> decodeExternalVolumeConfig(std::string_view json);

namespace VolumeBookmark {

// Where the system says what is mounted and which device has which filesystem UUID.
struct Sources {
    std::filesystem::path mountInfo = "/proc/self/mountinfo";
    std::filesystem::path devicesByUUID = "/dev/disk/by-uuid";
};

std::expected<std::string, DestinationError> make(const std::filesystem::path& folder, const Sources& sources = {});
// The folder now; none when its volume is known but not mounted. Bad bytes are an error.
std::expected<std::optional<std::filesystem::path>, DestinationError> resolve(std::string_view bookmark,
                                                                              const Sources& sources = {});

}  // namespace VolumeBookmark

class ExternalVolumeDestination final : public StorageDestination {
public:
    ExternalVolumeDestination(std::string id, std::string displayName, ExternalVolumeConfig config,
                              VolumeBookmark::Sources sources = {});

    const std::string& id() const override { return m_id; }
    const std::string& displayName() const override { return m_displayName; }
    const ExternalVolumeConfig& config() const { return m_config; }
    DestinationCapabilities capabilities() const override;

    std::expected<void, DestinationError> upload(const std::filesystem::path& sealedFile, std::string_view key,
                                                 const CancellationToken& cancel = {}) const override;
    std::expected<void, DestinationError> download(std::string_view key, const std::filesystem::path& to,
                                                   const CancellationToken& cancel = {}) const override;
    std::expected<void, DestinationError> downloadStreaming(std::string_view key, const std::filesystem::path& to,
                                                            const ReceivedBytes& received,
                                                            const CancellationToken& cancel = {}) const override;
    std::expected<void, DestinationError> deleteObject(std::string_view key) const override;
    std::expected<std::optional<RemoteObject>, DestinationError> head(std::string_view key) const override;
    std::optional<std::filesystem::path> localReadableURL(std::string_view key) const override;
    std::optional<std::filesystem::path> playbackScopeURL() const override;
    bool isConnected() const override;
    std::expected<std::int64_t, DestinationError> measureUsage() const override;
    ConnectionProbe testConnection() const override;

private:
    std::expected<std::filesystem::path, DestinationError> openFolder() const;

    std::string m_id;
    std::string m_displayName;
    ExternalVolumeConfig m_config;
    VolumeBookmark::Sources m_sources;
};
