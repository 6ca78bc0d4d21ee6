#include "Offload/Destinations/ExternalVolumeDestination.h"
#include "Offload/Destinations/S3Destination.h"
#include "Offload/Destinations/SFTPDestination.h"
#include "Offload/Destinations/SFTPHostKey.h"
#include "Offload/Destinations/SigV4Signer.h"

namespace {
DestinationError notYet()
{
    return DestinationError::of(OffloadError::Kind::unsupported);
}
}  // namespace

std::expected<std::string, DestinationError> VolumeBookmark::make(const std::filesystem::path&, const Sources&)
{
    return std::unexpected(notYet());
}
std::expected<std::optional<std::filesystem::path>, DestinationError> VolumeBookmark::resolve(std::string_view,
                                                                                              const Sources&)
{
    return std::unexpected(notYet());
}

#define STUB_DESTINATION(Class, Config)                                                                              \
    DestinationCapabilities Class::capabilities() const { return {}; }                                               \
    std::expected<void, DestinationError> Class::upload(const std::filesystem::path&, std::string_view,              \
                                                        const CancellationToken&) const                              \
    {                                                                                                                \
        return std::unexpected(notYet());                                                                            \
    }                                                                                                                \
    std::expected<void, DestinationError> Class::download(std::string_view, const std::filesystem::path&,            \
                                                          const CancellationToken&) const                            \
    {                                                                                                                \
        return std::unexpected(notYet());                                                                            \
    }                                                                                                                \
    std::expected<std::optional<RemoteObject>, DestinationError> Class::head(std::string_view) const                 \
    {                                                                                                                \
        return std::unexpected(notYet());                                                                            \
    }                                                                                                                \
    ConnectionProbe Class::testConnection() const { return {}; }

ExternalVolumeDestination::ExternalVolumeDestination(std::string id, std::string displayName,
                                                     ExternalVolumeConfig config, VolumeBookmark::Sources sources)
    : m_id(std::move(id)), m_displayName(std::move(displayName)), m_config(std::move(config)), m_sources(std::move(sources))
{
}
STUB_DESTINATION(ExternalVolumeDestination, ExternalVolumeConfig)
std::expected<void, DestinationError> ExternalVolumeDestination::deleteObject(std::string_view) const { return std::unexpected(notYet()); }
std::optional<std::filesystem::path> ExternalVolumeDestination::localReadableURL(std::string_view) const { return std::nullopt; }
std::optional<std::filesystem::path> ExternalVolumeDestination::playbackScopeURL() const { return std::nullopt; }
bool ExternalVolumeDestination::isConnected() const { return false; }
std::expected<std::int64_t, DestinationError> ExternalVolumeDestination::measureUsage() const { return std::unexpected(notYet()); }

S3Destination::S3Destination(std::string id, std::string displayName, S3Config config, std::string secretAccessKey,
                             DestinationTransport transport)
    : m_id(std::move(id)), m_displayName(std::move(displayName)), m_config(std::move(config)), m_secret(std::move(secretAccessKey)), m_transport(std::move(transport))
{
}
STUB_DESTINATION(S3Destination, S3Config)
std::expected<void, DestinationError> S3Destination::deleteObject(std::string_view) const { return std::unexpected(notYet()); }
std::expected<std::int64_t, DestinationError> S3Destination::measureUsage() const { return std::unexpected(notYet()); }
std::optional<std::string> S3Destination::objectURL(std::string_view) const { return std::nullopt; }
std::expected<S3Destination::ListPage, DestinationError> S3Destination::listPage(const std::optional<std::string>&) const { return std::unexpected(notYet()); }

SFTPDestination::SFTPDestination(std::string id, std::string displayName, SFTPConfig config, std::string secret)
    : m_id(std::move(id)), m_displayName(std::move(displayName)), m_config(std::move(config)), m_secret(std::move(secret))
{
}
STUB_DESTINATION(SFTPDestination, SFTPConfig)
std::expected<HostKeyCapture, DestinationError> SFTPDestination::captureHostKey() const { return std::unexpected(notYet()); }
HostKeyCapture SFTPDestination::probeAndCaptureHostKey() const { return {}; }
std::string SFTPDestination::remotePathOf(std::string_view name) const { return std::string(name); }

std::optional<std::string> SFTPHostKey::openSSHLine(std::span<const std::uint8_t>) { return std::nullopt; }
std::optional<std::string> SFTPHostKey::fingerprint(std::string_view) { return std::nullopt; }
