#pragma once

#include "Audio/Store/AudioFileUse.h"
#include "Audio/Store/RecordingStoreError.h"
#include "Vault/SealedArtifact.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <variant>
#include <vector>

class SealedArtifactReader;
class VaultRootKey;

// Random access by byte range to the plaintext of one stored recording, sealed or plain. It
// holds a use lease on the file from open to close, so clean-up never deletes a file being
// read. Reads from several threads run one after another under the reader's own lock.
class RecordingReader {
public:
    struct Plain {
        friend bool operator==(const Plain&, const Plain&) = default;
    };
    using Source = std::variant<Plain, SealedArtifactHeader>;

    // A file that does not begin with the sealed magic is plain, whatever it holds. A sealed one
    // needs the key (keyUnavailable before any length check) and its exact sealed length.
    [[nodiscard]] static std::expected<std::unique_ptr<RecordingReader>, RecordingStoreError> open(
        const std::filesystem::path& url, const std::optional<VaultRootKey>& key);

    ~RecordingReader();
    RecordingReader(const RecordingReader&) = delete;
    RecordingReader& operator=(const RecordingReader&) = delete;

    const std::filesystem::path& url() const noexcept { return m_url; }
    const Source& source() const noexcept { return m_source; }
    bool isSealed() const noexcept { return std::holds_alternative<SealedArtifactHeader>(m_source); }
    std::uint64_t plaintextSize() const noexcept { return m_plaintextSize; }

    // At most `count` bytes from `offset`; fewer only at the end; empty from the end on.
    // readerClosed after close(), even for a count of 0.
    [[nodiscard]] std::expected<std::vector<std::uint8_t>, RecordingStoreError> read(std::uint64_t offset,
                                                                                     std::size_t count);
    // The same into the caller's storage (as many bytes as it holds); returns how many arrived.
    // A whole-recording reader uses this to allocate nothing per read.
    [[nodiscard]] std::expected<std::size_t, RecordingStoreError> readInto(std::uint64_t offset,
                                                                           std::span<std::uint8_t> out);
    // A sealed file: decrypts and authenticates every chunk without handing plaintext out, the
    // first failure as read() would report it. A plain file has nothing to authenticate.
    [[nodiscard]] std::expected<void, RecordingStoreError> authenticate();
    // Closes the file and gives the lease back; idempotent.
    void close();

private:
    struct State;
    RecordingReader(std::unique_ptr<AudioFileUse::Lease> usage, std::filesystem::path url, Source source,
                    std::uint64_t plaintextSize, std::unique_ptr<State> state);

    std::unique_ptr<AudioFileUse::Lease> m_usage;
    std::filesystem::path m_url;
    Source m_source;
    std::uint64_t m_plaintextSize = 0;
    std::mutex m_mutex;
    std::unique_ptr<State> m_state;
};
