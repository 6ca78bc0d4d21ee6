#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vocalbrook {

// Settings of every repository download.
struct DownloadConfig {
    double timeout = 1800;                  // seconds without any progress before a request gives up
    std::int64_t minStallBytes = 1'048'576;  // least progress within one stall window; below 1 turns the watchdog off
    double stallWindow = 120;               // seconds; 0 or less turns the watchdog off
    int maxConcurrentFiles = 4;             // files of one subdirectory download in flight at once
    // Retry rule of one file transfer: attempts and the first wait (1, 2, 4 s with the defaults).
    int fileAttempts = 4;
    double fileMinBackoff = 1.0;

    static DownloadConfig defaults() { return {}; }
    friend bool operator==(const DownloadConfig&, const DownloadConfig&) = default;
};

struct DownloadPhase {
    enum class Kind { listing, downloading, compiling };
    Kind kind = Kind::listing;
    int completedFiles = 0;  // downloading
    int totalFiles = 0;      // downloading
    std::string modelName;   // compiling

    static DownloadPhase listing() { return {}; }
    static DownloadPhase downloading(int completedFiles, int totalFiles)
    {
        return {Kind::downloading, completedFiles, totalFiles, {}};
    }
    static DownloadPhase compiling(std::string modelName) { return {Kind::compiling, 0, 0, std::move(modelName)}; }
    friend bool operator==(const DownloadPhase&, const DownloadPhase&) = default;
};

std::string toString(const DownloadPhase& phase);  // "listing", "downloading(2/5)", "compiling(Encoder.mlmodelc)"
std::ostream& operator<<(std::ostream& os, const DownloadPhase& phase);

struct DownloadProgress {
    double fractionCompleted = 0;  // 0 to 1
    DownloadPhase phase;
    friend bool operator==(const DownloadProgress&, const DownloadProgress&) = default;
};

std::ostream& operator<<(std::ostream& os, const DownloadProgress& progress);

// Called from any thread; must be short.
using ProgressHandler = std::function<void(const DownloadProgress&)>;
// (bytes received so far for the file, expected total of the file or -1)
using ByteCallback = std::function<void(std::int64_t bytesSoFar, std::int64_t expectedTotal)>;

// Why a transfer failed below HTTP, in the platform's URL-loading terms.
enum class TransportFailure {
    timedOut,
    cannotConnectToHost,
    cannotFindHost,
    networkConnectionLost,
    notConnectedToInternet,
    dnsLookupFailed,
    secureConnectionFailed,
    resourceUnavailable,
    badURL,
    badServerResponse,
    tooManyRedirects,
    other,
};

std::string_view toString(TransportFailure failure) noexcept;
std::ostream& operator<<(std::ostream& os, TransportFailure failure);

// The one error of the model hub: every hub request, file transfer, cache check and load.
// The first nine cases are the hub's own; the rest stand for the platform errors it passes on.
struct DownloadError {
    enum class Kind {
        rateLimited,        // statusCode, message
        downloadFailed,     // path, statusCode (the HTTP status of the underlying error)
        modelNotFound,      // path
        htmlErrorResponse,  // path, snippet
        invalidArtifact,    // path, reason
        stalled,            // path, window
        networkDisabled,    // operation
        modelMissing,       // repo, missing
        invalidResponse,
        transport,           // transportFailure, message (libcurl's text)
        cancelled,           // the caller's stop token fired
        fileSystem,          // operation, path, systemError
        invalidURL,          // snippet: the address text
        invalidModelLayout,  // path (the file path), layoutCode (4 no such file, 259 corrupt), reason (description)
        malformedJSON,       // path, message
        unsafePath,          // path: a listed path that would leave the repository folder
        modelLoadFailed,     // path (model name), message
    };

    Kind kind = Kind::invalidResponse;
    int statusCode = 0;
    std::string message;
    std::string path;
    std::string snippet;
    std::string reason;
    double window = 0;
    std::string operation;
    std::string repo;
    std::vector<std::string> missing;
    TransportFailure transportFailure = TransportFailure::other;
    int systemError = 0;
    int layoutCode = 0;

    static DownloadError rateLimited(int statusCode, std::string message);
    static DownloadError downloadFailed(std::string path, int httpStatus);
    static DownloadError modelNotFound(std::string path);
    static DownloadError htmlErrorResponse(std::string path, std::string snippet);
    static DownloadError invalidArtifact(std::string path, std::string reason);
    static DownloadError stalled(std::string path, double window);
    static DownloadError networkDisabled(std::string operation);
    static DownloadError modelMissing(std::string repo, std::vector<std::string> missing);
    static DownloadError invalidResponseError();
    static DownloadError transportError(TransportFailure failure, std::string message);
    static DownloadError cancelledError();
    static DownloadError fileSystemError(std::string operation, std::string path, int systemError);
    static DownloadError fileSystemError(std::string operation, std::string path, const std::error_code& code);
    static DownloadError invalidURLError(std::string text);
    static DownloadError invalidModelLayout(int code, std::string filePath, std::string description);
    static DownloadError malformedJSON(std::string path, std::string detail);
    static DownloadError unsafePathError(std::string path);
    static DownloadError modelLoadFailed(std::string modelName, std::string message);

    // The sentence shown to users and written into log lines.
    std::string userMessage() const;
    friend bool operator==(const DownloadError&, const DownloadError&) = default;
};

std::string_view toString(DownloadError::Kind kind) noexcept;
std::ostream& operator<<(std::ostream& os, DownloadError::Kind kind);
std::ostream& operator<<(std::ostream& os, const DownloadError& error);

}  // namespace vocalbrook
