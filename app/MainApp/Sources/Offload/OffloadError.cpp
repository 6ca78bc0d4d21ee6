#include "Offload/OffloadError.h"

#include <ostream>

std::string OffloadError::userMessage() const
{
    switch (kind) {
    case Kind::inUse:
        return "This recording is in use. Try again when playback or processing finishes.";
    case Kind::missingFile:
        return "The recording was not found in the destination.";
    case Kind::localSourceMissing:
        return "Couldn't move the recording because its local file is missing. Try again after restoring it.";
    case Kind::localSourceUnreadable:
        return "Couldn't read the local recording. Check file access and try again.";
    case Kind::verificationFailed:
        return "The recording failed its integrity check. The original has been kept.";
    }
    return {};
}

std::string_view toString(OffloadError::Kind kind)
{
    switch (kind) {
    case OffloadError::Kind::inUse:
        return "inUse";
    case OffloadError::Kind::missingFile:
        return "missingFile";
    case OffloadError::Kind::localSourceMissing:
        return "localSourceMissing";
    case OffloadError::Kind::localSourceUnreadable:
        return "localSourceUnreadable";
    case OffloadError::Kind::verificationFailed:
        return "verificationFailed";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, const OffloadError& error)
{
    return os << toString(error.kind);
}
