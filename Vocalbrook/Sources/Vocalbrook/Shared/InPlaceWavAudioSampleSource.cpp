#include "AudioSampleSource.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vocalbrook {

namespace {

std::uint16_t u16At(const std::byte* bytes)
{
    return static_cast<std::uint16_t>(std::to_integer<unsigned>(bytes[0]) | std::to_integer<unsigned>(bytes[1]) << 8);
}

std::uint32_t u32At(const std::byte* bytes)
{
    return static_cast<std::uint32_t>(u16At(bytes)) | static_cast<std::uint32_t>(u16At(bytes + 2)) << 16;
}

bool isTag(const std::byte* bytes, std::string_view tag)
{
    return std::memcmp(bytes, tag.data(), 4) == 0;
}

constexpr std::uint16_t kPcm = 1;
constexpr std::uint16_t kIeeeFloat = 3;
constexpr std::uint16_t kExtensible = 0xFFFE;
// The subformat GUID of an extensible header after its first two bytes, which carry the plain tag.
constexpr std::array<unsigned char, 14> kSubformatTail
    = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// A file with more chunks than this before its samples is left to the decoder.
constexpr int kChunkLimit = 256;

// The encoding of a "fmt " chunk when it is one the recogniser reads as it is.
std::optional<PcmWavLayout::Encoding> encodingOf(const std::byte* fmt, std::uint32_t size, int& sampleRate)
{
    if (size < 16) return std::nullopt;
    std::uint16_t tag = u16At(fmt);
    const std::uint16_t channels = u16At(fmt + 2);
    const std::uint32_t rate = u32At(fmt + 4);
    const std::uint16_t blockAlign = u16At(fmt + 12);
    const std::uint16_t bits = u16At(fmt + 14);
    if (tag == kExtensible) {
        if (size < 40 || u16At(fmt + 16) < 22 || u16At(fmt + 18) != bits) return std::nullopt;
        if (std::memcmp(fmt + 26, kSubformatTail.data(), kSubformatTail.size()) != 0) return std::nullopt;
        tag = u16At(fmt + 24);
    }
    if (channels != 1 || rate == 0 || rate > 1'000'000) return std::nullopt;
    sampleRate = static_cast<int>(rate);
    if (tag == kPcm && bits == 16 && blockAlign == 2) return PcmWavLayout::Encoding::int16;
    if (tag == kIeeeFloat && bits == 32 && blockAlign == 4) return PcmWavLayout::Encoding::float32;
    return std::nullopt;
}

// The one chunk outside the format and the samples whose malformed header fails the decoder's open.
bool refusedByDecoder(const std::byte* header)
{
    return (isTag(header, "LIST") || isTag(header, "list")) && u32At(header + 4) < 4;
}

std::int64_t paddedEnd(std::int64_t body, std::uint32_t size)
{
    // Chunks are padded to an even length.
    return body + static_cast<std::int64_t>(size) + static_cast<std::int64_t>(size & 1U);
}

}  // namespace

std::optional<PcmWavLayout> PcmWavLayout::parse(const ReadAt& readAt, std::int64_t fileSize)
{
    std::array<std::byte, 40> buffer{};
    if (fileSize < 12 || readAt(0, 12, buffer.data()) != 12) return std::nullopt;
    if (!isTag(buffer.data(), "RIFF") || !isTag(buffer.data() + 8, "WAVE")) return std::nullopt;

    std::optional<Encoding> encoding;
    int sampleRate = 0;
    std::int64_t at = 12;
    for (int chunk = 0; chunk < kChunkLimit && at + 8 <= fileSize; ++chunk) {
        if (readAt(at, 8, buffer.data()) != 8) return std::nullopt;
        const std::uint32_t size = u32At(buffer.data() + 4);
        const std::int64_t body = at + 8;
        if (refusedByDecoder(buffer.data())) return std::nullopt;
        if (isTag(buffer.data(), "fmt ")) {
            // Only the first format counts, as the decoder has it.
            if (!encoding) {
                const std::size_t wanted = std::min<std::size_t>(size, buffer.size());
                if (readAt(body, wanted, buffer.data()) != wanted) return std::nullopt;
                encoding = encodingOf(buffer.data(), size, sampleRate);
                if (!encoding) return std::nullopt;
            }
        } else if (isTag(buffer.data(), "data")) {
            // Samples before a format, and the sizes a streaming writer leaves (0, all ones), are
            // the decoder's to interpret.
            if (!encoding || size == 0 || size == 0xFFFFFFFFU) return std::nullopt;
            const std::int64_t stride = *encoding == Encoding::int16 ? 2 : 4;
            const std::int64_t present = std::min<std::int64_t>(size, fileSize - body);
            // A recording cut off mid-sample: the decoder's answer depends on where its packets
            // fall, so the conversion gives it.
            if (present % stride != 0) return std::nullopt;
            // A later data chunk would be read on after this one: not one plain run of samples.
            std::int64_t next = paddedEnd(body, size);
            for (int rest = 0; rest < kChunkLimit && next + 8 <= fileSize; ++rest) {
                if (readAt(next, 8, buffer.data()) != 8) return std::nullopt;
                if (isTag(buffer.data(), "data") || refusedByDecoder(buffer.data())) return std::nullopt;
                next = paddedEnd(next + 8, u32At(buffer.data() + 4));
            }
            return PcmWavLayout{*encoding, sampleRate, body, present / stride};
        }
        at = paddedEnd(body, size);
    }
    return std::nullopt;
}

InPlaceWavAudioSampleSource::InPlaceWavAudioSampleSource(Passkey, int fd, PcmWavLayout layout)
    : m_fd(fd), m_layout(layout)
{
}

InPlaceWavAudioSampleSource::~InPlaceWavAudioSampleSource()
{
    if (m_fd >= 0) ::close(m_fd);
}

namespace {

std::expected<void, AudioSourceError> preadAll(int fd, std::byte* into, std::size_t bytes, std::int64_t at)
{
    while (bytes > 0) {
        const ssize_t got = ::pread(fd, into, bytes, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            return std::unexpected(AudioSourceError::processingFailed(std::string("read: ") + std::strerror(errno)));
        }
        if (got == 0) return std::unexpected(AudioSourceError::processingFailed("read: the audio file is short"));
        into += got;
        at += got;
        bytes -= static_cast<std::size_t>(got);
    }
    return {};
}

}  // namespace

std::expected<void, AudioSourceError> InPlaceWavAudioSampleSource::copySamples(float* into, std::int64_t offset,
                                                                               std::int64_t count) const
{
    const std::int64_t start = std::max<std::int64_t>(offset, 0);
    if (count <= 0 || start >= m_layout.sampleCount) return {};
    const std::int64_t n = std::min(count, m_layout.sampleCount - start);
    if (m_layout.encoding == PcmWavLayout::Encoding::float32) {
        return preadAll(m_fd, reinterpret_cast<std::byte*>(into), static_cast<std::size_t>(n) * sizeof(float),
                        m_layout.dataOffset + start * 4);
    }
    // 16-bit samples scaled as the decoder scales them, a piece at a time.
    std::array<std::int16_t, 4096> piece{};
    for (std::int64_t done = 0; done < n;) {
        const auto take = static_cast<std::size_t>(std::min<std::int64_t>(n - done, piece.size()));
        auto read = preadAll(m_fd, reinterpret_cast<std::byte*>(piece.data()), take * 2,
                             m_layout.dataOffset + (start + done) * 2);
        if (!read) return read;
        for (std::size_t i = 0; i < take; ++i) into[done + static_cast<std::int64_t>(i)] = static_cast<float>(piece[i]) / 32768.0f;
        done += static_cast<std::int64_t>(take);
    }
    return {};
}

std::unique_ptr<InPlaceWavAudioSampleSource> AudioSourceFactory::openInPlace(const std::filesystem::path& file,
                                                                             int targetSampleRate) const
{
    // The samples are handed over as the file stores them: little-endian.
    if constexpr (std::endian::native != std::endian::little) return nullptr;
    struct OwnedFd {
        int fd;
        ~OwnedFd()
        {
            if (fd >= 0) ::close(fd);
        }
    } owned{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
    const int fd = owned.fd;
    if (fd < 0) return nullptr;
    struct stat info { };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
    const auto readAt = [fd](std::int64_t offset, std::size_t bytes, std::byte* into) -> std::size_t {
        return preadAll(fd, into, bytes, offset) ? bytes : 0;
    };
    const std::optional<PcmWavLayout> layout = PcmWavLayout::parse(readAt, static_cast<std::int64_t>(info.st_size));
    if (!layout || layout->sampleRate != targetSampleRate) return nullptr;
    m_logger.debug("Reading the recording in place: " + std::to_string(layout->sampleCount) + " samples");
    auto source = std::make_unique<InPlaceWavAudioSampleSource>(InPlaceWavAudioSampleSource::Passkey{}, fd, *layout);
    owned.fd = -1;
    return source;
}

}  // namespace vocalbrook
