#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace audiotap {

// The one error type of the audio tap library. Each case keeps the code the capture paths record
// in a write report's `failureCode` (errno for system calls, the sound server's error number,
// the tap status, or the case's own code) and one sentence for people.
struct AudioTapError {
    enum class Kind {
        system,                  // a system call failed; code = errno, detail = the call
        pidTranslation,          // none of the process ids is a running process; code −1
        noDefaultOutput,         // the sound server names no default output; code −1
        soundServerUnavailable,  // the sound server could not be reached or answered with an error
        processTapCreation,      // the server refused to let us record an application's output
        deviceStartFailed,       // the app-audio capture could not be started; code = server error
        notCapturing,            // refusal: app-audio capture is not running
        noInputDevice,           // no microphone source
        invalidHardwareFormat,   // the microphone source reports rate ≤ 0 or 0 channels
        tapInstallFailed,        // the microphone record stream could not be installed
        guardedException,        // an exception escaped a guarded operation (tryBlock)
    };

    Kind kind = Kind::system;
    int64_t code = 0;
    std::string detail;       // call name, server message, tap-install message or exception text
    int pidCount = 0;         // pidTranslation
    double sampleRate = 0;    // invalidHardwareFormat
    uint32_t channelCount = 0;
    std::string exceptionName;  // guardedException

    static AudioTapError system(std::string call, int errnoValue);
    static AudioTapError pidTranslation(int pidCount);
    static AudioTapError noDefaultOutput();
    static AudioTapError soundServer(int serverError, std::string message);
    static AudioTapError processTapCreation(int32_t status);
    static AudioTapError deviceStartFailed(int serverError);
    static AudioTapError notCapturing();
    static AudioTapError noInputDevice();
    static AudioTapError invalidHardwareFormat(double sampleRate, uint32_t channelCount);
    static AudioTapError tapInstallFailed(std::string message);
    static AudioTapError guardedException(std::string name, std::string reason);

    // The error's domain, as the write reports and logs name it ("audiotap", "posix", ...).
    std::string_view domain() const noexcept;
    std::string userMessage() const;
    bool isRefusal() const noexcept { return kind == Kind::notCapturing; }
    // The tap status the call-detection start path looks for: the server denied access.
    bool isSystemAudioRecordingPermissionDenied() const noexcept;

    friend bool operator==(const AudioTapError&, const AudioTapError&) = default;
};

std::string_view toString(AudioTapError::Kind kind) noexcept;
std::ostream& operator<<(std::ostream& os, AudioTapError::Kind kind);

inline constexpr int32_t systemAudioPermissionDeniedStatus = -12988;

// Description of a tap status, as logged and shown for a tap-creation failure.
std::string describeTapError(int32_t status);

}  // namespace audiotap
