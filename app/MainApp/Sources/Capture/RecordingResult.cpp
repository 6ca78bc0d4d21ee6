#include "Capture/RecordingResult.h"

#include <ostream>

RecorderError RecorderError::permissionDenied(std::string text)
{
    RecorderError error;
    error.kind = Kind::permissionDenied;
    error.permissionText = std::move(text);
    return error;
}

RecorderError RecorderError::notRecording()
{
    RecorderError error;
    error.kind = Kind::notRecording;
    return error;
}

RecorderError RecorderError::noAudioData()
{
    RecorderError error;
    error.kind = Kind::noAudioData;
    return error;
}

RecorderError RecorderError::unusableCaptureError(UnusableCapture capture)
{
    RecorderError error;
    error.kind = Kind::unusableCapture;
    error.unusable = std::move(capture);
    return error;
}

RecorderError RecorderError::filesError(CaptureFileError files)
{
    RecorderError error;
    error.kind = Kind::files;
    error.files = std::move(files);
    return error;
}

RecorderError RecorderError::captureError(audiotap::AudioTapError capture)
{
    RecorderError error;
    error.kind = Kind::capture;
    error.capture = std::move(capture);
    return error;
}

RecorderError RecorderError::audioError(AudioMixerError audio)
{
    RecorderError error;
    error.kind = Kind::audio;
    error.audio = std::move(audio);
    return error;
}

std::string RecorderError::userMessage() const
{
    switch (kind) {
    case Kind::permissionDenied:
        return "Permission problem: " + permissionText;
    case Kind::notRecording:
        return "Not currently recording";
    case Kind::noAudioData:
        return "No audio data recorded";
    case Kind::unusableCapture:
        return unusable ? unusable->userMessage() : "No audio data recorded";
    case Kind::files:
        return files ? files->userMessage() : "Couldn't write a recording file.";
    case Kind::capture:
        return capture ? capture->userMessage() : "The recording could not be started.";
    case Kind::audio:
        return audio ? audio->userMessage() : "Failed to create audio buffer";
    }
    return "No audio data recorded";
}

std::string_view toString(RecorderError::Kind kind) noexcept
{
    switch (kind) {
    case RecorderError::Kind::permissionDenied:
        return "permissionDenied";
    case RecorderError::Kind::notRecording:
        return "notRecording";
    case RecorderError::Kind::noAudioData:
        return "noAudioData";
    case RecorderError::Kind::unusableCapture:
        return "unusableCapture";
    case RecorderError::Kind::files:
        return "files";
    case RecorderError::Kind::capture:
        return "capture";
    case RecorderError::Kind::audio:
        return "audio";
    }
    return "noAudioData";
}

std::ostream& operator<<(std::ostream& os, RecorderError::Kind kind) { return os << toString(kind); }

std::ostream& operator<<(std::ostream& os, const RecorderError& error)
{
    return os << error.kind << ": " << error.userMessage();
}
