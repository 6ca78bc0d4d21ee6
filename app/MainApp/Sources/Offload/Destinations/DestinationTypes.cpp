#include "Offload/Destinations/DestinationTypes.h"

#include <cstring>
#include <ostream>

std::string_view rawText(DestinationType type)
{
    switch (type) {
    case DestinationType::externalVolume:
        return "external";
    case DestinationType::s3:
        return "s3";
    case DestinationType::sftp:
        return "sftp";
    }
    return {};
}

std::optional<DestinationType> destinationTypeFromRaw(std::string_view raw)
{
    for (DestinationType type : allDestinationTypes) {
        if (rawText(type) == raw) return type;
    }
    return std::nullopt;
}

DestinationCapabilities DestinationCapabilities::of(DestinationType type)
{
    switch (type) {
    case DestinationType::externalVolume:
        return {true, true, false, true};
    case DestinationType::s3:
    case DestinationType::sftp:
        return {false, true, true, false};
    }
    return {};
}

DestinationError DestinationError::system(int errnum, std::string message)
{
    if (message.empty()) message = std::strerror(errnum);
    return {Kind::system, OffloadError {OffloadError::Kind::destinationUnavailable}, errnum, std::move(message), {}};
}

std::string DestinationFailure::userMessage() const
{
    switch (kind) {
    case Kind::connectionRefused:
        return "The server at " + subject + " refused the connection.";
    case Kind::timedOut:
        return "The server at " + subject + " did not answer in time.";
    case Kind::nameNotFound:
        return "The server name \u201c" + subject + "\u201d was not found.";
    case Kind::certificateNotTrusted:
        return "The certificate of " + subject + " is not trusted.";
    case Kind::credentialsRefused:
        return subject.empty() ? "The server refused the credentials."
                               : "The server refused the credentials (" + subject + ").";
    case Kind::permissionDenied:
        return subject.empty() ? "Permission denied on the destination\u2019s folder."
                               : "Permission denied on \u201c" + subject + "\u201d.";
    case Kind::noSpace:
        return "The destination has no space left.";
    case Kind::alreadyExists:
        return "An object named \u201c" + subject + "\u201d already exists in the destination.";
    }
    return {};
}

std::string_view toString(DestinationFailure::Kind kind)
{
    switch (kind) {
    case DestinationFailure::Kind::connectionRefused:
        return "connectionRefused";
    case DestinationFailure::Kind::timedOut:
        return "timedOut";
    case DestinationFailure::Kind::nameNotFound:
        return "nameNotFound";
    case DestinationFailure::Kind::certificateNotTrusted:
        return "certificateNotTrusted";
    case DestinationFailure::Kind::credentialsRefused:
        return "credentialsRefused";
    case DestinationFailure::Kind::permissionDenied:
        return "permissionDenied";
    case DestinationFailure::Kind::noSpace:
        return "noSpace";
    case DestinationFailure::Kind::alreadyExists:
        return "alreadyExists";
    }
    return "unknown";
}

std::string sentenceWithCause(std::string_view sentence, const std::optional<DestinationFailure>& cause)
{
    std::string text(sentence);
    if (cause) text += " " + cause->userMessage();
    return text;
}

std::string DestinationError::userMessage() const
{
    if (cause) return cause->userMessage();
    switch (kind) {
    case Kind::offload:
        return offload.userMessage();
    case Kind::cancelled:
        return "The operation was cancelled.";
    case Kind::system:
    case Kind::library:
        return message;
    }
    return {};
}

std::ostream& operator<<(std::ostream& os, const DestinationError& error)
{
    switch (error.kind) {
    case DestinationError::Kind::offload:
        os << "offload(" << error.offload << ")";
        break;
    case DestinationError::Kind::cancelled:
        os << "cancelled";
        break;
    case DestinationError::Kind::system:
        os << "system(" << error.code << ": " << error.message << ")";
        break;
    case DestinationError::Kind::library:
        os << "library(" << error.code << ": " << error.message << ")";
        break;
    }
    if (error.cause) os << " cause=" << toString(error.cause->kind) << "(" << error.cause->subject << ")";
    return os;
}

std::ostream& operator<<(std::ostream& os, const ConnectionProbe& probe)
{
    os << "{read " << probe.canRead << ", write " << probe.canWrite << ", delete " << probe.canDelete;
    if (probe.usedBytes) os << ", used " << *probe.usedBytes;
    if (probe.failure) os << ", failure \"" << *probe.failure << "\"";
    return os << "}";
}
