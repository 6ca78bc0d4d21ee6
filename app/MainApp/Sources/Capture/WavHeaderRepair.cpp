#include "Capture/WavHeaderRepair.h"

#include "Capture/FileAge.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace WavHeaderRepair {

namespace {

constexpr std::uint64_t maxChunkBytes = 4'294'967'295ULL;

class UpdateFile {
public:
    explicit UpdateFile(int fd) noexcept : m_fd(fd) {}
    ~UpdateFile() { (void)::close(m_fd); }  // a close error changes nothing already written
    UpdateFile(const UpdateFile&) = delete;
    UpdateFile& operator=(const UpdateFile&) = delete;

    std::expected<std::uint64_t, Error> length() const
    {
        const off_t end = ::lseek(m_fd, 0, SEEK_END);
        if (end < 0) return std::unexpected(Error{"seek", errno});
        return static_cast<std::uint64_t>(end);
    }

    // Up to `count` bytes at `offset`; fewer at the end of the file.
    std::expected<std::size_t, Error> readAt(std::uint64_t offset, unsigned char* into, std::size_t count) const
    {
        std::size_t done = 0;
        while (done < count) {
            const ssize_t n = ::pread(m_fd, into + done, count - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::unexpected(Error{"read", errno});
            if (n == 0) break;
            done += static_cast<std::size_t>(n);
        }
        return done;
    }

    std::expected<void, Error> writeUInt32At(std::uint64_t offset, std::uint32_t value) const
    {
        const std::array<unsigned char, 4> bytes{static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                                 static_cast<unsigned char>(value >> 16),
                                                 static_cast<unsigned char>(value >> 24)};
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::pwrite(m_fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return std::unexpected(Error{"write", n < 0 ? errno : EIO});
            done += static_cast<std::size_t>(n);
        }
        return {};
    }

private:
    int m_fd;
};

std::uint32_t littleEndian32(const unsigned char* bytes) noexcept
{
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
           (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

}  // namespace

std::string Error::userMessage() const
{
    return "Couldn't repair a recording file (" + operation + ": " + std::strerror(systemError) + ").";
}

std::expected<bool, Error> repairIfNeeded(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return std::unexpected(Error{"open", errno});
    const UpdateFile file(fd);

    const auto length = file.length();
    if (!length) return std::unexpected(length.error());
    const std::uint64_t L = *length;
    if (L < 12) return false;

    std::array<unsigned char, 12> header{};
    const auto got = file.readAt(0, header.data(), header.size());
    if (!got) return std::unexpected(got.error());
    if (*got < 12 || std::memcmp(header.data(), "RIFF", 4) != 0 || std::memcmp(header.data() + 8, "WAVE", 4) != 0)
        return false;

    for (std::uint64_t P = 12;;) {
        if (P + 8 > L) return false;
        std::array<unsigned char, 8> chunk{};
        const auto read = file.readAt(P, chunk.data(), chunk.size());
        if (!read) return std::unexpected(read.error());
        if (*read < 8) return false;
        if (std::memcmp(chunk.data(), "data", 4) == 0) {
            const std::uint64_t D = L - (P + 8);
            if (D == 0 || D > maxChunkBytes) return false;
            if (littleEndian32(chunk.data() + 4) != 0) return false;  // finalised already
            // The RIFF size of a file past 4 GiB cannot be written; the data size still can,
            // and readers that walk the chunks need only that one.
            if (auto written = file.writeUInt32At(P + 4, static_cast<std::uint32_t>(D)); !written)
                return std::unexpected(written.error());
            const std::uint64_t riffSize = L - 8;
            if (auto written = file.writeUInt32At(4, static_cast<std::uint32_t>(std::min(riffSize, maxChunkBytes)));
                !written)
                return std::unexpected(written.error());
            return true;
        }
        const std::uint64_t S = littleEndian32(chunk.data() + 4);
        P = P + 8 + S + (S % 2);
    }
}

int repairUnfinalized(const std::filesystem::path& folder, std::chrono::seconds minAge)
{
    return repairUnfinalized(folder, minAge, std::chrono::system_clock::now());
}

int repairUnfinalized(const std::filesystem::path& folder, std::chrono::seconds minAge,
                      std::chrono::system_clock::time_point now)
{
    std::vector<std::filesystem::path> entries;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        entries.push_back(it->path());
    }
    if (error) return 0;

    const auto cutoff = now - minAge;
    int repaired = 0;
    for (const auto& entry : entries) {
        std::string extension = entry.extension().string();
        for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (extension != ".wav") continue;
        if (const auto modified = fileModificationTime(entry); modified && *modified > cutoff) continue;
        const auto result = repairIfNeeded(entry);
        if (result && *result) ++repaired;
    }
    return repaired;
}

}  // namespace WavHeaderRepair
