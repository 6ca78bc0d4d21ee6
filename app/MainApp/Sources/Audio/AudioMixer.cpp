#include "Audio/AudioMixer.h"

#include "Audio/AudioLog.h"
#include "Audio/FFmpegHelper.h"
#include "Audio/StreamingResampler.h"
#include "Support/FileDescriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

TALLYHOLLOW_LOG(audioMixerLog, "AudioMixer")

namespace AudioMixer {

namespace {

constexpr std::size_t blockSize = 1 << 16;
constexpr std::uint64_t maxFrameCount = std::numeric_limits<std::uint32_t>::max();

AudioMixerError tooLong(const std::filesystem::path& path = {})
{
    AudioMixerError error;
    error.kind = AudioMixerError::Kind::tooLong;
    error.path = path;
    return error;
}

// Work files are owner-only whatever mode the source has or the umask allows.
std::expected<void, AudioMixerError> copyOwnerOnly(const std::filesystem::path& from, const std::filesystem::path& to)
{
    const FileDescriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) return std::unexpected(AudioMixerError::fileError("open", errno, from));
    FileDescriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out.valid()) return std::unexpected(AudioMixerError::fileError("copy", errno, to));
    std::vector<char> block(blockSize);
    for (;;) {
        const ssize_t n = ::read(in.get(), block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(AudioMixerError::fileError("read", errno, from));
        if (n == 0) break;
        for (ssize_t written = 0; written < n;) {
            const ssize_t w = ::write(out.get(), block.data() + written, std::size_t(n - written));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return std::unexpected(AudioMixerError::fileError("copy", errno, to));
            written += w;
        }
    }
    if (out.close() != 0) return std::unexpected(AudioMixerError::fileError("copy", errno, to));
    return {};
}

std::string threeDecimals(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);  // digits and '.', whatever the locale says
    for (char& c : text) {
        if (c == ',') c = '.';
    }
    return text;
}

// A track read from a file as if `offset` zeros came first. Positions must be asked for in order.
class ShiftedTrack {
public:
    ShiftedTrack(AudioFileReader& file, std::uint64_t offset)
        : m_file(file), m_offset(offset), m_length(file.frames() > 0 ? offset + std::uint64_t(file.frames()) : 0)
    {
    }

    std::uint64_t length() const noexcept { return m_length; }

    // Samples [position, position + out.size()) of the shifted track; the track becomes shorter
    // when the file ends early.
    std::expected<std::size_t, AudioMixerError> read(std::uint64_t position, std::span<float> out)
    {
        const std::uint64_t available = m_length > position ? m_length - position : 0;
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), available));
        std::size_t filled = 0;
        if (position < m_offset) {
            filled = static_cast<std::size_t>(std::min<std::uint64_t>(count, m_offset - position));
            std::fill_n(out.begin(), filled, 0.0f);
        }
        while (filled < count) {
            const auto got = m_file.readMono(out.subspan(filled, count - filled));
            if (!got) return std::unexpected(got.error());
            if (*got == 0) {
                m_length = position + filled;
                break;
            }
            filled += *got;
        }
        return filled;
    }

private:
    AudioFileReader& m_file;
    std::uint64_t m_offset;
    std::uint64_t m_length;
};

}  // namespace

std::expected<void, AudioMixerError> saveWAV(std::span<const float> samples, int sampleRate,
                                             const std::filesystem::path& url)
{
    if (sampleRate <= 0) {
        AudioMixerError error;
        error.kind = AudioMixerError::Kind::formatCreationFailed;
        return std::unexpected(error);
    }
    if (samples.size() > maxFrameCount) return std::unexpected(tooLong(url));
    auto writer = WavFileWriter::create(url, sampleRate);
    if (!writer) return std::unexpected(writer.error());
    for (std::size_t offset = 0; offset < samples.size(); offset += blockSize) {
        if (auto appended = writer->append(samples.subspan(offset, std::min(blockSize, samples.size() - offset)));
            !appended)
            return appended;
    }
    return writer->finish();
}

std::expected<Track, AudioMixerError> readSamplesFromAudioFile(AudioFileReader& file)
{
    return file.readAllMono();
}

Alignment alignment(double clampedMicDelay, int sampleRate)
{
    Alignment result;
    if (clampedMicDelay > 0) {
        result.micOffset = static_cast<std::uint64_t>(clampedMicDelay * sampleRate);
    } else if (clampedMicDelay < 0) {
        result.appOffset = static_cast<std::uint64_t>(-clampedMicDelay * sampleRate);
    }
    return result;
}

std::expected<void, AudioMixerError> mix(const std::filesystem::path& appAudioPath,
                                         const std::filesystem::path& micAudioPath,
                                         const std::filesystem::path& outputPath, double micDelay, int sampleRate)
{
    auto app = AudioFileReader::open(appAudioPath);
    if (!app) return std::unexpected(app.error());
    auto mic = AudioFileReader::open(micAudioPath);
    if (!mic) return std::unexpected(mic.error());

    const Alignment shift = alignment(clampMicDelay(micDelay), sampleRate);
    ShiftedTrack appTrack(*app, shift.appOffset);
    ShiftedTrack micTrack(*mic, shift.micOffset);
    if (std::max(appTrack.length(), micTrack.length()) > maxFrameCount) return std::unexpected(tooLong(outputPath));

    auto writer = WavFileWriter::create(outputPath, sampleRate);
    if (!writer) return std::unexpected(writer.error());

    std::vector<float> a(blockSize);
    std::vector<float> m(blockSize);
    std::vector<float> out(blockSize);
    for (std::uint64_t position = 0; position < std::max(appTrack.length(), micTrack.length());) {
        const auto gotA = appTrack.read(position, a);
        if (!gotA) return std::unexpected(gotA.error());
        const auto gotM = micTrack.read(position, m);
        if (!gotM) return std::unexpected(gotM.error());
        const std::size_t count = std::max(*gotA, *gotM);
        if (count == 0) break;
        for (std::size_t i = 0; i < count; ++i) {
            if (i < *gotA && i < *gotM) {
                out[i] = (a[i] + m[i]) * 0.5f;
            } else {
                out[i] = i < *gotA ? a[i] : m[i];
            }
        }
        if (auto appended = writer->append(std::span<const float>(out).first(count)); !appended) return appended;
        position += count;
    }
    if (auto finished = writer->finish(); !finished) return finished;
    qCInfo(audioMixerLog).noquote() << "Mixed audio saved: " + QString::fromStdString(outputPath.filename().string());
    return {};
}

double clampMicDelay(double delay)
{
    double clamped = delay;
    if (delay <= -maxMicDelaySeconds) {
        clamped = -maxMicDelaySeconds;
    } else if (delay > maxMicDelaySeconds) {
        clamped = maxMicDelaySeconds;
    } else if (std::isnan(delay)) {
        clamped = 0;  // nothing to align by; a NaN shift has no sample count
    }
    if (!(clamped == delay)) {
        qCWarning(audioMixerLog).noquote()
            << QString::fromStdString("mic_delay_clamped original=" + threeDecimals(delay) +
                                      "s clamped=" + threeDecimals(clamped) +
                                      "s — possible output-device switch during recording");
    }
    return clamped;
}

Track mixTracks(std::span<const float> a, std::span<const float> b)
{
    if (a.empty()) return Track(b.begin(), b.end());
    if (b.empty()) return Track(a.begin(), a.end());
    Track result(std::max(a.size(), b.size()));
    const std::size_t both = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < both; ++i) result[i] = (a[i] + b[i]) * 0.5f;
    const auto& longer = a.size() > b.size() ? a : b;
    std::copy(longer.begin() + static_cast<std::ptrdiff_t>(both), longer.end(),
              result.begin() + static_cast<std::ptrdiff_t>(both));
    return result;
}

Track resample(std::span<const float> track, int from, int to)
{
    if (from == to || track.empty()) return Track(track.begin(), track.end());
    if (track.size() > maxFrameCount) return {};
    StreamingResampler resampler(from, to);
    if (resampler.method() == StreamingResampler::Method::linear) {
        qCWarning(audioMixerLog, "AVAudioConverter init failed, falling back to linear interpolation");
    }
    Track output;
    for (std::size_t offset = 0; offset < track.size(); offset += blockSize) {
        resampler.process(track.subspan(offset, std::min(blockSize, track.size() - offset)), output);
    }
    resampler.finish(output);
    return output;
}

Track resampleLinear(std::span<const float> track, int from, int to)
{
    if (from <= 0 || to <= 0 || track.empty()) return {};
    const double ratio = static_cast<double>(to) / static_cast<double>(from);
    const auto count = static_cast<std::size_t>(ratio * static_cast<double>(track.size()));
    Track output(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / ratio;
        const auto k = std::min(static_cast<std::size_t>(t), track.size() - 1);
        const double f = t - static_cast<double>(k);
        const float next = track[std::min(k + 1, track.size() - 1)];
        output[i] = static_cast<float>((1.0 - f) * track[k] + f * next);
    }
    return output;
}

std::expected<LoadedAudio, AudioMixerError> loadAudioAsFloat32(const std::filesystem::path& url,
                                                               const std::filesystem::path& scratchDir)
{
    std::string extension = url.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (FFmpegHelper::ffmpegOnlyExtensions.contains(extension)) return FFmpegHelper::loadAudioWithFFmpeg(url, scratchDir);

    std::optional<AudioMixerError> fileFailure;
    if (auto file = AudioFileReader::open(url)) {
        const int rate = file->sampleRate();
        auto samples = readSamplesFromAudioFile(*file);
        if (samples) return LoadedAudio{std::move(*samples), rate};
        fileFailure = samples.error();
    } else {
        fileFailure = file.error();
    }
    qCInfo(audioMixerLog).noquote() << QString::fromStdString("AVAudioFile failed for " + std::string(logging::redacted) +
                                                              ": " + fileFailure->description() +
                                                              ", trying AVAsset fallback");
    auto decoded = loadAudioFromAVAsset(url);
    if (decoded) return decoded;
    qCInfo(audioMixerLog).noquote() << QString::fromStdString("AVAsset failed for " + std::string(logging::redacted) +
                                                              ": " + decoded.error().description() +
                                                              ", trying ffmpeg fallback");
    return FFmpegHelper::loadAudioWithFFmpeg(url, scratchDir);
}

namespace {

// The file's samples through the converter in the blocks `resample` uses, written as they come:
// the same WAV as loading, converting and saving the whole track, in memory that does not grow
// with its length. None when the file cannot be read this way to the end.
std::optional<std::expected<void, AudioMixerError>> resampleStreaming(AudioFileReader& file,
                                                                      const std::filesystem::path& to, int targetRate)
{
    if (static_cast<std::uint64_t>(std::max<std::int64_t>(file.frames(), 0)) > maxFrameCount) return std::nullopt;
    auto writer = WavFileWriter::create(to, targetRate);
    if (!writer) return std::unexpected(writer.error());
    StreamingResampler resampler(file.sampleRate(), targetRate);
    bool warned = false;
    bool any = false;
    std::vector<float> block(blockSize);
    Track output;
    for (bool ended = false; !ended;) {
        std::size_t filled = 0;
        while (filled < block.size()) {
            const auto got = file.readMono(std::span<float>(block).subspan(filled));
            if (!got) return std::nullopt;
            if (*got == 0) {
                ended = true;
                break;
            }
            filled += *got;
        }
        if (filled == 0) break;
        if (!warned && resampler.method() == StreamingResampler::Method::linear) {
            qCWarning(audioMixerLog, "AVAudioConverter init failed, falling back to linear interpolation");
        }
        warned = true;
        any = true;
        resampler.process(std::span<const float>(block).first(filled), output);
        if (auto appended = writer->append(output); !appended) return appended;
        output.clear();
    }
    if (any) {
        resampler.finish(output);
        if (auto appended = writer->append(output); !appended) return appended;
    }
    return writer->finish();
}

}  // namespace

std::expected<void, AudioMixerError> resampleFile(const std::filesystem::path& from, const std::filesystem::path& to,
                                                  int targetRate, const std::filesystem::path& scratchDir)
{
    std::string extension = from.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (auto file = AudioFileReader::open(from)) {
        if (file->sampleRate() == targetRate) {
            return copyOwnerOnly(from, to);
        }
        if (targetRate > 0 && !FFmpegHelper::ffmpegOnlyExtensions.contains(extension)) {
            if (auto streamed = resampleStreaming(*file, to, targetRate)) return *streamed;
        }
    }
    // Other media, or a file that failed part way: the decoders in turn, whole track in memory.
    auto loaded = loadAudioAsFloat32(from, scratchDir);
    if (!loaded) return std::unexpected(loaded.error());
    const Track converted = resample(loaded->samples, loaded->sampleRate, targetRate);
    return saveWAV(converted, targetRate, to);
}

float rmsDecibels(std::span<const float> samples)
{
    if (samples.empty()) return -std::numeric_limits<float>::infinity();
    double sum = 0;
    for (const float s : samples) sum += static_cast<double>(s) * s;
    const auto rms = static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
    return 20.0f * std::log10(std::max(rms, 1e-10f));
}

}  // namespace AudioMixer
