#pragma once

#include "AudioTapError.h"
#include "AudioUtilities.h"
#include "CaptureReports.h"
#include "WorkQueue.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace audiotap {

class AppAudioCapture;
class MicCaptureHandler;

// One recording's capture: another application's audio into a raw staging file this session
// creates, and, when asked, the microphone into a WAV file. While recording it checks once a
// second that each path still names the file being written; at stop it ends both captures,
// recovers audio from the still-open descriptors when a path was lost, forces the data to disk
// and returns one result. The owner calls start, retarget and stop one at a time.
class AudioCaptureSession {
public:
    struct Options {
        std::vector<int32_t> pids;
        std::filesystem::path appOutputURL;
        int64_t sampleRate = 48000;
        int channels = 2;
        std::optional<std::filesystem::path> micOutputURL;
        std::optional<std::string> micDeviceUID;
        bool debugLogging = false;
        LiveSink appLiveSink;
        LiveSink micLiveSink;
        std::optional<DebugTapFault> micDebugFault;
    };

    explicit AudioCaptureSession(Options options);  // touches no file and no device
    ~AudioCaptureSession();                         // stop() when still running
    AudioCaptureSession(const AudioCaptureSession&) = delete;
    AudioCaptureSession& operator=(const AudioCaptureSession&) = delete;

    std::expected<void, AudioTapError> start();
    AudioCaptureResult stop();
    std::expected<void, AudioTapError> retargetAppAudio(std::vector<int32_t> pids);

    double appLevelDBFS() const;
    double micLevelDBFS() const;
    CaptureWriteReport appWriteReport() const;
    CaptureWriteReport micWriteReport() const;
    std::vector<int32_t> pids() const { return m_options.pids; }
    std::optional<double> captureStartHostSeconds() const { return m_captureStartHostSeconds; }

    // Where a writer's audio is: the expected path, a copy out of the open descriptor when the
    // path was lost, or a never-created ".unavailable" marker when the audio is gone.
    static std::filesystem::path recoverPathIfNeeded(const std::filesystem::path& expected, int descriptor,
                                                     const std::string& suffix, bool wasLost);
    // Whether an open descriptor and a path (not followed if a symbolic link) name one file.
    static bool sameFile(int descriptor, const std::filesystem::path& path);

private:
    void checkFileIdentity();
    void scheduleFileCheck(uint64_t generation);

    Options m_options;
    std::unique_ptr<AppAudioCapture> m_appCapture;
    std::unique_ptr<MicCaptureHandler> m_micCapture;
    CaptureWriteReport m_micStartReport;
    std::optional<double> m_captureStartHostSeconds;
    int m_appFileDescriptor = -1;
    int m_micReadDescriptor = -1;
    uint64_t m_fileCheckGeneration = 0;
    bool m_fileCheckRunning = false;
    WorkQueue m_fileCheckQueue{"audiotap.file-health"};
};

// Upper-case canonical text of a new random UUID.
std::string newUUIDText();

}  // namespace audiotap
