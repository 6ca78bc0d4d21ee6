#include "Audio/Store/RecordingReader.h"

#include "Support/FileDescriptor.h"
#include "Vault/SealedArtifactFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace {

// Bytes read until `length` arrived or the file ended; -1 with errno on a read error.
ssize_t preadFully(int fd, std::uint8_t* out, std::size_t length, std::uint64_t offset)
{
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, out + done, length - done, off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += std::size_t(n);
    }
    return ssize_t(done);
}

}  // namespace

struct RecordingReader::State {
    std::optional<FileDescriptor> plain;            // a plain file's handle
    std::optional<SealedArtifactReader> sealed;     // a sealed file's chunk reader and one-chunk cache
    bool open = true;
};

RecordingReader::RecordingReader(std::unique_ptr<AudioFileUse::Lease> usage, std::filesystem::path url, Source source,
                                 std::uint64_t plaintextSize, std::unique_ptr<State> state)
    : m_usage(std::move(usage))
    , m_url(std::move(url))
    , m_source(std::move(source))
    , m_plaintextSize(plaintextSize)
    , m_state(std::move(state))
{
}

RecordingReader::~RecordingReader()
{
    close();
}

std::expected<std::unique_ptr<RecordingReader>, RecordingStoreError> RecordingReader::open(
    const std::filesystem::path& url, const std::optional<VaultRootKey>& key)
{
    // The lease comes first: the file counts as in use from the first moment.
    auto usage = std::make_unique<AudioFileUse::Lease>(url);
    FileDescriptor fd(::open(url.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        return std::unexpected(RecordingStoreError::fileError("open", errno, url));
    }
    const off_t end = ::lseek(fd.get(), 0, SEEK_END);
    if (end < 0) {
        return std::unexpected(RecordingStoreError::fileError("seek", errno, url));
    }
    std::array<std::uint8_t, SealedArtifactHeader::encodedSize> head{};
    const ssize_t n = preadFully(fd.get(), head.data(), head.size(), 0);
    if (n < 0) {
        return std::unexpected(RecordingStoreError::fileError("read", errno, url));
    }
    auto state = std::make_unique<State>();
    if (!SealedArtifactHeader::hasMagic(std::span(head.data(), std::size_t(n)))) {
        state->plain.emplace(std::move(fd));
        return std::unique_ptr<RecordingReader>(
            new RecordingReader(std::move(usage), url, Plain{}, std::uint64_t(end), std::move(state)));
    }
    // The vault's reader checks header, key and sealed length in that order.
    auto sealed = SealedArtifactReader::open(url, key);
    if (!sealed) {
        return std::unexpected(RecordingStoreError::of(sealed.error()));
    }
    const SealedArtifactHeader header = sealed->header();
    state->sealed.emplace(std::move(*sealed));
    return std::unique_ptr<RecordingReader>(
        new RecordingReader(std::move(usage), url, header, header.plaintextSize, std::move(state)));
}

std::expected<std::vector<std::uint8_t>, RecordingStoreError> RecordingReader::read(std::uint64_t offset,
                                                                                    std::size_t count)
{
    std::vector<std::uint8_t> bytes(offset < m_plaintextSize ? std::size_t(std::min<std::uint64_t>(count, m_plaintextSize - offset))
                                                             : 0);
    auto got = readInto(offset, bytes);
    if (!got) {
        return std::unexpected(got.error());
    }
    bytes.resize(*got);
    return bytes;
}

std::expected<std::size_t, RecordingStoreError> RecordingReader::readInto(std::uint64_t offset,
                                                                          std::span<std::uint8_t> out)
{
    std::lock_guard lock(m_mutex);
    if (!m_state->open) {
        return std::unexpected(RecordingStoreError::simple(RecordingStoreError::Kind::readerClosed));
    }
    if (out.empty() || offset >= m_plaintextSize) {
        return 0;
    }
    const std::size_t n = std::size_t(std::min<std::uint64_t>(out.size(), m_plaintextSize - offset));
    if (m_state->sealed) {
        auto written = m_state->sealed->readInto(offset, out.first(n));
        if (!written) {
            return std::unexpected(RecordingStoreError::of(written.error()));
        }
        return *written;
    }
    const ssize_t got = preadFully(m_state->plain->get(), out.data(), n, offset);
    if (got < 0) {
        return std::unexpected(RecordingStoreError::fileError("read", errno, m_url));
    }
    return std::size_t(got);  // shorter only when the file shrank since open
}

std::expected<void, RecordingStoreError> RecordingReader::authenticate()
{
    std::lock_guard lock(m_mutex);
    if (!m_state->open) {
        return std::unexpected(RecordingStoreError::simple(RecordingStoreError::Kind::readerClosed));
    }
    if (m_state->sealed) {
        if (auto checked = m_state->sealed->authenticateAll(); !checked) {
            return std::unexpected(RecordingStoreError::of(checked.error()));
        }
    }
    return {};
}

void RecordingReader::close()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_state) {
            m_state->open = false;
            m_state->sealed.reset();
            m_state->plain.reset();
        }
    }
    if (m_usage) {
        m_usage->release();  // after the reader's lock, never under it
    }
}
