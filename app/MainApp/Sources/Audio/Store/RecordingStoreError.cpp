#include "Audio/Store/RecordingStoreError.h"

#include "Audio/AudioMixerError.h"
#include "Capture/RecordingResult.h"
#include "Vault/SealedArtifactFile.h"

#include <QLocale>

#include <cerrno>
#include <cstring>
#include <ostream>

namespace {

std::string fileSize(std::int64_t bytes)
{
    return QLocale().formattedDataSize(bytes, 0, QLocale::DataSizeSIFormat).toStdString();
}

std::string_view sealedOperation(SealedFileError::Kind kind)
{
    switch (kind) {
    case SealedFileError::Kind::format:
        return "format";
    case SealedFileError::Kind::openSource:
        return "openSource";
    case SealedFileError::Kind::readSource:
        return "readSource";
    case SealedFileError::Kind::createStaging:
        return "createStaging";
    case SealedFileError::Kind::writeStaging:
        return "writeStaging";
    case SealedFileError::Kind::syncStaging:
        return "syncStaging";
    case SealedFileError::Kind::install:
        return "install";
    case SealedFileError::Kind::setMode:
        return "setMode";
    case SealedFileError::Kind::openSealed:
        return "openSealed";
    case SealedFileError::Kind::readSealed:
        return "readSealed";
    }
    return "file";
}

}  // namespace

RecordingStoreError RecordingStoreError::of(const SealedFileError& error)
{
    if (error.kind == SealedFileError::Kind::format && error.format) {
        return of(*error.format);
    }
    return fileError(std::string(sealedOperation(error.kind)), error.systemError, error.path);
}

RecordingStoreError RecordingStoreError::of(const AudioMixerError& error)
{
    if (error.kind == AudioMixerError::Kind::file) {
        return fileError(error.operation, error.systemError, error.path);
    }
    RecordingStoreError result{Kind::audio};
    result.text = error.userMessage();
    return result;
}

RecordingStoreError RecordingStoreError::of(const RecorderError& error)
{
    if (error.kind == RecorderError::Kind::noAudioData) {
        return simple(Kind::noAudioData);
    }
    RecordingStoreError result{Kind::audio};
    result.text = error.userMessage();
    return result;
}

RecordingStoreError RecordingStoreError::fileError(std::string operation, int systemError, std::filesystem::path path)
{
    RecordingStoreError error{Kind::file};
    error.operation = std::move(operation);
    error.systemError = systemError;
    error.path = std::move(path);
    return error;
}

RecordingStoreError RecordingStoreError::outOfSpace(std::int64_t needs, std::int64_t free)
{
    RecordingStoreError error{Kind::outOfSpace};
    error.needs = needs;
    error.free = free;
    return error;
}

RecordingStoreError RecordingStoreError::noRoomToSave(std::int64_t needs, std::int64_t free, std::filesystem::path folder)
{
    RecordingStoreError error{Kind::noRoomToSave};
    error.needs = needs;
    error.free = free;
    error.path = std::move(folder);
    return error;
}

bool RecordingStoreError::isNoSpace(int systemError)
{
    return systemError == ENOSPC || systemError == EDQUOT;
}

bool RecordingStoreError::isMissingFile() const
{
    return kind == Kind::file && systemError == ENOENT;
}

std::string RecordingStoreError::userMessage() const
{
    switch (kind) {
    case Kind::sealed:
        return sealed ? sealed->userMessage() : std::string("This encrypted recording could not be read.");
    case Kind::offload:
        return offload ? offload->userMessage() : std::string();
    case Kind::file: {
        const std::string reason = systemError != 0 ? std::string(" (") + std::strerror(systemError) + ")" : "";
        return "Couldn't access the recording " + path.filename().string() + reason + ".";
    }
    case Kind::readerClosed:
        return "This recording is no longer open for reading.";
    case Kind::outOfSpace:
        return "This meeting's audio needs " + fileSize(needs) + " to open, and this computer has " + fileSize(free) +
               " free.";
    case Kind::noRoomToSave:
        return std::string(noRoomToSaveOpening) + " It needs " + fileSize(needs) + " in " + path.string()
               + ", which has " + fileSize(free) + " free. It is saved as soon as there is room.";
    case Kind::cancelled:
        return "The operation was cancelled.";
    case Kind::unsafeScratch:
        return "The private scratch folder " + path.string() + " is not a folder of this user alone, so no audio "
               "was decrypted there.";
    case Kind::noAudioData:
        return "No audio data recorded";
    case Kind::unknownWrite:
        return "The file couldn't be saved.";
    case Kind::invalidFileName:
        return "The file couldn't be saved because the file name is invalid.";
    case Kind::audio:
        return text;
    }
    return {};
}

std::string_view toString(RecordingStoreError::Kind kind)
{
    switch (kind) {
    case RecordingStoreError::Kind::sealed:
        return "sealed";
    case RecordingStoreError::Kind::offload:
        return "offload";
    case RecordingStoreError::Kind::file:
        return "file";
    case RecordingStoreError::Kind::readerClosed:
        return "readerClosed";
    case RecordingStoreError::Kind::outOfSpace:
        return "outOfSpace";
    case RecordingStoreError::Kind::noRoomToSave:
        return "noRoomToSave";
    case RecordingStoreError::Kind::cancelled:
        return "cancelled";
    case RecordingStoreError::Kind::unsafeScratch:
        return "unsafeScratch";
    case RecordingStoreError::Kind::noAudioData:
        return "noAudioData";
    case RecordingStoreError::Kind::unknownWrite:
        return "unknownWrite";
    case RecordingStoreError::Kind::invalidFileName:
        return "invalidFileName";
    case RecordingStoreError::Kind::audio:
        return "audio";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, const RecordingStoreError& error)
{
    os << toString(error.kind);
    if (error.sealed) os << ':' << *error.sealed;
    if (error.offload) os << ':' << *error.offload;
    if (error.kind == RecordingStoreError::Kind::file) os << ':' << error.operation << ':' << error.systemError;
    return os;
}
