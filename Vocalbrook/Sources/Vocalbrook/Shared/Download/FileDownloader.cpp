#include "Vocalbrook/Shared/Download/FileDownloader.h"

#include "Vocalbrook/ModelRegistry.h"
#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/Download/FileOperations.h"
#include "Vocalbrook/Shared/Download/HFClient.h"
#include "Vocalbrook/Shared/Download/ModelCache.h"
#include "Vocalbrook/Shared/Download/RetryPolicy.h"
#include "Vocalbrook/Shared/Download/UrlText.h"
#include "Vocalbrook/Shared/Download/Utf8Text.h"
#include "Vocalbrook/Shared/UUID.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <ostream>
#include <sstream>
#include <unistd.h>

namespace vocalbrook {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const AppLogger& downloaderLogger()
{
    static const AppLogger downloadLogger("DownloadUtils");
    return downloadLogger;
}

std::string lowercased(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return text;
}

std::optional<std::int64_t> parseWholeNumber(std::string_view text)
{
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::string> readText(const fs::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    if (!stream) return std::nullopt;
    std::ostringstream contents;
    contents << stream.rdbuf();
    if (stream.bad()) return std::nullopt;
    const auto decoded = utf8::decodeStrict(contents.str());
    if (!decoded) return std::nullopt;
    return utf8::encode(utf8::trimWhitespaceAndNewlines(*decoded));
}

class PartialFileHandle {
public:
    PartialFileHandle() = default;
    explicit PartialFileHandle(int fd) : m_fd(fd) {}
    ~PartialFileHandle() { close(); }
    PartialFileHandle(const PartialFileHandle&) = delete;
    PartialFileHandle& operator=(const PartialFileHandle&) = delete;
    PartialFileHandle& operator=(PartialFileHandle&& other) noexcept
    {
        close();
        m_fd = std::exchange(other.m_fd, -1);
        return *this;
    }
    bool valid() const noexcept { return m_fd >= 0; }
    int get() const noexcept { return m_fd; }
    void close() noexcept
    {
        if (m_fd >= 0) ::close(m_fd);  // a close failure is ignored; the validation reads the size afterwards
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

// What one transfer attempt knows; touched only on the transferring thread.
struct StreamState {
    PartialFileHandle handle;
    std::int64_t bytesWritten = 0;
    std::int64_t expectedTotal = -1;
    std::optional<DownloadError> writeError;
    bool stalled = false;
    std::int64_t bytesAtWindowStart = 0;
    Clock::time_point nextWatchdogTick;
};

}  // namespace

std::string_view toString(FileDownloader::Outcome outcome) noexcept
{
    switch (outcome) {
    case FileDownloader::Outcome::alreadyPresent: return "alreadyPresent";
    case FileDownloader::Outcome::createdEmpty: return "createdEmpty";
    case FileDownloader::Outcome::downloaded: return "downloaded";
    }
    return "downloaded";
}

std::ostream& operator<<(std::ostream& os, FileDownloader::Outcome outcome)
{
    return os << toString(outcome);
}

fs::path FileDownloader::partialFileFor(const fs::path& destination)
{
    fs::path partial = destination;
    partial += ".partial";
    return partial;
}

fs::path FileDownloader::validatorFileFor(const fs::path& partialFile)
{
    fs::path validator = partialFile;
    validator += ".etag";
    return validator;
}

std::int64_t FileDownloader::fileSize(const fs::path& file) noexcept
{
    std::error_code error;
    const auto size = fs::file_size(file, error);
    return error ? 0 : static_cast<std::int64_t>(size);
}

void FileDownloader::clearPartialDownload(const fs::path& partialFile) noexcept
{
    std::error_code ignored;
    fs::remove(partialFile, ignored);
    fs::remove(validatorFileFor(partialFile), ignored);
}

std::optional<std::string> FileDownloader::resumeValidator(const HttpResponse& response)
{
    if (auto tag = response.headers.value("ETag"); tag && !tag->starts_with("W/")) return tag;
    if (auto modified = response.headers.value("Last-Modified")) return modified;
    return std::nullopt;
}

std::expected<void, DownloadError> FileDownloader::validateDownloadedArtifact(const fs::path& file,
                                                                             const HttpResponse* response,
                                                                             std::string_view path,
                                                                             std::int64_t expectedSize)
{
    const std::string name(path);
    if (response) {
        if (auto type = response->headers.value("Content-Type")) {
            const std::string lowered = lowercased(*type);
            if (lowered.find("text/html") != std::string::npos) {
                return std::unexpected(DownloadError::invalidArtifact(name, "server returned Content-Type: " + lowered));
            }
        }
    }
    std::error_code error;
    const auto size = fs::file_size(file, error);
    if (error || size == 0) return std::unexpected(DownloadError::invalidArtifact(name, "empty file"));

    if (std::ifstream stream(file, std::ios::binary); stream) {
        std::string head(512, '\0');
        stream.read(head.data(), static_cast<std::streamsize>(head.size()));
        head.resize(static_cast<std::size_t>(stream.gcount()));
        if (HFClient::looksLikeHTML(head)) {
            return std::unexpected(DownloadError::invalidArtifact(name, "response body begins with HTML markup"));
        }
    }
    const auto actual = static_cast<std::int64_t>(size);
    if (expectedSize >= 1 && expectedSize != actual) {
        return std::unexpected(DownloadError::invalidArtifact(
            name, "size mismatch (expected " + std::to_string(expectedSize) + " bytes, got " + std::to_string(actual) + ")"));
    }
    return {};
}

std::expected<HttpResponse, DownloadError> FileDownloader::streamDownload(
    const HttpRequest& request, const fs::path& partialFile, std::int64_t resumeOffset, std::string_view path,
    std::int64_t minStallBytes, double stallWindow, const std::optional<SessionConfiguration>& configuration,
    const ByteCallback& onProgress, const std::function<void(const HttpResponse&)>& onResponse,
    std::stop_token stopToken)
{
    if (stopToken.stop_requested()) return std::unexpected(DownloadError::cancelledError());

    StreamState state;
    const bool watchdogOn = minStallBytes >= 1 && stallWindow > 0;
    const auto window = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(stallWindow));
    state.nextWatchdogTick = Clock::now() + window;
    const std::string name(path);

    TransferHandlers handlers;
    handlers.onResponse = [&](const HttpResponse& response) {
        if (onResponse) onResponse(response);
        if (response.statusCode < 200 || response.statusCode > 299) return;  // body arrives unwritten

        const bool ranged = response.statusCode == 206;
        const int fd = ::open(partialFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            state.writeError = DownloadError::fileSystemError("open", partialFile.string(), errno);
            return;
        }
        PartialFileHandle handle(fd);
        const bool positioned = ranged ? ::lseek(fd, 0, SEEK_END) >= 0 : ::ftruncate(fd, 0) == 0;
        if (!positioned) {
            state.writeError =
                DownloadError::fileSystemError(ranged ? "seek in" : "truncate", partialFile.string(), errno);
            return;
        }
        const std::int64_t start = ranged ? resumeOffset : 0;
        std::optional<std::int64_t> total;
        if (auto range = response.headers.value("Content-Range")) {
            const auto slash = range->rfind('/');
            if (slash != std::string::npos) total = parseWholeNumber(std::string_view(*range).substr(slash + 1));
        }
        if (!total) {
            const auto length = response.headers.value("Content-Length");
            const auto parsed = length ? parseWholeNumber(*length) : std::nullopt;
            total = parsed ? *parsed + start : -1;
        }
        state.handle = std::move(handle);
        state.bytesWritten = start;
        state.expectedTotal = *total;
    };
    handlers.onData = [&](std::string_view chunk) {
        if (state.writeError) return false;
        if (!state.handle.valid()) return true;  // an error status: the body is dropped
        while (!chunk.empty()) {
            const ssize_t written = ::write(state.handle.get(), chunk.data(), chunk.size());
            if (written < 0) {
                if (errno == EINTR) continue;
                state.writeError = DownloadError::fileSystemError("write", partialFile.string(), errno);
                return false;
            }
            chunk.remove_prefix(static_cast<std::size_t>(written));
            state.bytesWritten += written;
        }
        if (onProgress) onProgress(state.bytesWritten, state.expectedTotal);
        return true;
    };
    handlers.onTick = [&]() {
        if (state.writeError) return false;
        if (!watchdogOn || Clock::now() < state.nextWatchdogTick) return true;
        state.nextWatchdogTick += window;
        const std::int64_t progress = state.bytesWritten - state.bytesAtWindowStart;
        state.bytesAtWindowStart = state.bytesWritten;
        if (progress >= minStallBytes) return true;
        state.stalled = true;
        downloaderLogger().warning("Download of " + name + " stalled (<" + std::to_string(minStallBytes) + " bytes in " +
                         std::to_string(static_cast<long long>(stallWindow)) + "s); cancelling for retry.");
        return false;
    };

    const SessionConfiguration& sessionConfiguration =
        configuration ? *configuration : HFClient::session().configuration();
    auto result = performTransfer(request, sessionConfiguration, handlers, stopToken);
    state.handle.close();

    if (state.stalled) return std::unexpected(DownloadError::stalled(name, stallWindow));
    if (state.writeError) return std::unexpected(*state.writeError);
    if (!result) return std::unexpected(toDownloadError(result.error()));
    return std::move(*result);
}

std::expected<fs::path, DownloadError> FileDownloader::download(
    const HttpRequest& request, std::string_view path, std::int64_t expectedSize,
    const std::optional<fs::path>& partialFile, const ByteCallback& onProgress, int maxAttempts, double minBackoff,
    const DownloadConfig& config, const std::optional<SessionConfiguration>& configuration, std::stop_token stopToken)
{
    const fs::path partial = partialFile ? *partialFile : fs::temp_directory_path() / (UUID::make().uuidString() + ".partial");
    const fs::path validatorFile = validatorFileFor(partial);
    const std::string name(path);

    const std::function<std::expected<fs::path, RetryPolicy::RetryAfterHint>(int)> attempt =
        [&](int attemptNumber) -> std::expected<fs::path, RetryPolicy::RetryAfterHint> {
        if (HFClient::offlineMode()) return std::unexpected(DownloadError::networkDisabled("download(" + name + ")"));

        HttpRequest attemptRequest = request;
        const std::int64_t size = fileSize(partial);
        const auto validator = readText(validatorFile);
        std::int64_t start = 0;
        if (!validator) {
            if (size >= 1) clearPartialDownload(partial);
        } else if (size < 1) {
            start = 0;
        } else if (validator->empty()) {
            clearPartialDownload(partial);
        } else if (expectedSize >= 1 && size >= expectedSize) {
            // A complete file from an earlier run needs no request.
            if (validateDownloadedArtifact(partial, nullptr, name, expectedSize)) {
                std::error_code ignored;
                fs::remove(validatorFile, ignored);
                return partial;
            }
            clearPartialDownload(partial);
        } else {
            attemptRequest.setHeader("Range", "bytes=" + std::to_string(size) + "-");
            attemptRequest.setHeader("If-Range", *validator);
            downloaderLogger().info("Resuming " + name + " from byte " + std::to_string(size) + " (attempt " +
                          std::to_string(attemptNumber) + ")");
            start = size;
        }

        const auto rememberValidator = [&validatorFile](const HttpResponse& response) {
            if (response.statusCode == 206 || response.statusCode < 200 || response.statusCode > 299) return;
            std::error_code ignored;
            if (auto fresh = resumeValidator(response)) {
                (void)fileops::writeFileAtomically(validatorFile, *fresh);
            } else {
                fs::remove(validatorFile, ignored);
            }
        };
        auto response = streamDownload(attemptRequest, partial, start, name, config.minStallBytes, config.stallWindow,
                                       configuration, onProgress, rememberValidator, stopToken);
        if (!response) return std::unexpected(response.error());

        const int status = response->statusCode;
        if (status == 429 || status == 503) {
            auto limited = DownloadError::rateLimited(status, "Rate limited while downloading " + name + " (HTTP " +
                                                                  std::to_string(status) + ")");
            return std::unexpected(RetryPolicy::RetryAfterHint(std::move(limited), HFClient::retryAfter(*response)));
        }
        if (status == 416) {
            clearPartialDownload(partial);
            return std::unexpected(DownloadError::invalidArtifact(name, "server rejected resume range (416)"));
        }
        if (status < 200 || status > 299) return std::unexpected(DownloadError::downloadFailed(name, status));
        if (auto valid = validateDownloadedArtifact(partial, &*response, name, expectedSize); !valid) {
            clearPartialDownload(partial);
            return std::unexpected(valid.error());
        }
        std::error_code ignored;
        fs::remove(validatorFile, ignored);
        return partial;
    };
    return RetryPolicy::withRetry<fs::path>(name, maxAttempts, minBackoff, downloaderLogger(), attempt, stopToken);
}

std::expected<FileDownloader::Outcome, DownloadError> FileDownloader::ensure(
    const RemoteFile& file, std::string_view repoRemotePath, const fs::path& destination, std::string_view revision,
    const std::optional<fs::path>& clearBlockingFilesBelow, const DownloadConfig& config,
    const std::optional<SessionConfiguration>& configuration, const ByteCallback& onBytes, std::stop_token stopToken)
{
    std::error_code error;
    if (fs::exists(destination, error)) return Outcome::alreadyPresent;

    const fs::path parent = destination.parent_path();
    if (clearBlockingFilesBelow) {
        if (auto created = ModelCache::createDirectoryRobustly(parent, *clearBlockingFilesBelow); !created) {
            return std::unexpected(created.error());
        }
    } else {
        fs::create_directories(parent, error);
        if (error) return std::unexpected(DownloadError::fileSystemError("create the folder", parent.string(), error));
    }

    if (file.size == 0) {
        std::ofstream{destination, std::ios::binary};
        return Outcome::createdEmpty;
    }

    const std::string address = ModelRegistry::baseURL() + "/" + ModelRegistry::mapRepoPath(repoRemotePath) +
                                "/resolve/" + std::string(revision) + "/" + url::percentEncodePath(file.path);
    if (!url::isValid(address)) return std::unexpected(DownloadError::invalidURLError(address));

    HttpRequest request;
    request.url = address;
    request.timeout = config.timeout;
    HFClient::authorize(request);

    auto partial = download(request, file.path, file.size, partialFileFor(destination), onBytes, config.fileAttempts,
                            config.fileMinBackoff, config, configuration, stopToken);
    if (!partial) return std::unexpected(partial.error());
    if (auto moved = fileops::moveReplacing(*partial, destination); !moved) return std::unexpected(moved.error());
    return Outcome::downloaded;
}

std::expected<std::string, DownloadError> FileDownloader::fetchData(const std::string& address,
                                                                    std::string_view description, int maxAttempts,
                                                                    double minBackoff,
                                                                    const std::optional<SessionConfiguration>& configuration,
                                                                    std::stop_token stopToken)
{
    const std::string name(description);
    const SessionConfiguration sessionConfiguration =
        configuration ? *configuration : HFClient::session().configuration();
    HttpRequest request;
    request.url = address;
    request.timeout = 1800;
    HFClient::authorize(request);

    const std::function<std::expected<std::string, RetryPolicy::RetryAfterHint>(int)> attempt =
        [&](int) -> std::expected<std::string, RetryPolicy::RetryAfterHint> {
        if (HFClient::offlineMode()) return std::unexpected(DownloadError::networkDisabled("fetchFile(" + name + ")"));
        auto fetched = performInMemory(request, sessionConfiguration, stopToken);
        if (!fetched) return std::unexpected(fetched.error());
        const int status = fetched->response.statusCode;
        if (status == 429 || status == 503) {
            auto limited = DownloadError::rateLimited(status, "Rate limited while fetching " + name + " (HTTP " +
                                                                  std::to_string(status) + ")");
            return std::unexpected(
                RetryPolicy::RetryAfterHint(std::move(limited), HFClient::retryAfter(fetched->response)));
        }
        if (status < 200 || status > 299) return std::unexpected(DownloadError::downloadFailed(name, status));
        if (auto type = fetched->response.headers.value("Content-Type")) {
            const std::string lowered = lowercased(*type);
            if (lowered.find("text/html") != std::string::npos) {
                return std::unexpected(DownloadError::invalidArtifact(name, "server returned Content-Type: " + lowered));
            }
        }
        if (fetched->body.empty()) return std::unexpected(DownloadError::invalidArtifact(name, "empty file"));
        if (HFClient::looksLikeHTML(fetched->body)) {
            return std::unexpected(DownloadError::invalidArtifact(name, "response body begins with HTML markup"));
        }
        return std::move(fetched->body);
    };
    return RetryPolicy::withRetry<std::string>(name, maxAttempts, minBackoff, downloaderLogger(), attempt, stopToken);
}

}  // namespace vocalbrook
