#pragma once

#include "Offload/Engine/TransferError.h"
#include "Support/CancellationToken.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

// What the offload engine needs of a storage destination. The transfers are blocking calls made
// on worker threads (the destinations' client libraries block); the queries never fail. A value
// is immutable and may be used from any thread. Objects are named by the last path component
// of their sealed local file.
class TransferDestination {
public:
    virtual ~TransferDestination() = default;

    virtual std::string id() const = 0;
    virtual std::string displayName() const = 0;
    virtual bool canReadInPlace() const = 0;
    virtual bool isConnected() const = 0;
    virtual std::optional<std::filesystem::path> localReadableURL(const std::string& key) const = 0;
    virtual std::optional<std::filesystem::path> playbackScopeURL() const = 0;

    // The object's byte size, none when there is no object (not a failure).
    virtual std::expected<std::optional<std::int64_t>, TransferError> head(const std::string& key,
                                                                          const CancellationToken& cancel) = 0;
    virtual std::expected<void, TransferError> upload(const std::filesystem::path& sealedFile, const std::string& key,
                                                      const CancellationToken& cancel) = 0;
    // Replaces a file already at `to`.
    virtual std::expected<void, TransferError> download(const std::string& key, const std::filesystem::path& to,
                                                        const CancellationToken& cancel) = 0;
};
