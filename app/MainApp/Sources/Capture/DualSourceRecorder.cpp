#include "Capture/DualSourceRecorder.h"

#include "Capture/CaptureLog.h"
#include "Capture/CaptureSessionLease.h"
#include "Capture/CaptureSessionManifest.h"
#include "Support/FileSystem.h"

#include "ProcessTreeEnumerator.h"

#include <qcoro/qcorofuture.h>

#include <QTimeZone>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <sys/stat.h>

TALLYHOLLOW_LOG(dualSourceRecorderLog, "DualSourceRecorder")

namespace {

CaptureDate recorderSystemNow()
{
    return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

// Folders that many unrelated programs share: a program installed there has no folder of its own.
bool isSharedProgramFolder(const std::filesystem::path& folder)
{
    const std::string name = folder.filename().string();
    return name == "bin" || name == "sbin" || folder == "/" || folder.empty();
}

}  // namespace

DualSourceRecorder::DualSourceRecorder(std::filesystem::path captureDir, QObject* parent)
    : DualSourceRecorder(std::move(captureDir), recorderSystemNow, parent)
{
}

DualSourceRecorder::DualSourceRecorder(std::filesystem::path captureDir, Clock clock, QObject* parent)
    : QObject(parent), m_captureDir(std::move(captureDir)), m_clock(std::move(clock))
{
}

DualSourceRecorder::~DualSourceRecorder() = default;

std::string DualSourceRecorder::recordingStem(CaptureDate date)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(date));
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &local);  // digits only: no locale can change them
    return text;
}

QDateTime DualSourceRecorder::recordingStartDateTime() const
{
    return QDateTime::fromMSecsSinceEpoch(jsonenc::unixMilliseconds(m_recordingStartDate), QTimeZone::utc());
}

void DualSourceRecorder::setRecording(bool recording)
{
    if (m_isRecording == recording) return;
    m_isRecording = recording;
    Q_EMIT isRecordingChanged();
}

void DualSourceRecorder::setRecordingStartDate(CaptureDate date)
{
    if (m_recordingStartDate == date) return;
    m_recordingStartDate = date;
    Q_EMIT recordingStartDateChanged();
}

double DualSourceRecorder::micLevelDBFS() const
{
    return m_captureSession ? m_captureSession->micLevelDBFS() : audiotap::silenceDBFS;
}

double DualSourceRecorder::appLevelDBFS() const
{
    return m_captureSession ? m_captureSession->appLevelDBFS() : audiotap::silenceDBFS;
}

std::optional<audiotap::CaptureWriteReport> DualSourceRecorder::appWriteReport() const
{
    if (!m_captureSession) return std::nullopt;
    return m_captureSession->appWriteReport();
}

std::optional<audiotap::CaptureWriteReport> DualSourceRecorder::micWriteReport() const
{
    if (!m_captureSession) return std::nullopt;
    return m_captureSession->micWriteReport();
}

std::expected<void, RecorderError> DualSourceRecorder::start(const RecordingStart& request)
{
    if (m_isRecording) return {};

    if (auto created = ensurePrivateFolder(m_captureDir); !created) {
        return std::unexpected(RecorderError::filesError(
            CaptureFileError{CaptureFileError::Kind::createFolder, created.error().systemError, created.error().path}));
    }
    auto lease = CaptureSessionLease::begin(m_captureDir);
    if (!lease) return std::unexpected(RecorderError::filesError(lease.error()));
    const std::filesystem::path sessionFolder = (*lease)->directory();

    QUuid sessionID = QUuid::fromString(QString::fromStdString(sessionFolder.filename().string()));
    if (sessionID.isNull()) sessionID = QUuid::createUuid();
    const std::string stem = recordingStem(m_clock());

    CaptureSessionManifest manifest;
    manifest.sessionID = sessionID;
    manifest.expected = request.noMic ? CaptureEvidence::SourceSet{CaptureEvidence::Source::app}
                                      : CaptureEvidence::SourceSet{CaptureEvidence::Source::app, CaptureEvidence::Source::mic};
    manifest.appSampleRate = targetRate;
    manifest.appChannels = 1;
    manifest.recordingStem = stem;
    if (auto saved = manifest.save(sessionFolder); !saved) {
        CaptureSessionLease::release(sessionFolder / CaptureSessionManifest::fileName);
        return std::unexpected(RecorderError::filesError(saved.error()));
    }
    m_startTimestamp = stem;

    const std::filesystem::path appPath = sessionFolder / (stem + rawAppSuffix);
    audiotap::AudioCaptureSession::Options options;
    options.pids = request.capturePIDs.empty() ? std::vector<std::int32_t>{request.primaryPID} : request.capturePIDs;
    options.appOutputURL = appPath;
    options.sampleRate = recordRate;
    options.channels = appChannels;
    if (!request.noMic) options.micOutputURL = sessionFolder / (stem + micSuffix);
    if (request.micDeviceUID && !request.micDeviceUID->empty()) options.micDeviceUID = request.micDeviceUID;
    options.debugLogging = request.debugLogging;
    options.appLiveSink = appLiveSink;
    options.micLiveSink = micLiveSink;
    const std::size_t targetCount = options.pids.size();

    auto session = std::make_unique<audiotap::AudioCaptureSession>(std::move(options));
    if (auto started = session->start(); !started) {
        session.reset();
        m_startTimestamp.reset();
        CaptureSessionLease::release(appPath);
        return std::unexpected(RecorderError::captureError(started.error()));
    }

    m_captureSession = std::move(session);
    m_sessionDirectory = sessionFolder;
    setRecording(true);
    setRecordingStartDate(m_clock());
    m_lastManifestAt = captureDistantPast;
    qCInfo(dualSourceRecorderLog).noquote() << QStringLiteral("Recording started: primary PID %1, target count %2, %3 Hz, %4ch")
                                                   .arg(request.primaryPID)
                                                   .arg(targetCount)
                                                   .arg(recordRate)
                                                   .arg(appChannels);
    return {};
}

std::expected<RecordingResult, RecorderError> DualSourceRecorder::stop()
{
    auto stopped = stopCapture();
    if (!stopped) return std::unexpected(stopped.error());
    return finishStop(*stopped, buildStopped(*stopped));
}

QCoro::Task<std::expected<RecordingResult, RecorderError>> DualSourceRecorder::stopInBackground()
{
    auto stopped = stopCapture();
    if (!stopped) co_return std::unexpected(stopped.error());
    // Only values cross into the build; nothing of the recorder is touched after it. The future is
    // made in a statement of its own: GCC 12 mishandles temporaries inside a co_await expression.
    const auto capture = std::make_shared<const StoppedCapture>(std::move(*stopped));
    QFuture<std::expected<RecordingResult, RecorderError>> building =
        m_buildQueue.submit([capture] { return buildStopped(*capture); });
    auto built = co_await building;
    co_return finishStop(*capture, std::move(built));
}

std::expected<DualSourceRecorder::StoppedCapture, RecorderError> DualSourceRecorder::stopCapture()
{
    if (!m_isRecording) return std::unexpected(RecorderError::notRecording());
    setRecording(false);
    if (!m_captureSession) return std::unexpected(RecorderError::noAudioData());

    StoppedCapture stopped;
    stopped.capture = m_captureSession->stop();
    m_captureSession.reset();
    stopped.stem = m_startTimestamp.value_or(recordingStem(m_clock()));
    m_startTimestamp.reset();
    stopped.folder = m_sessionDirectory.value_or(m_captureDir);
    m_sessionDirectory.reset();
    stopped.startedAt = m_recordingStartDate;
    const auto& capture = stopped.capture;

    // The final facts; a folder whose facts file went missing is built all the same.
    if (auto manifest = CaptureSessionManifest::load(stopped.folder)) {
        manifest->cleanStop = true;
        manifest->appWriter = CaptureSessionManifest::Writer::from(capture.appWriteReport);
        manifest->micWriter = CaptureSessionManifest::Writer::from(capture.micWriteReport);
        manifest->captureStartHostSeconds = capture.captureStartHostSeconds;
        manifest->captureStopHostSeconds = capture.captureStopHostSeconds;
        manifest->micDelaySeconds = capture.micDelayWasMeasured ? std::optional<double>(capture.micDelay) : std::nullopt;
        manifest->appSampleRate = capture.actualSampleRate;
        manifest->appChannels = capture.actualChannels;
        manifest->rawAppFileName = CaptureSessionManifest::rawFileName(capture.appAudioFileURL, stopped.folder);
        (void)manifest->save(stopped.folder);
    }
    return stopped;
}

std::expected<RecordingResult, RecorderError> DualSourceRecorder::buildStopped(const StoppedCapture& stopped)
{
    return buildRecording(stopped.capture, stopped.folder, stopped.stem, stopped.startedAt, CaptureFormat{1, 16000, 16000});
}

std::expected<RecordingResult, RecorderError> DualSourceRecorder::finishStop(const StoppedCapture& stopped,
                                                                             std::expected<RecordingResult, RecorderError> built)
{
    if (built) return built;
    // The folder and its audio stay, unlocked, for recovery or clean-up.
    CaptureSessionLease::release(stopped.capture.appAudioFileURL);
    if (built.error().kind != RecorderError::Kind::noAudioData) return std::unexpected(built.error());
    return std::unexpected(RecorderError::unusableCaptureError(unusableCapture(stopped.capture, stopped.startedAt)));
}

UnusableCapture DualSourceRecorder::unusableCapture(const audiotap::AudioCaptureResult& capture, CaptureDate startedAt)
{
    UnusableCapture unusable;
    unusable.startedAt = startedAt;
    unusable.evidence.version = CaptureEvidence::currentVersion;
    unusable.evidence.expected = {CaptureEvidence::Source::app};
    if (capture.micWasRequested) unusable.evidence.expected.insert(CaptureEvidence::Source::mic);
    const auto failureOf = [](CaptureEvidence::Source source, const audiotap::CaptureWriteReport& report) {
        const bool wrote = report.failureOperation || report.failureCode || report.pathLost;
        return CaptureEvidence::Failure{source, wrote ? CaptureEvidence::FailureKind::write : CaptureEvidence::FailureKind::invalidAudio,
                                        std::nullopt, std::nullopt};
    };
    unusable.evidence.failures.push_back(failureOf(CaptureEvidence::Source::app, capture.appWriteReport));
    if (capture.micWasRequested) unusable.evidence.failures.push_back(failureOf(CaptureEvidence::Source::mic, capture.micWriteReport));
    return unusable;
}

std::expected<void, RecorderError> DualSourceRecorder::retarget(const CallCaptureTarget& target)
{
    if (!m_isRecording || !m_captureSession) return std::unexpected(RecorderError::notRecording());
    std::vector<std::int32_t> pids =
        target.audioProcessPIDs.empty() ? std::vector<std::int32_t>{target.primaryPID} : target.audioProcessPIDs;
    const std::size_t count = pids.size();
    if (auto retargeted = m_captureSession->retargetAppAudio(std::move(pids)); !retargeted)
        return std::unexpected(RecorderError::captureError(retargeted.error()));
    qCInfo(dualSourceRecorderLog).noquote()
        << QStringLiteral("Recording app-audio target updated: primary PID %1, target count %2").arg(target.primaryPID).arg(count);
    return {};
}

std::expected<void, RecorderError> DualSourceRecorder::discard()
{
    if (!m_isRecording) return std::unexpected(RecorderError::notRecording());
    setRecording(false);
    if (!m_captureSession) return std::unexpected(RecorderError::noAudioData());

    const audiotap::AudioCaptureResult capture = m_captureSession->stop();
    m_captureSession.reset();
    m_startTimestamp.reset();
    m_sessionDirectory.reset();
    setRecordingStartDate(captureDistantPast);

    std::error_code ignored;
    std::filesystem::remove(capture.appAudioFileURL, ignored);
    if (capture.micAudioFileURL) std::filesystem::remove(*capture.micAudioFileURL, ignored);
    CaptureSessionLease::release(capture.appAudioFileURL);
    qCInfo(dualSourceRecorderLog, "Discarded false-positive recording");
    return {};
}

void DualSourceRecorder::persistCaptureProgress()
{
    if (!m_isRecording || !m_sessionDirectory || !m_captureSession) return;
    const CaptureDate now = m_clock();
    if (now - m_lastManifestAt < std::chrono::seconds(1)) return;
    auto manifest = CaptureSessionManifest::load(*m_sessionDirectory);
    if (!manifest) return;
    manifest->appWriter = CaptureSessionManifest::Writer::from(m_captureSession->appWriteReport());
    manifest->micWriter = CaptureSessionManifest::Writer::from(m_captureSession->micWriteReport());
    if (!manifest->save(*m_sessionDirectory)) {
        qCWarning(dualSourceRecorderLog, "Could not persist capture progress");
        return;
    }
    m_lastManifestAt = now;
}

std::vector<std::int32_t> DualSourceRecorder::resolveTapPIDs(std::int32_t rootPID)
{
    // An application's "bundle" here is the folder its executable was installed in on its own
    // (/opt/zoom, /usr/lib/firefox); programs in a shared bin folder have none.
    const auto executable = audiotap::ProcessTreeEnumerator::executablePath(rootPID);
    if (!executable) return {rootPID};
    const std::filesystem::path bundle = std::filesystem::path(*executable).parent_path();
    if (isSharedProgramFolder(bundle)) return {rootPID};
    std::vector<std::int32_t> pids = audiotap::ProcessTreeEnumerator::pidsRooted(bundle);
    if (std::find(pids.begin(), pids.end(), rootPID) != pids.end()) return pids;
    pids.insert(pids.begin(), rootPID);
    return pids;
}
