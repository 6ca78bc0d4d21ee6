#include "Offload/Destinations/StorageDestination.h"

#include <QUuid>

std::expected<void, DestinationError> StorageDestination::deleteObject(std::string_view) const
{
    return std::unexpected(DestinationError::of(OffloadError::Kind::unsupported));
}

std::expected<void, DestinationError> StorageDestination::downloadStreaming(std::string_view key,
                                                                             const std::filesystem::path& to,
                                                                             const ReceivedBytes&,
                                                                             const CancellationToken& cancel) const
{
    return download(key, to, cancel);
}

std::optional<std::filesystem::path> StorageDestination::localReadableURL(std::string_view) const
{
    return std::nullopt;
}

std::optional<std::filesystem::path> StorageDestination::playbackScopeURL() const
{
    return std::nullopt;
}

bool StorageDestination::isConnected() const
{
    return true;
}

std::expected<std::int64_t, DestinationError> StorageDestination::measureUsage() const
{
    return std::unexpected(DestinationError::of(OffloadError::Kind::unsupported));
}

std::string newUpperUUID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}
