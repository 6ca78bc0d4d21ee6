#pragma once

#include "Capture/RecordingProvider.h"
#include "Capture/RecordingResult.h"

#include "AudioCaptureSession.h"
#include "AudioUtilities.h"
#include "CaptureReports.h"

#include "Support/SerialQueue.h"

#include <QDateTime>
#include <QObject>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CaptureSessionLease;

// Records one meeting at a time: another application's audio and, unless switched off, the
// microphone, each recording in a locked session folder of its own under the capture folder.
// It writes the facts file before any audio is captured, keeps the writers' progress in it,
// and at stop completes it and builds the app, microphone and mix WAVs. After a successful stop
// the folder's lease stays held: whoever stores the recording releases it.
//
// Main thread only; the live sinks are called from the capture threads.
class DualSourceRecorder : public QObject, public RecordingProvider {
    Q_OBJECT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(QDateTime recordingStartDate READ recordingStartDateTime NOTIFY recordingStartDateChanged)

public:
    using Clock = std::function<CaptureDate()>;

    static constexpr std::int64_t recordRate = 48000;
    static constexpr std::int64_t targetRate = 16000;
    static constexpr int appChannels = 2;
    static constexpr const char* rawAppSuffix = "_app16k_raw.tmp";
    static constexpr const char* micSuffix = "_mic.wav";
    static constexpr const char* appSuffix = "_app.wav";
    static constexpr const char* mixSuffix = "_mix.wav";

    // `captureDir` is the application's capture folder; it is created before each recording.
    explicit DualSourceRecorder(std::filesystem::path captureDir, QObject* parent = nullptr);
    DualSourceRecorder(std::filesystem::path captureDir, Clock clock, QObject* parent = nullptr);
    ~DualSourceRecorder() override;

    // Does nothing while recording.
    [[nodiscard]] std::expected<void, RecorderError> start(const RecordingStart& request) override;
    // Leaves the recorder idle whatever happens; a failed build unlocks the folder.
    [[nodiscard]] std::expected<RecordingResult, RecorderError> stop() override;
    // The same, with the build step (seconds of disk work for a long recording) on the
    // recorder's own worker thread, so the main thread stays free; the recorder is idle and can
    // start again as soon as this is called.
    [[nodiscard]] QCoro::Task<std::expected<RecordingResult, RecorderError>> stopInBackground();
    [[nodiscard]] std::expected<void, RecorderError> retarget(const CallCaptureTarget& target) override;
    // Removes the recording's audio and, with nothing else left, its folder.
    [[nodiscard]] std::expected<void, RecorderError> discard() override;
    void persistCaptureProgress() override;

    bool hasCaptureSession() const override { return m_captureSession != nullptr; }
    double micLevelDBFS() const override;
    double appLevelDBFS() const override;
    std::optional<audiotap::CaptureWriteReport> appWriteReport() const override;
    std::optional<audiotap::CaptureWriteReport> micWriteReport() const override;

    bool isRecording() const noexcept { return m_isRecording; }
    CaptureDate recordingStartDate() const noexcept { return m_recordingStartDate; }
    QDateTime recordingStartDateTime() const;
    // The running recording's session folder (tests, diagnostics).
    std::optional<std::filesystem::path> sessionDirectory() const { return m_sessionDirectory; }

    // Read once at each start and handed to the capture session; callable from any thread.
    audiotap::LiveSink micLiveSink;
    audiotap::LiveSink appLiveSink;

    // The processes of the application `rootPID` runs from: every running process whose
    // executable lies in the same application folder, `rootPID` first when the list lacks it.
    static std::vector<std::int32_t> resolveTapPIDs(std::int32_t rootPID);

    // Turns what a stopped capture left in `recordingsDir` into the app, microphone and mix WAVs
    // and their evidence. Streams every track in blocks: memory does not grow with length.
    [[nodiscard]] static std::expected<RecordingResult, RecorderError> buildRecording(
        const audiotap::AudioCaptureResult& capture, const std::filesystem::path& recordingsDir,
        const std::string& timestamp, CaptureDate recordingStartDate, CaptureFormat format);

    // Rebuilds the recordings a crash left unfinished in the capture folder and every session
    // folder no live recorder holds, skipping files modified less than `minAge` ago. Returns how
    // many stems were recovered; never fails.
    static int recoverCrashedRecordings(const std::filesystem::path& directory, std::chrono::seconds minAge);
    static int recoverCrashedRecordings(const std::filesystem::path& directory, std::chrono::seconds minAge,
                                        std::chrono::system_clock::time_point now);
    // Recovers one stem of one folder; returns its mix WAV.
    [[nodiscard]] static std::expected<std::filesystem::path, RecorderError> recoverCrashedRecording(
        const std::string& stem, const std::filesystem::path& directory);
    // Stems with a raw staging file but no app WAV, in first-seen order.
    static std::vector<std::string> crashedRecordingStems(const std::vector<std::string>& names);

    // What a stopped capture that produced no usable audio tells call detection: each expected
    // source lost, through a failed write when its writer reported one, else as invalid audio.
    static UnusableCapture unusableCapture(const audiotap::AudioCaptureResult& capture, CaptureDate startedAt);

    // "yyyyMMdd_HHmmss" in local time.
    static std::string recordingStem(CaptureDate date);

Q_SIGNALS:
    void isRecordingChanged();
    void recordingStartDateChanged();

private:
    struct StoppedCapture {
        audiotap::AudioCaptureResult capture;
        std::filesystem::path folder;
        std::string stem;
        CaptureDate startedAt;
    };
    // Stops the capture session and completes the facts file: everything of a stop but the build.
    std::expected<StoppedCapture, RecorderError> stopCapture();
    static std::expected<RecordingResult, RecorderError> buildStopped(const StoppedCapture& stopped);
    static std::expected<RecordingResult, RecorderError> finishStop(const StoppedCapture& stopped,
                                                                    std::expected<RecordingResult, RecorderError> built);
    void setRecording(bool recording);
    void setRecordingStartDate(CaptureDate date);

    std::filesystem::path m_captureDir;
    Clock m_clock;
    std::unique_ptr<audiotap::AudioCaptureSession> m_captureSession;
    bool m_isRecording = false;
    CaptureDate m_recordingStartDate = captureDistantPast;
    std::optional<std::string> m_startTimestamp;
    std::optional<std::filesystem::path> m_sessionDirectory;
    CaptureDate m_lastManifestAt = captureDistantPast;
    SerialQueue m_buildQueue{"capture.build"};
};
