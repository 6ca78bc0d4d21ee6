#include "Offload/Engine/TransferError.h"

#include <ostream>

std::string TransferError::userMessage(std::string_view fallback) const
{
    switch (kind) {
    case Kind::cancelled:
        return "The transfer was canceled.";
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
    case Kind::other:
        break;
    }
    return sentence.empty() ? std::string(fallback) : sentence;
}

std::string_view toString(TransferError::Kind kind)
{
    switch (kind) {
    case TransferError::Kind::cancelled: return "cancelled";
    case TransferError::Kind::inUse: return "inUse";
    case TransferError::Kind::sameLocation: return "sameLocation";
    case TransferError::Kind::missingFile: return "missingFile";
    case TransferError::Kind::localSourceMissing: return "localSourceMissing";
    case TransferError::Kind::localSourceUnreadable: return "localSourceUnreadable";
    case TransferError::Kind::notConfigured: return "notConfigured";
    case TransferError::Kind::destinationUnavailable: return "destinationUnavailable";
    case TransferError::Kind::verificationFailed: return "verificationFailed";
    case TransferError::Kind::other: return "other";
    }
    return "other";
}

std::ostream& operator<<(std::ostream& os, const TransferError& error)
{
    os << toString(error.kind);
    if (!error.sentence.empty()) os << " (" << error.sentence << ')';
    return os;
}
