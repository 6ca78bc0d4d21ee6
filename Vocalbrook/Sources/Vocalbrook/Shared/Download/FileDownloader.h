#pragma once

#include "Vocalbrook/Shared/Download/DownloadTypes.h"
#include "Vocalbrook/Shared/Download/HFTreeLister.h"
#include "Vocalbrook/Shared/Download/HttpTransfer.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace vocalbrook {

// Makes one repository file present in the model cache: streamed to "<file>.partial" with a resume
// validator in "<file>.partial.etag", resumed with a byte range, cancelled and retried when it
// stalls, validated, and only then moved to its final name.
class FileDownloader {
public:
    FileDownloader() = delete;

    enum class Outcome { alreadyPresent, createdEmpty, downloaded };

    // `clearBlockingFilesBelow`: when given, plain files that block the destination's folder are
    // replaced by folders, but only below that folder (the models directory).
    static std::expected<Outcome, DownloadError> ensure(const RemoteFile& file, std::string_view repoRemotePath,
                                                        const std::filesystem::path& destination,
                                                        std::string_view revision,
                                                        const std::optional<std::filesystem::path>& clearBlockingFilesBelow,
                                                        const DownloadConfig& config,
                                                        const std::optional<SessionConfiguration>& configuration,
                                                        const ByteCallback& onBytes, std::stop_token stopToken = {});

    // Transfers with retries; returns the complete, validated partial file. Without `partialFile` a
    // new "<uuid>.partial" in the system's temporary folder is used.
    static std::expected<std::filesystem::path, DownloadError> download(
        const HttpRequest& request, std::string_view path, std::int64_t expectedSize,
        const std::optional<std::filesystem::path>& partialFile, const ByteCallback& onProgress, int maxAttempts,
        double minBackoff, const DownloadConfig& config, const std::optional<SessionConfiguration>& configuration,
        std::stop_token stopToken = {});

    // One request into the partial file from `resumeOffset`; returns the final response once the body
    // is written. Stalls end it with `stalled`, the stop token with `cancelled`.
    static std::expected<HttpResponse, DownloadError> streamDownload(
        const HttpRequest& request, const std::filesystem::path& partialFile, std::int64_t resumeOffset,
        std::string_view path, std::int64_t minStallBytes, double stallWindow,
        const std::optional<SessionConfiguration>& configuration, const ByteCallback& onProgress,
        const std::function<void(const HttpResponse&)>& onResponse, std::stop_token stopToken = {});

    // A small file into memory, with retries and the same refusals of error pages.
    static std::expected<std::string, DownloadError> fetchData(const std::string& address, std::string_view description,
                                                               int maxAttempts, double minBackoff,
                                                               const std::optional<SessionConfiguration>& configuration,
                                                               std::stop_token stopToken = {});

    static std::expected<void, DownloadError> validateDownloadedArtifact(const std::filesystem::path& file,
                                                                         const HttpResponse* response,
                                                                         std::string_view path,
                                                                         std::int64_t expectedSize);
    static std::int64_t fileSize(const std::filesystem::path& file) noexcept;
    static void clearPartialDownload(const std::filesystem::path& partialFile) noexcept;
    // A strong "ETag", else "Last-Modified", else none.
    static std::optional<std::string> resumeValidator(const HttpResponse& response);

    static std::filesystem::path partialFileFor(const std::filesystem::path& destination);
    static std::filesystem::path validatorFileFor(const std::filesystem::path& partialFile);
};

std::string_view toString(FileDownloader::Outcome outcome) noexcept;
std::ostream& operator<<(std::ostream& os, FileDownloader::Outcome outcome);

}  // namespace vocalbrook
