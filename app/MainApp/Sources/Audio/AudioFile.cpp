#include "Audio/AudioFile.h"

#include "Audio/AudioMixer.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr std::size_t blockFrames = 1 << 16;

void putUInt32(unsigned char* at, std::uint32_t value)
{
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
    at[2] = static_cast<unsigned char>(value >> 16);
    at[3] = static_cast<unsigned char>(value >> 24);
}

void putUInt16(unsigned char* at, std::uint16_t value)
{
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}

// Full scale is 32768, as readers divide by it, so a track read from a WAV and written again comes
// out sample for sample the same; +1.0 itself is limited to 32767.
std::int16_t quantize(float sample) noexcept
{
    if (std::isnan(sample)) return 0;  // NaN would survive any clamp and become an arbitrary integer
    const long scaled = std::lrintf(std::clamp(sample, -1.0f, 1.0f) * 32768.0f);
    return static_cast<std::int16_t>(std::clamp(scaled, -32768L, 32767L));
}

}  // namespace

// --- WavFileWriter ---------------------------------------------------------------------------

std::expected<WavFileWriter, AudioMixerError> WavFileWriter::create(const std::filesystem::path& path, int sampleRate)
{
    if (sampleRate <= 0) {
        AudioMixerError error;
        error.kind = AudioMixerError::Kind::formatCreationFailed;
        return std::unexpected(error);
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(AudioMixerError::fileError("create", errno, path));
    WavFileWriter writer(fd, path, sampleRate);

    unsigned char header[headerSize] = {};
    std::copy_n("RIFF", 4, header);
    std::copy_n("WAVE", 4, header + 8);
    std::copy_n("fmt ", 4, header + 12);
    putUInt32(header + 16, 16);
    putUInt16(header + 20, 1);  // linear PCM
    putUInt16(header + 22, 1);  // mono
    putUInt32(header + 24, static_cast<std::uint32_t>(sampleRate));
    putUInt32(header + 28, static_cast<std::uint32_t>(sampleRate) * 2);
    putUInt16(header + 32, 2);
    putUInt16(header + 34, 16);
    std::copy_n("data", 4, header + 36);
    if (auto written = writer.writeAt(0, header, headerSize); !written) return std::unexpected(written.error());
    return writer;
}

WavFileWriter::WavFileWriter(WavFileWriter&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_path(std::move(other.m_path)),
      m_sampleRate(other.m_sampleRate),
      m_dataBytes(other.m_dataBytes),
      m_scratch(std::move(other.m_scratch))
{
}

WavFileWriter& WavFileWriter::operator=(WavFileWriter&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0) (void)::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
        m_sampleRate = other.m_sampleRate;
        m_dataBytes = other.m_dataBytes;
        m_scratch = std::move(other.m_scratch);
    }
    return *this;
}

WavFileWriter::~WavFileWriter()
{
    if (m_fd >= 0) (void)::close(m_fd);
}

std::expected<void, AudioMixerError> WavFileWriter::writeAt(std::uint64_t offset, const unsigned char* bytes,
                                                            std::size_t count)
{
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(m_fd, bytes + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected(AudioMixerError::fileError("write", n < 0 ? errno : EIO, m_path));
        done += static_cast<std::size_t>(n);
    }
    return {};
}

std::expected<void, AudioMixerError> WavFileWriter::append(std::span<const float> samples, std::span<float> stored)
{
    if (m_fd < 0) return std::unexpected(AudioMixerError::fileError("write", EBADF, m_path));
    if (m_dataBytes + 2 * static_cast<std::uint64_t>(samples.size()) > maxDataBytes) {
        AudioMixerError error;
        error.kind = AudioMixerError::Kind::tooLong;
        error.path = m_path;
        return std::unexpected(error);
    }
    m_scratch.resize(samples.size() * 2);
    const bool reading = stored.size() == samples.size();
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const std::int16_t value = quantize(samples[i]);
        putUInt16(m_scratch.data() + 2 * i, static_cast<std::uint16_t>(value));
        if (reading) stored[i] = static_cast<float>(value) / 32768.0f;  // as libsndfile reads 16-bit PCM
    }
    if (auto written = writeAt(headerSize + m_dataBytes, m_scratch.data(), m_scratch.size()); !written) return written;
    m_dataBytes += m_scratch.size();
    return {};
}

std::expected<void, AudioMixerError> WavFileWriter::finish(Durability durability)
{
    if (m_fd < 0) return {};
    unsigned char size[4];
    putUInt32(size, static_cast<std::uint32_t>(m_dataBytes));
    if (auto written = writeAt(40, size, 4); !written) return written;
    putUInt32(size, static_cast<std::uint32_t>(std::min<std::uint64_t>(m_dataBytes + headerSize - 8, maxDataBytes)));
    if (auto written = writeAt(4, size, 4); !written) return written;
    if (durability == Durability::synced && ::fsync(m_fd) != 0)
        return std::unexpected(AudioMixerError::fileError("write", errno, m_path));
    // An existing file keeps its mode through O_TRUNC; a recording is owner-only whatever it replaced.
    if (::fchmod(m_fd, 0600) != 0) return std::unexpected(AudioMixerError::fileError("setMode", errno, m_path));
    const int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0) return std::unexpected(AudioMixerError::fileError("write", errno, m_path));
    return {};
}

// --- AudioFileReader -------------------------------------------------------------------------

void AudioFileReader::Closer::operator()(sf_private_tag* file) const noexcept
{
    if (file) sf_close(file);
}

AudioFileReader::AudioFileReader(std::unique_ptr<sf_private_tag, Closer> file, std::filesystem::path path,
                                 int sampleRate, int channels, std::int64_t frames, std::uint64_t fileBytes) noexcept
    : m_file(std::move(file))
    , m_path(std::move(path))
    , m_sampleRate(sampleRate)
    , m_channels(channels)
    , m_frames(frames)
    , m_fileBytes(fileBytes)
{
}

AudioFileReader::AudioFileReader(AudioFileReader&&) noexcept = default;
AudioFileReader& AudioFileReader::operator=(AudioFileReader&&) noexcept = default;
AudioFileReader::~AudioFileReader() = default;

std::expected<AudioFileReader, AudioMixerError> AudioFileReader::open(const std::filesystem::path& path)
{
    // libsndfile opens FIFOs and devices too, and would then block or read forever.
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::unexpected(AudioMixerError::fileError("open", errno, path));
    if (!S_ISREG(status.st_mode)) return std::unexpected(AudioMixerError::fileError("open", EINVAL, path));

    SF_INFO info{};
    std::unique_ptr<sf_private_tag, Closer> file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file) return std::unexpected(AudioMixerError::fileError("open", 0, path, sf_strerror(nullptr)));
    if (info.channels < 1) {
        AudioMixerError error;
        error.kind = AudioMixerError::Kind::formatCreationFailed;
        error.path = path;
        return std::unexpected(error);
    }
    return AudioFileReader(std::move(file), path, info.samplerate, info.channels,
                           static_cast<std::int64_t>(std::max<sf_count_t>(info.frames, 0)),
                           static_cast<std::uint64_t>(status.st_size));
}

std::expected<std::size_t, AudioMixerError> AudioFileReader::readMono(std::span<float> into)
{
    if (into.empty()) return 0;
    if (m_channels == 1) {
        const sf_count_t got = sf_readf_float(m_file.get(), into.data(), static_cast<sf_count_t>(into.size()));
        if (sf_error(m_file.get()) != SF_ERR_NO_ERROR)
            return std::unexpected(AudioMixerError::fileError("read", 0, m_path, sf_strerror(m_file.get())));
        return static_cast<std::size_t>(std::max<sf_count_t>(got, 0));
    }
    // The channel count is the header's too (up to 1024): the scratch buffer stays at a stereo
    // block's size and a read returns fewer frames when there are many channels.
    const std::size_t wanted = std::min(into.size(), std::max<std::size_t>(1, 2 * blockFrames / static_cast<std::size_t>(m_channels)));
    m_interleaved.resize(wanted * static_cast<std::size_t>(m_channels));
    const sf_count_t got = sf_readf_float(m_file.get(), m_interleaved.data(), static_cast<sf_count_t>(wanted));
    if (sf_error(m_file.get()) != SF_ERR_NO_ERROR)
        return std::unexpected(AudioMixerError::fileError("read", 0, m_path, sf_strerror(m_file.get())));
    const std::size_t frames = static_cast<std::size_t>(std::max<sf_count_t>(got, 0));
    const float scale = 1.0f / static_cast<float>(m_channels);
    for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0;
        for (int c = 0; c < m_channels; ++c) sum += m_interleaved[f * static_cast<std::size_t>(m_channels) + static_cast<std::size_t>(c)];
        into[f] = sum * scale;
    }
    return frames;
}

std::expected<std::vector<float>, AudioMixerError> AudioFileReader::readAllMono()
{
    if (static_cast<std::uint64_t>(m_frames) > std::numeric_limits<std::uint32_t>::max()) {
        AudioMixerError error;
        error.kind = AudioMixerError::Kind::tooLong;
        error.path = m_path;
        return std::unexpected(error);
    }
    // The frame count is the header's claim: a damaged or crafted file may say billions in a
    // few bytes. Reserve no more than the file could plausibly hold and grow with what is read.
    std::vector<float> samples;
    samples.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(m_frames), m_fileBytes)));
    std::vector<float> block(blockFrames);
    for (;;) {
        const auto got = readMono(block);
        if (!got) return std::unexpected(got.error());
        if (*got == 0) break;
        samples.insert(samples.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(*got));
    }
    return samples;
}

bool isReadableAudioFile(const std::filesystem::path& path)
{
    // Stored files are named ".wav" whatever they hold (an imported M4A is a valid mix), so the
    // content decides: libsndfile first, then the FFmpeg libraries.
    if (const auto file = AudioFileReader::open(path)) {
        return file->frames() >= 1 && file->sampleRate() > 0;
    }
    return AudioMixer::isReadableWithMediaLibraries(path);
}

namespace {

// libsndfile's virtual file over a byte source: read-only, with its own position.
struct VirtualSource {
    std::uint64_t size = 0;
    const AudioByteSource* read = nullptr;
    std::uint64_t position = 0;
};

sf_count_t virtualLength(void* user)
{
    return static_cast<sf_count_t>(static_cast<VirtualSource*>(user)->size);
}

sf_count_t virtualSeek(sf_count_t offset, int whence, void* user)
{
    auto* source = static_cast<VirtualSource*>(user);
    sf_count_t base = 0;
    switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = static_cast<sf_count_t>(source->position); break;
    case SEEK_END: base = static_cast<sf_count_t>(source->size); break;
    default: return -1;
    }
    if (offset < -base) return -1;
    source->position = static_cast<std::uint64_t>(base + offset);
    return static_cast<sf_count_t>(source->position);
}

sf_count_t virtualRead(void* into, sf_count_t count, void* user)
{
    auto* source = static_cast<VirtualSource*>(user);
    if (count <= 0 || source->position >= source->size) return 0;
    const auto bytes = (*source->read)(source->position, static_cast<std::size_t>(count));
    if (!bytes) return -1;
    const std::size_t n = std::min(bytes->size(), static_cast<std::size_t>(count));
    std::copy_n(bytes->data(), n, static_cast<unsigned char*>(into));
    source->position += n;
    return static_cast<sf_count_t>(n);
}

sf_count_t virtualWrite(const void*, sf_count_t, void*)
{
    return 0;
}

sf_count_t virtualTell(void* user)
{
    return static_cast<sf_count_t>(static_cast<VirtualSource*>(user)->position);
}

}  // namespace

std::optional<bool> sndfileReadableVerdict(std::uint64_t size, const AudioByteSource& read)
{
    SF_VIRTUAL_IO io{virtualLength, virtualSeek, virtualRead, virtualWrite, virtualTell};
    VirtualSource source{size, &read, 0};
    SF_INFO info{};
    std::unique_ptr<SNDFILE, decltype(&sf_close)> file(sf_open_virtual(&io, SFM_READ, &info, &source), &sf_close);
    // The same rule as AudioFileReader::open and isReadableAudioFile on a path.
    if (!file || info.channels < 1) return std::nullopt;
    return info.frames >= 1 && info.samplerate > 0;
}
