#pragma once

#include "Offload/Destinations/DestinationTypes.h"
#include "Support/CancellationToken.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// A place that holds moved recordings: whole sealed files under flat keys, given back byte
// for byte. Values are immutable and usable from any thread. Every operation blocks, so it
// runs on a worker thread; transfers check `cancel` once per 64 KiB.
class StorageDestination {
public:
    virtual ~StorageDestination() = default;

    virtual const std::string& id() const = 0;
    virtual const std::string& displayName() const = 0;
    virtual DestinationCapabilities capabilities() const = 0;

    // Copies the whole file to the object named `key`; the object appears only once complete,
    // and an existing object is never replaced.
    virtual std::expected<void, DestinationError> upload(const std::filesystem::path& sealedFile,
                                                         std::string_view key,
                                                         const CancellationToken& cancel = {}) const = 0;
    // Writes the object's bytes to `to`, replacing a file there.
    virtual std::expected<void, DestinationError> download(std::string_view key, const std::filesystem::path& to,
                                                           const CancellationToken& cancel = {}) const = 0;
    // Each block a download wrote, with its offset in the object, once it is written; false stops
    // the download with verificationFailed. A download begun again, or carried on after a break,
    // hands on again from offset 0 (what it kept read back from the file).
    using ReceivedBytes = std::function<bool(std::span<const std::uint8_t> bytes, std::uint64_t offset)>;
    // `download`, handing each block to `received` on the way, so the caller can check the bytes
    // without reading the file again. This default hands on nothing.
    virtual std::expected<void, DestinationError> downloadStreaming(std::string_view key,
                                                                    const std::filesystem::path& to,
                                                                    const ReceivedBytes& received,
                                                                    const CancellationToken& cancel = {}) const;
    // Removes the object; one that is gone already counts as removed.
    virtual std::expected<void, DestinationError> deleteObject(std::string_view key) const;
    // The object's size, or none when no object has the key (no error).
    virtual std::expected<std::optional<RemoteObject>, DestinationError> head(std::string_view key) const = 0;

    virtual std::optional<std::filesystem::path> localReadableURL(std::string_view key) const;
    virtual std::optional<std::filesystem::path> playbackScopeURL() const;
    virtual bool isConnected() const;

    virtual std::expected<std::int64_t, DestinationError> measureUsage() const;
    // Never fails: problems are in the probe's flags and sentence.
    virtual ConnectionProbe testConnection() const = 0;
};

using DestinationPtr = std::shared_ptr<const StorageDestination>;

// Transient names at destinations: prefix + upper-case UUID.
inline constexpr std::string_view uploadFilePrefix = ".tallyhollow-upload-";
inline constexpr std::string_view probeFilePrefix = ".tallyhollow-probe-";
std::string newUpperUUID();
