#include "Vocalbrook/Shared/Download/AssetDownloader.h"

#include "Vocalbrook/Shared/Download/FileOperations.h"
#include "Vocalbrook/Shared/Download/HFClient.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <ostream>
#include <unistd.h>

namespace vocalbrook {

namespace {

namespace fs = std::filesystem;

// A plain request with the client's own defaults.
constexpr double kDefaultRequestTimeout = 60;

AssetDownloader::Error failedWith(std::string description, DownloadError underlying)
{
    return AssetDownloader::Error{AssetDownloader::Error::Kind::failed, std::move(description), -1,
                                  std::move(underlying)};
}

AssetDownloader::Error statusError(std::string description, int status)
{
    return AssetDownloader::Error{AssetDownloader::Error::Kind::invalidResponse, std::move(description), status, {}};
}

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

// An HTML page where an asset was expected is an error page (a portal, a rate limit, a login).
bool isWebPage(const HttpResponse& response, std::string_view head)
{
    if (auto type = response.headers.value("Content-Type")) {
        std::string lowered = *type;
        std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                       [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
        if (lowered.find("text/html") != std::string::npos) return true;
    }
    return HFClient::looksLikeHTML(head);
}

class TemporaryDownload {
public:
    explicit TemporaryDownload(fs::path path) : m_path(std::move(path)) {}
    ~TemporaryDownload()
    {
        std::error_code ignored;
        fs::remove(m_path, ignored);  // gone already when the mover took it
    }
    TemporaryDownload(const TemporaryDownload&) = delete;
    TemporaryDownload& operator=(const TemporaryDownload&) = delete;
    const fs::path& path() const noexcept { return m_path; }

private:
    fs::path m_path;
};

}  // namespace

std::string AssetDownloader::Error::userMessage() const
{
    switch (kind) {
    case Kind::invalidResponse:
        return "Unexpected response (status " + std::to_string(statusCode) + ") while downloading " + description;
    case Kind::webPage: return "Received a web page instead of " + description + "; refusing to cache it.";
    case Kind::failed: return underlying.userMessage();
    }
    return {};
}

std::ostream& operator<<(std::ostream& os, const AssetDownloader::Error& error)
{
    return os << error.userMessage();
}

AssetDownloader::DataWriter AssetDownloader::defaultDataWriter()
{
    return [](std::string_view bytes, const fs::path& destination) {
        return fileops::writeFileAtomically(destination, bytes);
    };
}

AssetDownloader::FileMover AssetDownloader::defaultFileMover()
{
    return [](const fs::path& temporaryFile, const fs::path& destination) {
        return fileops::moveReplacing(temporaryFile, destination);
    };
}

std::expected<fs::path, AssetDownloader::Error> AssetDownloader::ensure(const Descriptor& descriptor,
                                                                        const HubSession& session,
                                                                        const AppLogger& logger,
                                                                        std::stop_token stopToken)
{
    const fs::path& destination = descriptor.destinationURL;
    std::error_code error;
    if (descriptor.skipIfExists && fs::exists(destination, error)) return destination;

    fs::create_directories(destination.parent_path(), error);
    if (error) {
        return std::unexpected(failedWith(descriptor.description,
                                          DownloadError::fileSystemError("create the folder",
                                                                         destination.parent_path().string(), error)));
    }
    logger.info("Downloading " + descriptor.description + "…");

    HttpRequest request;
    request.url = descriptor.remoteURL;
    request.timeout = kDefaultRequestTimeout;

    if (descriptor.transferMode.kind == TransferMode::Kind::data) {
        auto fetched = performInMemory(request, session.configuration(), stopToken);
        if (!fetched) return std::unexpected(failedWith(descriptor.description, fetched.error()));
        if (!isSuccess(fetched->response.statusCode)) {
            return std::unexpected(statusError(descriptor.description, fetched->response.statusCode));
        }
        if (isWebPage(fetched->response, std::string_view(fetched->body).substr(0, 512))) {
            return std::unexpected(Error{Error::Kind::webPage, descriptor.description, fetched->response.statusCode, {}});
        }
        if (auto written = descriptor.transferMode.writer(fetched->body, destination); !written) {
            return std::unexpected(failedWith(descriptor.description, written.error()));
        }
    } else {
        // The temporary file lies beside the destination, so the mover's rename stays on one file system.
        std::string pattern =
            (destination.parent_path() / ("." + destination.filename().string() + ".download-XXXXXX")).string();
        const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) {
            return std::unexpected(
                failedWith(descriptor.description, DownloadError::fileSystemError("create", pattern, errno)));
        }
        const TemporaryDownload temporary{fs::path(pattern)};
        std::optional<DownloadError> writeError;
        std::string head;
        TransferHandlers handlers;
        handlers.onData = [&](std::string_view chunk) {
            if (head.size() < 512) head.append(chunk.substr(0, 512 - head.size()));
            while (!chunk.empty()) {
                const ssize_t written = ::write(fd, chunk.data(), chunk.size());
                if (written < 0) {
                    if (errno == EINTR) continue;
                    writeError = DownloadError::fileSystemError("write", pattern, errno);
                    return false;
                }
                chunk.remove_prefix(static_cast<std::size_t>(written));
            }
            return true;
        };
        auto response = performTransfer(request, session.configuration(), handlers, stopToken);
        ::close(fd);
        if (writeError) return std::unexpected(failedWith(descriptor.description, *writeError));
        if (!response) return std::unexpected(failedWith(descriptor.description, toDownloadError(response.error())));
        if (!isSuccess(response->statusCode)) {
            return std::unexpected(statusError(descriptor.description, response->statusCode));
        }
        if (isWebPage(*response, head)) {
            return std::unexpected(Error{Error::Kind::webPage, descriptor.description, response->statusCode, {}});
        }
        if (auto moved = descriptor.transferMode.mover(temporary.path(), destination); !moved) {
            return std::unexpected(failedWith(descriptor.description, moved.error()));
        }
    }
    logger.info("Cached " + descriptor.description + " to " + destination.string());
    return destination;
}

std::expected<std::string, AssetDownloader::Error> AssetDownloader::fetchData(const std::string& address,
                                                                             std::string_view description,
                                                                             const HubSession& session,
                                                                             const AppLogger& logger,
                                                                             std::stop_token stopToken)
{
    logger.debug("Fetching " + std::string(description) + " from " + address);
    HttpRequest request;
    request.url = address;
    request.timeout = kDefaultRequestTimeout;
    auto fetched = performInMemory(request, session.configuration(), stopToken);
    if (!fetched) return std::unexpected(failedWith(std::string(description), fetched.error()));
    if (!isSuccess(fetched->response.statusCode)) {
        return std::unexpected(statusError(std::string(description), fetched->response.statusCode));
    }
    return std::move(fetched->body);
}

}  // namespace vocalbrook
