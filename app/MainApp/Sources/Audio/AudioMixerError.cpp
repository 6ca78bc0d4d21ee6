#include "Audio/AudioMixerError.h"

#include <cstring>
#include <ostream>

AudioMixerError AudioMixerError::fileError(std::string operation, int systemError, std::filesystem::path path,
                                           std::string text)
{
    AudioMixerError error;
    error.kind = Kind::file;
    error.operation = std::move(operation);
    error.systemError = systemError;
    error.path = std::move(path);
    error.text = std::move(text);
    return error;
}

std::string AudioMixerError::userMessage() const
{
    switch (kind) {
    case Kind::audioExtractionFailed:
        return "Audio extraction failed: " + text;
    case Kind::ffmpegFailed:
        return "ffmpeg failed: " + text;
    case Kind::bufferCreationFailed:
        return "Failed to create audio buffer";
    case Kind::noFloatData:
        return "Audio buffer has no float data";
    case Kind::formatCreationFailed:
        return "Failed to create audio format";
    case Kind::noAudioTrack:
        return "File contains no audio track";
    case Kind::ffmpegNotAvailable:
        return "ffmpeg not found. Install: sudo apt install ffmpeg";
    case Kind::tooLong:
        return "The audio is too long to process.";
    case Kind::file: {
        const std::string reason = !text.empty()          ? text
                                   : systemError != 0     ? std::string(std::strerror(systemError))
                                                          : std::string("unknown error");
        return "Couldn't " + operation + " the audio file “" + path.filename().string() + "”: " + reason;
    }
    }
    return "Failed to create audio buffer";
}

std::string AudioMixerError::description() const
{
    if (kind != Kind::file) return userMessage();
    const std::string reason = !text.empty()      ? text
                               : systemError != 0 ? std::string(std::strerror(systemError))
                                                  : std::string("unknown error");
    return operation + " failed: " + reason;
}

std::string_view toString(AudioMixerError::Kind kind) noexcept
{
    using Kind = AudioMixerError::Kind;
    switch (kind) {
    case Kind::audioExtractionFailed:
        return "audioExtractionFailed";
    case Kind::ffmpegFailed:
        return "ffmpegFailed";
    case Kind::bufferCreationFailed:
        return "bufferCreationFailed";
    case Kind::noFloatData:
        return "noFloatData";
    case Kind::formatCreationFailed:
        return "formatCreationFailed";
    case Kind::noAudioTrack:
        return "noAudioTrack";
    case Kind::ffmpegNotAvailable:
        return "ffmpegNotAvailable";
    case Kind::tooLong:
        return "tooLong";
    case Kind::file:
        return "file";
    }
    return "file";
}

std::ostream& operator<<(std::ostream& os, AudioMixerError::Kind kind) { return os << toString(kind); }

std::ostream& operator<<(std::ostream& os, const AudioMixerError& error)
{
    return os << error.kind << ": " << error.userMessage();
}
