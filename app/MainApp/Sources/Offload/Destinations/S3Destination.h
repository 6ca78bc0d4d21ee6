#pragma once

#include "Offload/Destinations/StorageDestination.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct S3Config {
    std::string endpoint;  // host, optionally ":" port; always https
    std::string region;
    std::string bucket;
    std::string prefix;  // put in front of every key verbatim
    std::string accessKeyID;
    friend bool operator==(const S3Config&, const S3Config&) = default;
};

std::string encodeConfig(const S3Config& config);
std::expected<S3Config, DestinationError> decodeS3Config(std::string_view json);

// How remote destinations reach their servers. `caFile`: the certificates trusted for TLS in
// place of the system's (tests pass their own authority); peer and host are always verified.
struct DestinationTransport {
    std::optional<std::filesystem::path> caFile;
    friend bool operator==(const DestinationTransport&, const DestinationTransport&) = default;
};

// A bucket of an S3-compatible store, path-style over HTTPS, signed with SigV4 and unsigned
// payloads. One PUT per file, so an object is limited to S3's 5 GiB.
class S3Destination final : public StorageDestination {
public:
    S3Destination(std::string id, std::string displayName, S3Config config, std::string secretAccessKey,
                  DestinationTransport transport = {});

    const std::string& id() const override { return m_id; }
    const std::string& displayName() const override { return m_displayName; }
    const S3Config& config() const { return m_config; }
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
    std::expected<std::int64_t, DestinationError> measureUsage() const override;
    ConnectionProbe testConnection() const override;

    // The object's URL, or none when no valid URL can be formed.
    std::optional<std::string> objectURL(std::string_view key) const;

    struct ListPage {
        std::vector<std::int64_t> sizes;
        std::optional<std::string> next;
    };
    std::expected<ListPage, DestinationError> listPage(const std::optional<std::string>& continuationToken) const;

private:
    std::string m_id;
    std::string m_displayName;
    S3Config m_config;
    std::string m_secret;
    DestinationTransport m_transport;
};

namespace s3xml {
std::vector<std::string> captures(std::string_view text, std::string_view open, std::string_view close);
std::vector<std::int64_t> parseSizes(std::string_view body);
}  // namespace s3xml
