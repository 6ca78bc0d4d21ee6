#include "WavWriter.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace audiotap {

namespace {

void putLE32(unsigned char* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

void putLE16(unsigned char* at, uint16_t value) {
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}

int16_t toPcm16(float sample) {
    const float clamped = std::clamp(sample, -1.0f, 1.0f);
    if (std::isnan(sample)) return 0;
    return static_cast<int16_t>(std::lrintf(clamped * 32767.0f));
}

}  // namespace

std::array<unsigned char, WavWriter::headerSize> WavWriter::header(uint32_t sampleRate, std::optional<uint32_t> dataBytes) {
    std::array<unsigned char, headerSize> h{};
    std::memcpy(h.data(), "RIFF", 4);
    // An unfinished file keeps both sizes at 0.
    putLE32(h.data() + 4, dataBytes ? *dataBytes + 36 : 0);
    std::memcpy(h.data() + 8, "WAVE", 4);
    std::memcpy(h.data() + 12, "fmt ", 4);
    putLE32(h.data() + 16, 16);
    putLE16(h.data() + 20, 1);  // linear PCM
    putLE16(h.data() + 22, 1);  // mono
    putLE32(h.data() + 24, sampleRate);
    putLE32(h.data() + 28, sampleRate * 2);  // bytes per second
    putLE16(h.data() + 32, 2);               // block align
    putLE16(h.data() + 34, 16);              // bits per sample
    std::memcpy(h.data() + 36, "data", 4);
    putLE32(h.data() + 40, dataBytes.value_or(0));
    return h;
}

std::expected<WavWriter, AudioTapError> WavWriter::create(const std::filesystem::path& path, uint32_t sampleRate) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(AudioTapError::system("open", errno));
    WavWriter writer(fd, sampleRate);
    // The umask may have narrowed the mode further, never widened it; make it exactly owner-only.
    if (::fchmod(fd, 0600) != 0) return std::unexpected(AudioTapError::system("fchmod", errno));
    const auto h = header(sampleRate, std::nullopt);
    if (auto written = writer.writeBytes(h.data(), h.size()); !written) return std::unexpected(written.error());
    writer.m_dataBytes = 0;
    return writer;
}

WavWriter::WavWriter(WavWriter&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_sampleRate(other.m_sampleRate), m_dataBytes(other.m_dataBytes) {}

WavWriter& WavWriter::operator=(WavWriter&& other) noexcept {
    if (this != &other) {
        (void)close();
        m_fd = std::exchange(other.m_fd, -1);
        m_sampleRate = other.m_sampleRate;
        m_dataBytes = other.m_dataBytes;
    }
    return *this;
}

WavWriter::~WavWriter() { (void)close(); }

std::expected<void, AudioTapError> WavWriter::writeBytes(const unsigned char* bytes, std::size_t count) {
    if (m_fd < 0) return std::unexpected(AudioTapError::system("write", EBADF));
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(m_fd, bytes + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            m_dataBytes += done;
            return std::unexpected(AudioTapError::system("write", errno));
        }
        if (n == 0) {
            m_dataBytes += done;
            return std::unexpected(AudioTapError::system("write", EIO));
        }
        done += static_cast<std::size_t>(n);
    }
    m_dataBytes += done;
    return {};
}

std::expected<void, AudioTapError> WavWriter::write(std::span<const float> samples) {
    if (samples.empty()) return {};
    std::vector<unsigned char> bytes(samples.size() * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto value = static_cast<uint16_t>(toPcm16(samples[i]));
        bytes[2 * i] = static_cast<unsigned char>(value);
        bytes[2 * i + 1] = static_cast<unsigned char>(value >> 8);
    }
    return writeBytes(bytes.data(), bytes.size());
}

std::expected<void, AudioTapError> WavWriter::writeSilence(int64_t frames) {
    if (frames <= 0) return {};
    const std::vector<unsigned char> zeros(static_cast<std::size_t>(frames) * 2, 0);
    return writeBytes(zeros.data(), zeros.size());
}

std::expected<void, AudioTapError> WavWriter::close() {
    if (m_fd < 0) return {};
    const int fd = std::exchange(m_fd, -1);
    // Whole frames only; a RIFF chunk cannot describe more than 4 GiB.
    const uint64_t limit = std::numeric_limits<uint32_t>::max() - 36;
    const auto dataBytes = static_cast<uint32_t>(std::min<uint64_t>(m_dataBytes & ~uint64_t{1}, limit & ~uint64_t{1}));
    const auto h = header(m_sampleRate, dataBytes);
    std::expected<void, AudioTapError> result;
    if (::pwrite(fd, h.data() + 4, 4, 4) != 4 || ::pwrite(fd, h.data() + 40, 4, 40) != 4)
        result = std::unexpected(AudioTapError::system("pwrite", errno));
    if (::close(fd) != 0 && result) result = std::unexpected(AudioTapError::system("close", errno));
    return result;
}

}  // namespace audiotap
