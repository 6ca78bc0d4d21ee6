// The build step: what a stopped capture left in its session folder becomes the app, microphone
// and mix WAVs and the recording's evidence. Every track is streamed in blocks, so building a
// four-hour recording needs no more memory than building a short one.
#include "Capture/DualSourceRecorder.h"

#include "Audio/AudioFile.h"
#include "Audio/AudioMixer.h"
#include "Audio/StreamingResampler.h"
#include "Capture/CaptureFiles.h"
#include "Capture/CaptureLog.h"
#include "Capture/CaptureSessionManifest.h"

#include "AudioUtilities.h"
#include "SampleRateQuery.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

using Failure = CaptureEvidence::Failure;
using Kind = CaptureEvidence::FailureKind;
using Source = CaptureEvidence::Source;

constexpr std::size_t blockFrames = 1 << 16;
constexpr std::uint64_t bareWavHeaderBytes = 44;

QString text(const std::string& value) { return QString::fromStdString(value); }

std::string fileName(const std::filesystem::path& path) { return path.filename().string(); }

bool failed(const audiotap::CaptureWriteReport& report)
{
    return report.failureCode.has_value() || report.failureOperation.has_value() || report.pathLost;
}

// The stretch an app write failure lost: from the first failure to the stop, when known.
Failure writerFailure(Source source, const audiotap::CaptureWriteReport& report,
                      const audiotap::AudioCaptureResult& capture, bool withSpan)
{
    Failure failure{source, report.pathLost ? Kind::pathLost : Kind::write, std::nullopt, std::nullopt};
    if (withSpan && report.failureOperation == std::string("write") && !report.pathLost &&
        capture.captureStartHostSeconds && capture.captureStopHostSeconds && report.firstFailureHostSeconds) {
        const double start = *capture.captureStartHostSeconds;
        const double stop = *capture.captureStopHostSeconds;
        const double first = *report.firstFailureHostSeconds;
        if (start <= first && first <= stop) {
            failure.fromSeconds = first - start;
            failure.untilSeconds = stop - start;
        }
    }
    return failure;
}

// The raw staging file read frame by frame: native 32-bit floats, `channels` interleaved.
class RawFrameReader {
public:
    RawFrameReader(int fd, int channels, std::uint64_t wholeFrames) noexcept
        : m_fd(fd), m_channels(channels), m_remaining(wholeFrames)
    {
    }
    ~RawFrameReader() { (void)::close(m_fd); }
    RawFrameReader(const RawFrameReader&) = delete;
    RawFrameReader& operator=(const RawFrameReader&) = delete;

    // The next frames, interleaved; empty at the end. Fails with errno.
    std::expected<std::span<const float>, int> next()
    {
        // About a megabyte per block, whatever the channel count.
        const std::uint64_t perBlock = std::max<std::uint64_t>(1, (1U << 18) / static_cast<unsigned>(m_channels));
        const std::size_t frames = static_cast<std::size_t>(std::min<std::uint64_t>(perBlock, m_remaining));
        if (frames == 0) return std::span<const float>{};
        const std::size_t bytes = frames * static_cast<std::size_t>(m_channels) * sizeof(float);
        m_buffer.resize(frames * static_cast<std::size_t>(m_channels));
        auto* into = reinterpret_cast<unsigned char*>(m_buffer.data());
        std::size_t done = 0;
        while (done < bytes) {
            const ssize_t n = ::read(m_fd, into + done, bytes - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::unexpected(errno);
            if (n == 0) return std::unexpected(EIO);  // the file shrank under us
            done += static_cast<std::size_t>(n);
        }
        m_remaining -= frames;
        return std::span<const float>(m_buffer);
    }

private:
    int m_fd;
    int m_channels;
    std::uint64_t m_remaining;
    std::vector<float> m_buffer;
};

struct AppConversion {
    std::optional<std::filesystem::path> appPath;
    std::uint64_t samples = 0;
};

// Converts the staging file into the app WAV at the target rate; records what went wrong.
AppConversion convertAppTrack(const std::filesystem::path& staging, std::uint64_t size, int channels,
                              std::int64_t resolvedRate, const CaptureFormat& format,
                              const std::filesystem::path& appWav, std::vector<Failure>& failures)
{
    AppConversion result;
    if (size < 1) {
        std::error_code ignored;
        if (std::filesystem::exists(staging, ignored)) std::filesystem::remove(staging, ignored);
        qCWarning(dualSourceRecorderLog, "App audio capture produced 0 bytes — temp file cleaned up");
        return result;
    }
    const int fd = ::open(staging.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        failures.push_back({Source::app, Kind::unreadable, std::nullopt, std::nullopt});
        return result;
    }
    const std::uint64_t frameBytes = 4ULL * static_cast<std::uint64_t>(std::max(channels, 0));
    if (channels < 1 || size < frameBytes) {
        (void)::close(fd);
        failures.push_back({Source::app, Kind::invalidAudio, std::nullopt, std::nullopt});
        qCWarning(dualSourceRecorderLog, "App audio raw format was invalid");
        return result;
    }
    if (size % frameBytes != 0) failures.push_back({Source::app, Kind::invalidAudio, std::nullopt, std::nullopt});
    RawFrameReader reader(fd, channels, size / frameBytes);

    const bool sameRate = resolvedRate == format.targetRate;
    const int fromRate = resolvedRate > 0 && resolvedRate <= INT32_MAX ? static_cast<int>(resolvedRate) : 0;
    StreamingResampler resampler(fromRate, format.targetRate);
    std::optional<WavFileWriter> writer;
    bool writeFailed = false;
    std::vector<float> converted;

    // The WAV is created with its first sample, so a conversion that yields nothing writes no file.
    const auto write = [&](std::span<const float> samples) {
        if (samples.empty() || writeFailed) return;
        if (!writer) {
            auto created = WavFileWriter::create(appWav, format.targetRate);
            if (!created) {
                writeFailed = true;
                return;
            }
            writer.emplace(std::move(*created));
        }
        if (!writer->append(samples)) writeFailed = true;
    };

    for (;;) {
        const auto frames = reader.next();
        if (!frames) {
            failures.push_back({Source::app, Kind::unreadable, std::nullopt, std::nullopt});
            return result;
        }
        if (frames->empty()) break;
        const std::vector<float> mono = audiotap::downmixToMono(*frames, channels);
        if (sameRate) {
            write(mono);
        } else {
            converted.clear();
            resampler.process(mono, converted);
            write(converted);
        }
    }
    if (!sameRate) {
        converted.clear();
        resampler.finish(converted);
        write(converted);
    }
    const bool finished = writer && !writeFailed && writer->finish().has_value();
    const std::uint64_t written = writer ? writer->framesWritten() : 0;

    bool verified = false;
    if (finished && written > 0) {
        const auto check = AudioFileReader::open(appWav);
        verified = check && check->frames() > 0 && check->sampleRate() == format.targetRate;
    }
    if (!verified) {
        failures.push_back({Source::app, Kind::conversion, std::nullopt, std::nullopt});
        qCWarning(dualSourceRecorderLog, "App audio WAV save failed");
        return result;
    }
    result.appPath = appWav;
    result.samples = written;
    qCInfo(dualSourceRecorderLog).noquote()
        << QStringLiteral("App audio saved: %1 (%2→%3 Hz)").arg(text(fileName(appWav))).arg(resolvedRate).arg(format.targetRate);
    return result;
}

struct MicLoad {
    std::optional<std::filesystem::path> micPath;
    std::uint64_t samples = 0;
};

// Checks that the microphone WAV reads through to the end and holds samples.
MicLoad loadMicTrack(const std::filesystem::path& mic, std::vector<Failure>& failures)
{
    MicLoad result;
    const auto size = capturefiles::fileSize(mic);
    if (!size) {
        failures.push_back({Source::mic, Kind::unreadable, std::nullopt, std::nullopt});
        qCWarning(dualSourceRecorderLog).noquote() << QStringLiteral("Mic staging file unavailable: code=%1").arg(size.error());
        return result;
    }
    if (*size <= bareWavHeaderBytes) return result;  // a bare header: an empty track

    const auto unreadable = [&] {
        failures.push_back({Source::mic, Kind::invalidAudio, std::nullopt, std::nullopt});
        qCWarning(dualSourceRecorderLog, "Mic audio WAV was unreadable");
        return MicLoad{};
    };
    int rate = 0;
    {
        const auto file = AudioFileReader::open(mic);
        if (!file || file->sampleRate() < 1 || file->frames() < 1) return unreadable();
        rate = file->sampleRate();
    }
    auto file = AudioFileReader::open(mic);
    if (!file) return unreadable();
    std::vector<float> block(blockFrames);
    std::uint64_t samples = 0;
    for (;;) {
        const auto got = file->readMono(block);
        if (!got) return unreadable();
        if (*got == 0) break;
        samples += *got;
    }
    if (samples == 0) return unreadable();
    result.micPath = mic;
    result.samples = samples;
    qCInfo(dualSourceRecorderLog).noquote() << QStringLiteral("Mic audio loaded: %1 (%2 Hz)").arg(text(fileName(mic))).arg(rate);
    return result;
}

// The microphone track alone as the mix, written at the target rate like any other mix.
std::expected<void, AudioMixerError> writeMicOnlyMix(const std::filesystem::path& mic,
                                                     const std::filesystem::path& mixPath, int targetRate)
{
    auto file = AudioFileReader::open(mic);
    if (!file) return std::unexpected(file.error());
    auto writer = WavFileWriter::create(mixPath, targetRate);
    if (!writer) return std::unexpected(writer.error());
    std::vector<float> block(blockFrames);
    for (;;) {
        const auto got = file->readMono(block);
        if (!got) return std::unexpected(got.error());
        if (*got == 0) break;
        if (auto appended = writer->append(std::span<const float>(block).first(*got)); !appended) return appended;
    }
    return writer->finish();
}

std::string printfFixed(double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%f", value);
    for (char& c : buffer) {
        if (c == ',') c = '.';
    }
    return buffer;
}

}  // namespace

std::expected<RecordingResult, RecorderError> DualSourceRecorder::buildRecording(
    const audiotap::AudioCaptureResult& capture, const std::filesystem::path& recordingsDir,
    const std::string& timestamp, CaptureDate recordingStartDate, CaptureFormat format)
{
    std::vector<Failure> failures;

    // 1. What the writers reported.
    if (failed(capture.appWriteReport)) failures.push_back(writerFailure(Source::app, capture.appWriteReport, capture, true));
    if (failed(capture.micWriteReport)) failures.push_back(writerFailure(Source::mic, capture.micWriteReport, capture, false));

    // 2. The microphone never started.
    if (capture.micWasRequested && !capture.micAudioFileURL) failures.push_back({Source::mic, Kind::start, std::nullopt, std::nullopt});

    // 3. The staging file's size.
    std::uint64_t stagingSize = 0;
    if (const auto size = capturefiles::fileSize(capture.appAudioFileURL)) {
        stagingSize = *size;
    } else {
        failures.push_back({Source::app, size.error() == ENOENT ? Kind::pathLost : Kind::unreadable, std::nullopt, std::nullopt});
        qCWarning(dualSourceRecorderLog).noquote() << QStringLiteral("App audio staging file unavailable: code=%1").arg(size.error());
    }

    // 4. The rate the tap claimed, checked against the microphone's length.
    std::int64_t resolvedRate = capture.actualSampleRate;
    if (capture.micAudioFileURL && capture.actualSampleRate != format.targetRate) {
        if (const auto mic = AudioFileReader::open(*capture.micAudioFileURL); mic && mic->sampleRate() > 0) {
            const double duration = static_cast<double>(mic->frames()) / mic->sampleRate();
            if (duration > 3.0 && capture.micDelay + duration > 3.0) {
                const auto inferred = audiotap::SampleRateQuery::inferRateFromDuration(
                    static_cast<std::int64_t>(stagingSize), 4, std::max<std::int64_t>(capture.actualChannels, 1),
                    capture.micDelay + duration);
                if (inferred) {
                    const std::int64_t snapped = audiotap::SampleRateQuery::snapToStandardRate(*inferred);
                    const double actual = static_cast<double>(capture.actualSampleRate);
                    if (std::abs(static_cast<double>(snapped) - actual) / std::max(actual, 1.0) > 0.05) {
                        resolvedRate = snapped;
                        qCWarning(dualSourceRecorderLog).noquote()
                            << QStringLiteral("Rate cross-check: device=%1, inferred=%2, snapped=%3 — overriding")
                                   .arg(capture.actualSampleRate)
                                   .arg(*inferred)
                                   .arg(snapped);
                    }
                }
            }
        }
    }

    // 5, 6. What the build works from.
    if (capture.micDelay != 0) qCInfo(dualSourceRecorderLog).noquote() << text("Mic delay: " + printfFixed(capture.micDelay) + "s");
    qCInfo(dualSourceRecorderLog).noquote() << QStringLiteral("App audio: %1ch, %2 Hz (requested: %3ch, %4 Hz)")
                                                   .arg(capture.actualChannels)
                                                   .arg(resolvedRate)
                                                   .arg(format.channels)
                                                   .arg(format.sampleRate);
    if (format.channels != capture.actualChannels) {
        qCWarning(dualSourceRecorderLog).noquote()
            << QStringLiteral("App audio channel count differs: actual=%1, expected=%2 — mono USB device?")
                   .arg(capture.actualChannels)
                   .arg(format.channels);
    }
    if (resolvedRate != format.sampleRate) {
        qCWarning(dualSourceRecorderLog).noquote()
            << QStringLiteral("App audio rate differs: actual=%1, expected=%2 — USB device may have negotiated different rate")
                   .arg(resolvedRate)
                   .arg(format.sampleRate);
    }

    // 7, 8. The app track.
    const std::filesystem::path appWav = recordingsDir / (timestamp + appSuffix);
    const int channels = static_cast<int>(std::clamp<std::int64_t>(capture.actualChannels, 0, INT32_MAX));
    const AppConversion app =
        convertAppTrack(capture.appAudioFileURL, stagingSize, channels, resolvedRate, format, appWav, failures);
    if (!app.appPath) qCWarning(dualSourceRecorderLog, "No app audio captured — capture may have failed to create the tap");

    // 9. The microphone track.
    MicLoad mic;
    if (capture.micAudioFileURL) mic = loadMicTrack(*capture.micAudioFileURL, failures);

    // 10, 11. The mix.
    const std::filesystem::path mixPath = recordingsDir / (timestamp + mixSuffix);
    if (app.appPath && mic.micPath) {
        if (auto mixed = AudioMixer::mix(*app.appPath, *mic.micPath, mixPath, capture.micDelay, format.targetRate); !mixed)
            return std::unexpected(RecorderError::audioError(mixed.error()));
    } else if (app.appPath) {
        // The app WAV already holds exactly what writing the app samples again would.
        if (auto copied = capturefiles::copyFile(*app.appPath, mixPath); !copied)
            return std::unexpected(RecorderError::filesError(copied.error()));
    } else if (mic.micPath) {
        if (auto written = writeMicOnlyMix(*mic.micPath, mixPath, format.targetRate); !written)
            return std::unexpected(RecorderError::audioError(written.error()));
    } else {
        return std::unexpected(RecorderError::noAudioData());
    }
    qCInfo(dualSourceRecorderLog).noquote() << text("Mix saved: " + fileName(mixPath));
    {
        const auto written = AudioFileReader::open(mixPath);
        if (!written) return std::unexpected(RecorderError::audioError(written.error()));
        if (written->frames() < 1 || written->sampleRate() <= 0) return std::unexpected(RecorderError::noAudioData());
    }

    // 12, 13. Sources and evidence.
    CaptureEvidence::SourceSet expected{Source::app};
    if (capture.micWasRequested) expected.insert(Source::mic);
    CaptureEvidence::SourceSet retained;
    if (app.appPath) retained.insert(Source::app);
    if (mic.micPath) retained.insert(Source::mic);
    for (const auto source : expected) {
        if (retained.contains(source)) continue;
        const bool explained = std::any_of(failures.begin(), failures.end(), [&](const Failure& f) { return f.source == source; });
        if (!explained) failures.push_back({source, Kind::invalidAudio, std::nullopt, std::nullopt});
    }
    CaptureEvidence::SourceSet mixSources;
    if (app.samples > 0) mixSources.insert(Source::app);
    if (mic.samples > 0) mixSources.insert(Source::mic);
    if (mixSources.empty()) mixSources.insert(Source::mic);

    CaptureEvidence evidence;
    evidence.version = CaptureEvidence::currentVersion;
    evidence.expected = expected;
    evidence.mixSources = mixSources;
    evidence.retained = retained;
    evidence.failures = failures;
    if (capture.micDelayWasMeasured) evidence.micDelaySeconds = capture.micDelay;

    // 14. What the session recorded while capturing.
    if (auto manifest = CaptureSessionManifest::load(recordingsDir)) {
        manifest->mixSources = mixSources;
        (void)manifest->save(recordingsDir);
        evidence = evidence.preservingHistory(manifest->evidence(retained));
    }

    // 15.
    RecordingResult result;
    result.mixPath = mixPath;
    result.appPath = app.appPath;
    result.micPath = mic.micPath;
    if (CaptureSessionManifest::rawFileName(capture.appAudioFileURL, recordingsDir)) result.rawAppPath = capture.appAudioFileURL;
    result.micDelay = capture.micDelay;
    result.recordingStartDate = recordingStartDate;
    result.captureEvidence = std::move(evidence);
    return result;
}
