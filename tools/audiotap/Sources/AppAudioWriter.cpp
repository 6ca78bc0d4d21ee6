#include "AppAudioWriter.h"

#include "AudioTapLog.h"

#include <bit>
#include <cerrno>
#include <unistd.h>

namespace audiotap {

namespace {

constexpr Logger writerLogger{"AppAudioCapture"};
constexpr Logger audioLogger{"audio"};

static_assert(std::endian::native == std::endian::little, "the staging file holds little-endian floats");

}  // namespace

AppAudioWriter::AppAudioWriter(int outputFileDescriptor, bool debugLogging, LiveSink liveSink)
    : m_fd(outputFileDescriptor), m_debugLogging(debugLogging), m_liveSink(std::move(liveSink)) {}

void AppAudioWriter::configure(int64_t sampleRate, int channels) {
    if (m_mixer && m_mixer->rate() == sampleRate && m_mixer->channels() == channels) return;
    if (m_mixer) processBlocks(m_mixer->pullAll());
    m_mixer.emplace(sampleRate, channels);
}

void AppAudioWriter::addStreamData(uint64_t streamKey, uint64_t hostTicks, std::span<const float> samples,
                                   int64_t streamRate, uint64_t nowTicks) {
    if (!m_mixer || samples.empty()) return;
    if (!m_didLogFormat) {
        m_didLogFormat = true;
        if (m_firstFrameTime.load() == 0) m_firstFrameTime.store(hostTicks);
        m_actualChannels.store(m_mixer->channels());
        const int64_t cached = m_actualSampleRate.load();
        if (streamRate > 0 && streamRate != cached) {
            writerLogger.error("Measured rate " + std::to_string(streamRate) + " Hz differs from cached " +
                         std::to_string(cached) + " Hz — updating");
            m_actualSampleRate.store(streamRate);
            configure(streamRate, m_mixer->channels());
        }
        const int channels = m_mixer->channels();
        writerLogger.info("Audio format: " + std::to_string(m_actualSampleRate.load()) + " Hz, " + std::to_string(channels) +
                    "ch, 1 buffers, " + std::to_string(samples.size() / static_cast<std::size_t>(channels)) +
                    " frames/buffer");
    }
    m_mixer->add(streamKey, hostTicksToSeconds(hostTicks), samples, hostTicksToSeconds(nowTicks));
    processBlocks(m_mixer->pull(hostTicksToSeconds(nowTicks)));
}

void AppAudioWriter::endStream(uint64_t streamKey) {
    if (m_mixer) m_mixer->endStream(streamKey);
}

void AppAudioWriter::tick(uint64_t nowTicks) {
    if (m_mixer) processBlocks(m_mixer->pull(hostTicksToSeconds(nowTicks)));
}

void AppAudioWriter::flushAll() {
    if (m_mixer) processBlocks(m_mixer->pullAll());
}

void AppAudioWriter::finish() {
    flushAll();
    const std::vector<float> tail = m_resampler.drain();
    if (!tail.empty()) writeCapturedBytes(tail, secondsToMachTicks(m_lastHostSeconds), false);
}

void AppAudioWriter::processBlocks(std::vector<StreamMixer::Block> blocks) {
    for (const auto& block : blocks) processBlock(block);
}

void AppAudioWriter::processBlock(const StreamMixer::Block& block) {
    if (block.samples.size() < 1) return;
    m_debugRMS.add(sumOfSquares(block.samples), static_cast<int64_t>(block.samples.size()));
    m_debugTotalBytes += block.samples.size() * sizeof(float);
    writeCapturedBuffer(block.samples, block.hostSeconds);
    m_levelPublisher.publish(m_debugRMS.lastLevelDBFS);
    if (const auto report = m_debugRMS.tick(5.0); report && m_debugLogging) {
        audioLogger.info("[debug] App audio RMS (5s): " + fixedText(report->first, 1) +
                         " dBFS, samples=" + std::to_string(report->second) +
                         ", totalBytes=" + std::to_string(m_debugTotalBytes));
    }
}

void AppAudioWriter::writeCapturedBuffer(std::span<const float> samples, double hostSeconds) {
    m_lastHostSeconds = hostSeconds;
    const uint64_t hostTicks = secondsToMachTicks(hostSeconds);
    const int channels = m_mixer ? m_mixer->channels() : 1;
    const int64_t rate = m_mixer ? m_mixer->rate() : m_actualSampleRate.load();
    const auto pushed = m_resampler.push(samples, rate, channels, hostSeconds, [&](std::span<const float> silence) {
        writeCapturedBytes(silence, hostTicks, false);
    });
    if (pushed.audio.empty()) return;
    writeCapturedBytes(pushed.audio, hostTicks, true);
    if (m_liveSink) m_liveSink(LiveAudioBuffer{pushed.audio, 1, 16000, hostTicksNow()});
}

void AppAudioWriter::writeCapturedBytes(std::span<const float> samples, uint64_t hostTicks, bool boundaryKnown) {
    {
        std::lock_guard lock(m_reportLock);
        if (m_report.terminalFailure()) return;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(samples.data());
    const std::size_t count = samples.size() * sizeof(float);
    std::size_t written = 0;
    int error = 0;
    while (written < count) {
        const ssize_t n = ::write(m_fd, bytes + written, count - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        if (n == 0) {
            error = EIO;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    std::lock_guard lock(m_reportLock);
    m_report.recordSuccess(written, hostTicksToSeconds(hostTicks));
    if (error != 0) {
        const bool timeKnown = boundaryKnown && written == 0;
        m_report.fail("write", error, timeKnown ? std::optional<uint64_t>(hostTicks) : std::nullopt);
    }
}

CaptureWriteReport AppAudioWriter::writeReport() const {
    std::lock_guard lock(m_reportLock);
    return m_report;
}

void AppAudioWriter::notePathLost() {
    std::lock_guard lock(m_reportLock);
    m_report.pathLost = true;
}

}  // namespace audiotap
