#include "Vocalbrook/Shared/Download/DownloadTypes.h"

#include <cstring>
#include <ostream>

namespace vocalbrook {

namespace {

std::string joined(const std::vector<std::string>& names, std::string_view separator)
{
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += separator;
        text += names[i];
    }
    return text;
}

std::string systemErrorText(int code)
{
    char buffer[256];
    return ::strerror_r(code, buffer, sizeof buffer);  // GNU form: returns the text
}

std::string transportSentence(TransportFailure failure)
{
    switch (failure) {
    case TransportFailure::timedOut: return "The request timed out.";
    case TransportFailure::cannotConnectToHost: return "Could not connect to the server.";
    case TransportFailure::cannotFindHost: return "A server with the specified hostname could not be found.";
    case TransportFailure::networkConnectionLost: return "The network connection was lost.";
    case TransportFailure::notConnectedToInternet: return "The Internet connection appears to be offline.";
    case TransportFailure::dnsLookupFailed: return "The DNS lookup failed.";
    case TransportFailure::secureConnectionFailed:
        return "An SSL error has occurred and a secure connection to the server cannot be made.";
    case TransportFailure::resourceUnavailable: return "The requested resource is unavailable.";
    case TransportFailure::badURL: return "The address is not valid.";
    case TransportFailure::badServerResponse: return "The server sent a response that could not be read.";
    case TransportFailure::tooManyRedirects: return "The server redirected too many times.";
    case TransportFailure::other: return "The transfer failed.";
    }
    return "The transfer failed.";
}

}  // namespace

std::string toString(const DownloadPhase& phase)
{
    switch (phase.kind) {
    case DownloadPhase::Kind::listing: return "listing";
    case DownloadPhase::Kind::downloading:
        return "downloading(" + std::to_string(phase.completedFiles) + "/" + std::to_string(phase.totalFiles) + ")";
    case DownloadPhase::Kind::compiling: return "compiling(" + phase.modelName + ")";
    }
    return "listing";
}

std::ostream& operator<<(std::ostream& os, const DownloadPhase& phase)
{
    return os << toString(phase);
}

std::ostream& operator<<(std::ostream& os, const DownloadProgress& progress)
{
    return os << progress.fractionCompleted << " " << progress.phase;
}

std::string_view toString(TransportFailure failure) noexcept
{
    switch (failure) {
    case TransportFailure::timedOut: return "timedOut";
    case TransportFailure::cannotConnectToHost: return "cannotConnectToHost";
    case TransportFailure::cannotFindHost: return "cannotFindHost";
    case TransportFailure::networkConnectionLost: return "networkConnectionLost";
    case TransportFailure::notConnectedToInternet: return "notConnectedToInternet";
    case TransportFailure::dnsLookupFailed: return "dnsLookupFailed";
    case TransportFailure::secureConnectionFailed: return "secureConnectionFailed";
    case TransportFailure::resourceUnavailable: return "resourceUnavailable";
    case TransportFailure::badURL: return "badURL";
    case TransportFailure::badServerResponse: return "badServerResponse";
    case TransportFailure::tooManyRedirects: return "tooManyRedirects";
    case TransportFailure::other: return "other";
    }
    return "other";
}

std::ostream& operator<<(std::ostream& os, TransportFailure failure)
{
    return os << toString(failure);
}

DownloadError DownloadError::rateLimited(int statusCode, std::string message)
{
    DownloadError error;
    error.kind = Kind::rateLimited;
    error.statusCode = statusCode;
    error.message = std::move(message);
    return error;
}

DownloadError DownloadError::downloadFailed(std::string path, int httpStatus)
{
    DownloadError error;
    error.kind = Kind::downloadFailed;
    error.path = std::move(path);
    error.statusCode = httpStatus;
    return error;
}

DownloadError DownloadError::modelNotFound(std::string path)
{
    DownloadError error;
    error.kind = Kind::modelNotFound;
    error.path = std::move(path);
    return error;
}

DownloadError DownloadError::htmlErrorResponse(std::string path, std::string snippet)
{
    DownloadError error;
    error.kind = Kind::htmlErrorResponse;
    error.path = std::move(path);
    error.snippet = std::move(snippet);
    return error;
}

DownloadError DownloadError::invalidArtifact(std::string path, std::string reason)
{
    DownloadError error;
    error.kind = Kind::invalidArtifact;
    error.path = std::move(path);
    error.reason = std::move(reason);
    return error;
}

DownloadError DownloadError::stalled(std::string path, double window)
{
    DownloadError error;
    error.kind = Kind::stalled;
    error.path = std::move(path);
    error.window = window;
    return error;
}

DownloadError DownloadError::networkDisabled(std::string operation)
{
    DownloadError error;
    error.kind = Kind::networkDisabled;
    error.operation = std::move(operation);
    return error;
}

DownloadError DownloadError::modelMissing(std::string repo, std::vector<std::string> missing)
{
    DownloadError error;
    error.kind = Kind::modelMissing;
    error.repo = std::move(repo);
    error.missing = std::move(missing);
    return error;
}

DownloadError DownloadError::invalidResponseError()
{
    DownloadError error;
    error.kind = Kind::invalidResponse;
    return error;
}

DownloadError DownloadError::transportError(TransportFailure failure, std::string message)
{
    DownloadError error;
    error.kind = Kind::transport;
    error.transportFailure = failure;
    error.message = std::move(message);
    return error;
}

DownloadError DownloadError::cancelledError()
{
    DownloadError error;
    error.kind = Kind::cancelled;
    return error;
}

DownloadError DownloadError::fileSystemError(std::string operation, std::string path, int systemError)
{
    DownloadError error;
    error.kind = Kind::fileSystem;
    error.operation = std::move(operation);
    error.path = std::move(path);
    error.systemError = systemError;
    return error;
}

DownloadError DownloadError::fileSystemError(std::string operation, std::string path, const std::error_code& code)
{
    return fileSystemError(std::move(operation), std::move(path), code.value());
}

DownloadError DownloadError::invalidURLError(std::string text)
{
    DownloadError error;
    error.kind = Kind::invalidURL;
    error.snippet = std::move(text);
    return error;
}

DownloadError DownloadError::invalidModelLayout(int code, std::string filePath, std::string description)
{
    DownloadError error;
    error.kind = Kind::invalidModelLayout;
    error.layoutCode = code;
    error.path = std::move(filePath);
    error.reason = std::move(description);
    return error;
}

DownloadError DownloadError::malformedJSON(std::string path, std::string detail)
{
    DownloadError error;
    error.kind = Kind::malformedJSON;
    error.path = std::move(path);
    error.message = std::move(detail);
    return error;
}

DownloadError DownloadError::unsafePathError(std::string path)
{
    DownloadError error;
    error.kind = Kind::unsafePath;
    error.path = std::move(path);
    return error;
}

DownloadError DownloadError::modelLoadFailed(std::string modelName, std::string message)
{
    DownloadError error;
    error.kind = Kind::modelLoadFailed;
    error.path = std::move(modelName);
    error.message = std::move(message);
    return error;
}

std::string DownloadError::userMessage() const
{
    switch (kind) {
    case Kind::rateLimited: return "Hugging Face rate limit encountered: " + message;
    case Kind::downloadFailed: return "Failed to download " + path + ": HTTP error " + std::to_string(statusCode);
    case Kind::modelNotFound: return "Model file not found: " + path;
    case Kind::htmlErrorResponse:
        return "HuggingFace returned HTML instead of JSON for " + path + " (rate limit or server issue): " + snippet;
    case Kind::invalidArtifact:
        return "Downloaded artifact for " + path + " is invalid (" + reason + "); refusing to cache it.";
    case Kind::stalled:
        return "Download of " + path + " stalled (no meaningful progress for " +
               std::to_string(static_cast<long long>(window)) + "s); cancelled for retry.";
    case Kind::networkDisabled: return "Vocalbrook offline mode: " + operation + " blocked";
    case Kind::modelMissing:
        return "Vocalbrook offline mode: required models missing for " + repo + ": " + joined(missing, ", ");
    case Kind::invalidResponse: return "Received an invalid response from Hugging Face.";
    case Kind::transport:
        return message.empty() ? transportSentence(transportFailure)
                               : transportSentence(transportFailure) + " (" + message + ")";
    case Kind::cancelled: return "The download was cancelled.";
    case Kind::fileSystem: return "Couldn't " + operation + " " + path + ": " + systemErrorText(systemError);
    case Kind::invalidURL: return "Invalid URL construction: " + snippet;
    case Kind::invalidModelLayout: return reason;
    case Kind::malformedJSON: return "The model hub's answer for " + path + " is not valid JSON (" + message + ").";
    case Kind::unsafePath:
        return "Refusing the listed path " + path + ": it would be stored outside the repository folder.";
    case Kind::modelLoadFailed: return "Couldn't load model " + path + ": " + message;
    }
    return {};
}

std::string_view toString(DownloadError::Kind kind) noexcept
{
    using Kind = DownloadError::Kind;
    switch (kind) {
    case Kind::rateLimited: return "rateLimited";
    case Kind::downloadFailed: return "downloadFailed";
    case Kind::modelNotFound: return "modelNotFound";
    case Kind::htmlErrorResponse: return "htmlErrorResponse";
    case Kind::invalidArtifact: return "invalidArtifact";
    case Kind::stalled: return "stalled";
    case Kind::networkDisabled: return "networkDisabled";
    case Kind::modelMissing: return "modelMissing";
    case Kind::invalidResponse: return "invalidResponse";
    case Kind::transport: return "transport";
    case Kind::cancelled: return "cancelled";
    case Kind::fileSystem: return "fileSystem";
    case Kind::invalidURL: return "invalidURL";
    case Kind::invalidModelLayout: return "invalidModelLayout";
    case Kind::malformedJSON: return "malformedJSON";
    case Kind::unsafePath: return "unsafePath";
    case Kind::modelLoadFailed: return "modelLoadFailed";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, DownloadError::Kind kind)
{
    return os << toString(kind);
}

std::ostream& operator<<(std::ostream& os, const DownloadError& error)
{
    return os << toString(error.kind) << ": " << error.userMessage();
}

}  // namespace vocalbrook
