#include "Offload/OffloadError.h"

#include <ostream>

std::string OffloadError::userMessage() const
{
    switch (kind) {
    case Kind::hostKeyChanged:
        return "The server\u2019s host key changed. Verify its fingerprint before trusting the new key.";
    case Kind::credentialsUnavailable:
        return "Couldn't save credentials in the system keyring. Try again.";
    case Kind::inUse:
        return "This recording is in use. Try again when playback or processing finishes.";
    case Kind::sameLocation:
        return "Choose a folder outside Tallyhollow\u2019s local recordings folder.";
    case Kind::missingFile:
        return "The recording was not found in the destination.";
    case Kind::localSourceMissing:
        return "Couldn't move the recording because its local file is missing. Try again after restoring it.";
    case Kind::localSourceUnreadable:
        return "Couldn't read the local recording. Check file access and try again.";
    case Kind::notConfigured:
        return "Reconnect the destination in Settings to access this recording.";
    case Kind::destinationUnavailable:
        return "The destination is unavailable. Check its connection and credentials.";
    case Kind::verificationFailed:
        return "The recording failed its integrity check. The original has been kept.";
    case Kind::unsupported:
        return "This destination does not support this operation.";
    }
    return {};
}

std::string_view toString(OffloadError::Kind kind)
{
    switch (kind) {
    case OffloadError::Kind::hostKeyChanged:
        return "hostKeyChanged";
    case OffloadError::Kind::credentialsUnavailable:
        return "credentialsUnavailable";
    case OffloadError::Kind::inUse:
        return "inUse";
    case OffloadError::Kind::sameLocation:
        return "sameLocation";
    case OffloadError::Kind::missingFile:
        return "missingFile";
    case OffloadError::Kind::localSourceMissing:
        return "localSourceMissing";
    case OffloadError::Kind::localSourceUnreadable:
        return "localSourceUnreadable";
    case OffloadError::Kind::notConfigured:
        return "notConfigured";
    case OffloadError::Kind::destinationUnavailable:
        return "destinationUnavailable";
    case OffloadError::Kind::verificationFailed:
        return "verificationFailed";
    case OffloadError::Kind::unsupported:
        return "unsupported";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, const OffloadError& error)
{
    return os << toString(error.kind);
}
