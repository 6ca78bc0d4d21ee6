#include "Offload/Destinations/S3Destination.h"
#include "Offload/Destinations/SFTPDestination.h"

namespace {
DestinationError notYet()
{
    return DestinationError::of(OffloadError::Kind::unsupported);
}
}  // namespace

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

