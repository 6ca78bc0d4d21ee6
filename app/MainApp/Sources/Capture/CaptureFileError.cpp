#include "Capture/CaptureFileError.h"

#include <cstring>
#include <ostream>

std::string CaptureFileError::userMessage() const
{
    const std::string reason = systemError != 0 ? std::string(" (") + std::strerror(systemError) + ")" : std::string();
    switch (kind) {
    case Kind::createFolder:
        return "Couldn't create the recording folder." + reason;
    case Kind::lockFolder:
        return "The file couldn't be saved.";
    case Kind::encode:
        return "Couldn't save the recording's capture facts: a value can't be written.";
    case Kind::write:
        return "Couldn't write a recording file." + reason;
    case Kind::sync:
        return "Couldn't save a recording file to disk." + reason;
    case Kind::replace:
        return "Couldn't move a recording file into place." + reason;
    case Kind::copy:
        return "Couldn't copy a recording file." + reason;
    }
    return "Couldn't write a recording file.";
}

std::string_view toString(CaptureFileError::Kind kind) noexcept
{
    switch (kind) {
    case CaptureFileError::Kind::createFolder:
        return "createFolder";
    case CaptureFileError::Kind::lockFolder:
        return "lockFolder";
    case CaptureFileError::Kind::encode:
        return "encode";
    case CaptureFileError::Kind::write:
        return "write";
    case CaptureFileError::Kind::sync:
        return "sync";
    case CaptureFileError::Kind::replace:
        return "replace";
    case CaptureFileError::Kind::copy:
        return "copy";
    }
    return "write";
}

std::ostream& operator<<(std::ostream& os, CaptureFileError::Kind kind) { return os << toString(kind); }
