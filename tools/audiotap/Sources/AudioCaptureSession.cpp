#include "AudioCaptureSession.h"

#include "AppAudioCapture.h"
#include "AudioTapLog.h"
#include "HostClock.h"
#include "MicCaptureHandler.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace audiotap {

namespace {

constexpr Logger sessionLogger{"AudioCaptureSession"};
constexpr auto fileCheckInterval = std::chrono::seconds(1);

void closeIgnoringErrors(int fd) {
    if (fd >= 0) (void)::close(fd);
}

}  // namespace

std::string newUUIDText() {
    unsigned char bytes[16] = {};
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        const ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (n > 0) filled += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EINTR) break;
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

AudioCaptureSession::AudioCaptureSession(Options options) : m_options(std::move(options)) {}

AudioCaptureSession::~AudioCaptureSession() {
    if (m_appCapture || m_micCapture || m_appFileDescriptor >= 0) (void)stop();
    m_fileCheckQueue.close();
}

double AudioCaptureSession::appLevelDBFS() const { return m_appCapture ? m_appCapture->currentLevelDBFS() : silenceDBFS; }

double AudioCaptureSession::micLevelDBFS() const { return m_micCapture ? m_micCapture->currentLevelDBFS() : silenceDBFS; }

CaptureWriteReport AudioCaptureSession::appWriteReport() const {
    return m_appCapture ? m_appCapture->writeReport() : CaptureWriteReport{};
}

CaptureWriteReport AudioCaptureSession::micWriteReport() const {
    return m_micCapture ? m_micCapture->writeReport() : m_micStartReport;
}

std::expected<void, AudioTapError> AudioCaptureSession::start() {
    m_captureStartHostSeconds = hostSecondsNow();

    const int fd = ::open(m_options.appOutputURL.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(AudioTapError::system("open", errno));

    auto capture = std::make_unique<AppAudioCapture>(m_options.pids, fd, m_options.sampleRate, m_options.channels,
                                                     m_options.debugLogging, m_options.appLiveSink);
    if (auto started = capture->start(); !started) {
        capture.reset();
        closeIgnoringErrors(fd);
        std::error_code ignored;
        std::filesystem::remove(m_options.appOutputURL, ignored);
        return std::unexpected(started.error());
    }
    m_appFileDescriptor = fd;
    m_appCapture = std::move(capture);

    if (m_options.micOutputURL) {
        auto mic = std::make_unique<MicCaptureHandler>(*m_options.micOutputURL, m_options.debugLogging,
                                                       m_options.micLiveSink, m_options.micDebugFault);
        if (auto started = mic->start(m_options.micDeviceUID); !started) {
            if (!m_micStartReport.terminalFailure()) m_micStartReport.fail("start", clampToInt32(started.error().code));
            sessionLogger.error("Failed to start mic capture: " + started.error().userMessage() +
                         ". Continuing with app audio only.");
        } else {
            m_micCapture = std::move(mic);
            m_micReadDescriptor = ::open(m_options.micOutputURL->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            if (m_micReadDescriptor < 0) m_micCapture->notePathLost();
        }
    }

    m_fileCheckRunning = true;
    scheduleFileCheck(++m_fileCheckGeneration);
    sessionLogger.info("Capture session started (PIDs " + pidListText(m_options.pids) + ", rate: " +
                std::to_string(m_options.sampleRate) + ", channels: " + std::to_string(m_options.channels) + ")");
    return {};
}

void AudioCaptureSession::scheduleFileCheck(uint64_t generation) {
    m_fileCheckQueue.postAfter(fileCheckInterval, [this, generation] {
        if (!m_fileCheckRunning || generation != m_fileCheckGeneration) return;
        checkFileIdentity();
        scheduleFileCheck(generation);
    });
}

void AudioCaptureSession::checkFileIdentity() {
    if (m_appFileDescriptor >= 0 && m_appCapture && !sameFile(m_appFileDescriptor, m_options.appOutputURL))
        m_appCapture->notePathLost();
    if (m_micReadDescriptor >= 0 && m_options.micOutputURL && m_micCapture &&
        !sameFile(m_micReadDescriptor, *m_options.micOutputURL))
        m_micCapture->notePathLost();
}

std::expected<void, AudioTapError> AudioCaptureSession::retargetAppAudio(std::vector<int32_t> pids) {
    if (!m_appCapture) return std::unexpected(AudioTapError::notCapturing());
    if (auto retargeted = m_appCapture->retarget(pids); !retargeted) return retargeted;
    m_options.pids = std::move(pids);
    return {};
}

AudioCaptureResult AudioCaptureSession::stop() {
    const double stopHostSeconds = hostSecondsNow();

    m_fileCheckQueue.sync([this] {
        m_fileCheckRunning = false;
        ++m_fileCheckGeneration;
    });
    m_fileCheckQueue.cancelDelayed();
    m_fileCheckQueue.sync([this] { checkFileIdentity(); });

    if (m_appCapture) m_appCapture->stop();
    if (m_micCapture) m_micCapture->stop();

    const bool appLost = m_appCapture && m_appCapture->writeReport().pathLost;
    const std::filesystem::path appURL =
        recoverPathIfNeeded(m_options.appOutputURL, m_appFileDescriptor, ".app.raw", appLost);
    std::optional<std::filesystem::path> micURL;
    if (m_options.micOutputURL) {
        const bool micLost = m_micCapture && m_micCapture->writeReport().pathLost;
        micURL = recoverPathIfNeeded(*m_options.micOutputURL, m_micReadDescriptor, "_mic.wav", micLost);
    }

    CaptureWriteReport appReport = m_appCapture ? m_appCapture->writeReport() : CaptureWriteReport{};
    CaptureWriteReport micReport = m_micCapture ? m_micCapture->writeReport() : m_micStartReport;

    if (m_appFileDescriptor >= 0 && ::fsync(m_appFileDescriptor) != 0 && !appReport.terminalFailure())
        appReport.fail("fsync", errno);
    if (m_micCapture && micURL) {
        const int micFd = ::open(micURL->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (micFd < 0) {
            if (!micReport.terminalFailure()) micReport.fail("open_for_fsync", errno);
        } else {
            if (::fsync(micFd) != 0 && !micReport.terminalFailure()) micReport.fail("fsync", errno);
            ::close(micFd);
        }
    }

    int64_t rate = 0;
    int64_t channels = 0;
    if (m_appCapture) {
        rate = m_appCapture->hasResampler() ? m_appCapture->outputSampleRate() : m_appCapture->actualSampleRate();
        channels = m_appCapture->hasResampler() ? m_appCapture->outputChannels() : m_appCapture->actualChannels();
    }
    if (rate < 1) rate = m_options.sampleRate;
    if (channels < 1) channels = m_options.channels;

    double micDelay = 0;
    bool micDelayWasMeasured = false;
    const uint64_t appFirst = m_appCapture ? m_appCapture->appFirstFrameTime() : 0;
    const uint64_t micFirst = m_micCapture ? m_micCapture->firstFrameTime() : 0;
    if (m_micCapture && appFirst != 0 && micFirst != 0) {
        micDelay = hostTicksToSeconds(micFirst) - hostTicksToSeconds(appFirst);
        micDelayWasMeasured = true;
    }

    AudioCaptureResult result(appURL, m_micCapture ? micURL : std::nullopt, rate, channels, micDelay, micDelayWasMeasured,
                              m_options.micOutputURL.has_value(), appReport, micReport, m_captureStartHostSeconds,
                              stopHostSeconds);

    closeIgnoringErrors(m_appFileDescriptor);
    m_appFileDescriptor = -1;
    closeIgnoringErrors(m_micReadDescriptor);
    m_micReadDescriptor = -1;
    m_appCapture.reset();
    m_micCapture.reset();

    sessionLogger.info("Capture session stopped (rate: " + std::to_string(result.actualSampleRate) + ", channels: " +
                std::to_string(result.actualChannels) + ", micDelay: " + fixedText(result.micDelay, 6) + ")");
    return result;
}

bool AudioCaptureSession::sameFile(int descriptor, const std::filesystem::path& path) {
    // Non-blocking: whatever now sits at the path (a FIFO, say) must not stall the check.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat opened {};
    struct stat atPath {};
    const bool same = ::fstat(descriptor, &opened) == 0 && ::fstat(fd, &atPath) == 0 &&
                      opened.st_dev == atPath.st_dev && opened.st_ino == atPath.st_ino;
    ::close(fd);
    return same;
}

std::filesystem::path AudioCaptureSession::recoverPathIfNeeded(const std::filesystem::path& expected, int descriptor,
                                                               const std::string& suffix, bool wasLost) {
    const std::filesystem::path folder = expected.parent_path();
    const std::filesystem::path unavailable = folder / (newUUIDText() + ".unavailable");
    if (descriptor < 0) return wasLost ? unavailable : expected;
    if (!wasLost && sameFile(descriptor, expected)) return expected;

    const std::filesystem::path recovered = folder / (newUUIDText() + suffix);
    const int out = ::open(recovered.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) return unavailable;

    std::vector<unsigned char> buffer(65536);
    off_t offset = 0;
    bool reachedEnd = false;
    for (bool failed = false; !failed;) {
        const ssize_t got = ::pread(descriptor, buffer.data(), buffer.size(), offset);
        if (got < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (got == 0) {
            reachedEnd = true;
            break;
        }
        std::size_t written = 0;
        while (written < static_cast<std::size_t>(got)) {
            const ssize_t n = ::write(out, buffer.data() + written, static_cast<std::size_t>(got) - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                failed = true;
                break;
            }
            written += static_cast<std::size_t>(n);
        }
        offset += got;
    }
    const bool synced = ::fsync(out) == 0;
    ::close(out);
    if (reachedEnd && synced) {
        sessionLogger.error("Recovered audio from an unlinked or replaced staging file");
        return recovered;
    }
    std::error_code ignored;
    std::filesystem::remove(recovered, ignored);
    return unavailable;
}

}  // namespace audiotap
