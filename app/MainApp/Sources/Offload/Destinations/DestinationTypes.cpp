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
    return {Kind::system, OffloadError {OffloadError::Kind::destinationUnavailable}, errnum, std::move(message)};
}

std::string DestinationError::userMessage() const
{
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
        return os << "offload(" << error.offload << ")";
    case DestinationError::Kind::cancelled:
        return os << "cancelled";
    case DestinationError::Kind::system:
        return os << "system(" << error.code << ": " << error.message << ")";
    case DestinationError::Kind::library:
        return os << "library(" << error.code << ": " << error.message << ")";
    }
    return os;
}

std::ostream& operator<<(std::ostream& os, const ConnectionProbe& probe)
{
    os << "{read " << probe.canRead << ", write " << probe.canWrite << ", delete " << probe.canDelete;
    if (probe.usedBytes) os << ", used " << *probe.usedBytes;
    if (probe.failure) os << ", failure \"" << *probe.failure << "\"";
    return os << "}";
}
