#include "AudioTapError.h"

#include <charconv>
#include <cmath>
#include <ostream>
#include <system_error>

namespace audiotap {

namespace {

// A double as decimal text the way the messages show it: "44100.0", "0.0", "47999.5".
std::string decimalText(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

namespace {

AudioTapError make(AudioTapError::Kind kind, int64_t code, std::string detail = {}) {
    AudioTapError error;
    error.kind = kind;
    error.code = code;
    error.detail = std::move(detail);
    return error;
}

}  // namespace

AudioTapError AudioTapError::system(std::string call, int errnoValue) { return make(Kind::system, errnoValue, std::move(call)); }

AudioTapError AudioTapError::pidTranslation(int pidCount) {
    AudioTapError error = make(Kind::pidTranslation, -1);
    error.pidCount = pidCount;
    return error;
}

AudioTapError AudioTapError::noDefaultOutput() { return make(Kind::noDefaultOutput, -1); }

AudioTapError AudioTapError::soundServer(int serverError, std::string message) {
    return make(Kind::soundServerUnavailable, serverError, std::move(message));
}

AudioTapError AudioTapError::processTapCreation(int32_t status) { return make(Kind::processTapCreation, status); }

AudioTapError AudioTapError::deviceStartFailed(int serverError) { return make(Kind::deviceStartFailed, serverError); }

AudioTapError AudioTapError::notCapturing() { return make(Kind::notCapturing, 0); }

AudioTapError AudioTapError::noInputDevice() { return make(Kind::noInputDevice, 0); }

AudioTapError AudioTapError::invalidHardwareFormat(double sampleRate, uint32_t channelCount) {
    AudioTapError error = make(Kind::invalidHardwareFormat, 1);
    error.sampleRate = sampleRate;
    error.channelCount = channelCount;
    return error;
}

AudioTapError AudioTapError::tapInstallFailed(std::string message) {
    return make(Kind::tapInstallFailed, 0, std::move(message));
}

AudioTapError AudioTapError::guardedException(std::string name, std::string reason) {
    AudioTapError error = make(Kind::guardedException, 1, std::move(reason));
    error.exceptionName = std::move(name);
    return error;
}

std::string_view AudioTapError::domain() const noexcept {
    switch (kind) {
    case Kind::system: return "posix";
    case Kind::pidTranslation:
    case Kind::noDefaultOutput:
    case Kind::soundServerUnavailable:
    case Kind::deviceStartFailed: return "audiotap";
    case Kind::processTapCreation: return "AudioTapStartError";
    case Kind::notCapturing: return "AudioCaptureSessionError";
    case Kind::noInputDevice:
    case Kind::invalidHardwareFormat: return "MicCaptureError";
    case Kind::tapInstallFailed: return "AudioTapInstallError";
    case Kind::guardedException: return "AudioTapLib.NSException";
    }
    return "audiotap";
}

std::string AudioTapError::userMessage() const {
    switch (kind) {
    case Kind::system: {
        const std::string reason = std::generic_category().message(static_cast<int>(code));
        return detail.empty() ? reason : detail + ": " + reason;
    }
    case Kind::pidTranslation:
        return "Failed to translate any of " + std::to_string(pidCount) + " PIDs to audio objects";
    case Kind::noDefaultOutput: return "Cannot get default output device UID";
    case Kind::soundServerUnavailable:
        return "Couldn't reach the sound server (" + (detail.empty() ? std::to_string(code) : detail) + ")";
    case Kind::processTapCreation: return describeTapError(static_cast<int32_t>(code));
    case Kind::deviceStartFailed: return "Failed to start audio device (status: " + std::to_string(code) + ")";
    case Kind::notCapturing: return "App-audio capture is not running";
    case Kind::noInputDevice: return "No microphone hardware available";
    case Kind::invalidHardwareFormat:
        return "Microphone reported an invalid format (" + decimalText(sampleRate) + " Hz, " +
               std::to_string(channelCount) + " ch)";
    case Kind::tapInstallFailed: return "Failed to install audio tap: " + detail;
    case Kind::guardedException: return detail.empty() ? exceptionName : detail;
    }
    return "Audio capture failed";
}

bool AudioTapError::isSystemAudioRecordingPermissionDenied() const noexcept {
    return kind == Kind::processTapCreation && code == systemAudioPermissionDeniedStatus;
}

std::string_view toString(AudioTapError::Kind kind) noexcept {
    using Kind = AudioTapError::Kind;
    switch (kind) {
    case Kind::system: return "system";
    case Kind::pidTranslation: return "pidTranslation";
    case Kind::noDefaultOutput: return "noDefaultOutput";
    case Kind::soundServerUnavailable: return "soundServerUnavailable";
    case Kind::processTapCreation: return "processTapCreation";
    case Kind::deviceStartFailed: return "deviceStartFailed";
    case Kind::notCapturing: return "notCapturing";
    case Kind::noInputDevice: return "noInputDevice";
    case Kind::invalidHardwareFormat: return "invalidHardwareFormat";
    case Kind::tapInstallFailed: return "tapInstallFailed";
    case Kind::guardedException: return "guardedException";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, AudioTapError::Kind kind) { return os << toString(kind); }

std::string describeTapError(int32_t status) {
    switch (status) {
    case -12988:
        return "OSStatus -12988: likely missing permission. Check Settings → Privacy & Security → "
               "System Audio Recording and enable Tallyhollow.";
    case -10851:
        return "OSStatus -10851 (kAudioUnitErr_InvalidProperty): the tap target may have exited before the tap "
               "was created.";
    case -50:
        return "OSStatus -50 (paramErr): invalid CATapDescription parameter (target process may not be "
               "capturable).";
    default: return "OSStatus " + std::to_string(status) + ": unrecognised — see CoreAudio headers.";
    }
}

}  // namespace audiotap
