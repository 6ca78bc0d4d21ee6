#pragma once

#include "Audio/Store/RecordingReader.h"
#include "Audio/Store/RecordingStoreError.h"
#include "Meetings/Database/RecordingStoreIngested.h"
#include "Support/DiskSpace.h"
#include "Support/CancellationToken.h"
#include "Vault/VaultKeyProvider.h"

#include <QCoro/QCoroTask>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// The one place recording audio enters the vault. Files land in the store folder's
// "recordings" subfolder under stem + track suffix (+ ".sealed" when a vault key is present),
// sealed on the way in; the store lends plaintext back through readers and scratch copies.
// A small value: copies are interchangeable, every call is synchronous on the caller's thread
// and reads the key once at its start.
class RecordingStore {
public:
    using Ingested = RecordingStoreIngested;

    struct Incoming {
        ArtifactKind kind = ArtifactKind::mix;
        std::filesystem::path source;
        bool keepSource = false;  // true: copy (or seal without deleting); false: the store may consume it
        friend bool operator==(const Incoming&, const Incoming&) = default;
    };

    struct ImportResult {
        ArtifactKind kind = ArtifactKind::mix;
        std::optional<Ingested::File> file;  // on success
        std::optional<std::string> error;    // on failure: the error's description
        // On a full disk: the bytes the copy needs there (the import waits, it did not fail).
        std::optional<std::int64_t> needsSpace{};
        friend bool operator==(const ImportResult&, const ImportResult&) = default;
    };

    enum class WAVCheck { valid, invalid, unverifiable };

    RecordingStore(std::filesystem::path outputDir, std::shared_ptr<const VaultKeyProvider> keyProvider);

    const std::filesystem::path& outputDir() const noexcept { return m_outputDir; }
    std::filesystem::path recordingsDir() const { return m_outputDir / "recordings"; }
    std::optional<VaultRootKey> currentKey() const;

    // --- Layout, ingest and landing ------------------------------------------------------------

    // Lands every file under `stem`; never fails as a whole: a file that cannot land is logged
    // and left out. The same source given twice lands once. `landed`, when given, hears of each
    // file as soon as it stands in the store, while later files are still being landed.
    using Landed = std::function<void(const Ingested::File&)>;
    Ingested ingest(const std::vector<Incoming>& incoming, const std::string& stem, const Landed& landed = {}) const;
    // "_mix.wav", "_app.wav", "_app16k_raw.tmp", "_mic.wav", "_16k.wav", "_app_16k.wav",
    // "_mic_16k.wav"; none for a non-audio kind.
    static std::optional<std::string> suffix(ArtifactKind kind);
    // The sealed header at the start of the file, or none when it lacks the magic.
    static std::expected<std::optional<SealedArtifactHeader>, RecordingStoreError> storedHeader(
        const std::filesystem::path& url);
    static bool looksSealed(const std::filesystem::path& url);
    // `url` relative to the store folder, or its bare name when it lies outside.
    std::string relativePath(const std::filesystem::path& url) const;

    // Runs `work(plaintextPath)` (returning std::expected<T, RecordingStoreError>) on the file
    // itself when plain, on a scratch copy deleted afterwards when sealed.
    template <class Work>
    auto withReadableCopy(const std::filesystem::path& url, Work&& work) const
        -> std::invoke_result_t<Work, const std::filesystem::path&>
    {
        auto copy = readableCopy(url);
        if (!copy) {
            return std::unexpected(copy.error());
        }
        return std::forward<Work>(work)(copy->path());
    }

    // A plaintext view of a stored file: the file itself, or a scratch copy discarded with it.
    class ReadableCopy {
    public:
        ReadableCopy(std::filesystem::path path, bool scratch) : m_path(std::move(path)), m_scratch(scratch) {}
        ReadableCopy(ReadableCopy&& other) noexcept
            : m_path(std::move(other.m_path)), m_scratch(std::exchange(other.m_scratch, false))
        {
        }
        ReadableCopy& operator=(ReadableCopy&&) = delete;
        ~ReadableCopy();
        const std::filesystem::path& path() const noexcept { return m_path; }

    private:
        std::filesystem::path m_path;
        bool m_scratch = false;
    };
    std::expected<ReadableCopy, RecordingStoreError> readableCopy(const std::filesystem::path& url) const;

    // --- Importing one file ----------------------------------------------------------------------

    // Stores a copy (or sealed copy) of the user's file; never moves or deletes the source. A
    // file already stored under the final name is taken as done.
    ImportResult importFile(const Incoming& incoming, const std::string& stem) const;

    // --- Track repair, WAV checks and decrypted export -------------------------------------------

    WAVCheck checkWAV(const std::filesystem::path& url) const;
    bool isValidWAV(const std::filesystem::path& url) const { return checkWAV(url) == WAVCheck::valid; }
    std::expected<Ingested, RecordingStoreError> repairAppRaw(const std::filesystem::path& raw,
                                                              const std::optional<std::filesystem::path>& mic,
                                                              double micDelay, bool expectedMic,
                                                              bool replaceMix) const;
    std::expected<Ingested, RecordingStoreError> repairAppWAV(const std::filesystem::path& app,
                                                              const std::optional<std::filesystem::path>& mic,
                                                              double micDelay, bool replaceMix) const;
    // False when the file is in use and stays; the removal runs with the lease register locked.
    static std::expected<bool, RecordingStoreError> removeObsolete(const std::filesystem::path& url);
    std::expected<void, RecordingStoreError> exportDecryptedCopy(const std::filesystem::path& source,
                                                                 const std::filesystem::path& destination) const;

    // --- Decrypted scratch copies ------------------------------------------------------------------

    // <scratch folder>/"tallyhollow-decrypted": the scratch folder is the data folder's private
    // ".scratch" (AppPaths), fixed on first use.
    static std::filesystem::path scratchRoot();
    // This launch's folder inside the root, named by a fresh upper-case UUID.
    static std::filesystem::path launchScratchDir();
    // Creates the launch folder (0700) and returns it; refuses a root or folder that is a link
    // or not ours alone.
    static std::expected<std::filesystem::path, RecordingStoreError> scratchDirectory();
    // The reader's whole plaintext in a new scratch copy (0600); the caller discards it.
    static std::expected<std::filesystem::path, RecordingStoreError> materialise(
        RecordingReader& reader, const DiskSpace& space = DiskSpace(), const CancellationToken& cancel = {});
    // The same on a worker thread; cancelling `cancel` stops the copy at the next block and
    // leaves no file.
    static QCoro::Task<std::expected<std::filesystem::path, RecordingStoreError>> materialise(
        std::filesystem::path url, std::optional<VaultRootKey> key, CancellationToken cancel = {},
        DiskSpace space = DiskSpace());
    static RecordingStoreError outOfSpace(std::int64_t needs, std::int64_t free)
    {
        return RecordingStoreError::outOfSpace(needs, free);
    }
    // Writes the reader's plaintext to `to` (replacing it), owner-only, synced.
    static std::expected<void, RecordingStoreError> stream(RecordingReader& reader, const std::filesystem::path& to,
                                                           const CancellationToken& cancel = {});
    // Removes a scratch copy if present; a failure is logged only.
    static void discard(const std::filesystem::path& url);
    // Renames a finished file over `destination` and makes it owner-only.
    static std::expected<void, RecordingStoreError> install(const std::filesystem::path& file,
                                                            const std::filesystem::path& destination);
    // Removes every folder directly inside `root` but `keeping`; the count removed. Never fails.
    static int sweepScratchLeftovers(const std::filesystem::path& root, const std::filesystem::path& keeping);

    // A new 16-hex-digit lower-case stem for repaired files.
    static std::string repairStem();

private:
    std::optional<Ingested::File> land(const Incoming& incoming, const std::string& stem,
                                       const std::filesystem::path& recordings,
                                       const std::optional<VaultRootKey>& key) const;
    std::expected<std::optional<SealedArtifactHeader>, RecordingStoreError> move(
        const std::filesystem::path& source, const std::filesystem::path& destination,
        const std::optional<VaultRootKey>& key, bool keepSource) const;
    std::expected<void, RecordingStoreError> copyReadable(const std::filesystem::path& stored,
                                                          const std::filesystem::path& to) const;

    std::filesystem::path m_outputDir;
    std::shared_ptr<const VaultKeyProvider> m_keyProvider;
};

std::string_view toString(RecordingStore::WAVCheck check);
std::ostream& operator<<(std::ostream& os, RecordingStore::WAVCheck check);

// Splits a track file name into stem and suffix ("_mix.wav", "_app.wav", "_mic.wav", tested in
// that order after one trailing ".sealed" is dropped); exact and case-sensitive.
namespace RecordingFileSuffix {
struct Split {
    std::string stem;
    std::string suffix;
    friend bool operator==(const Split&, const Split&) = default;
};
std::optional<Split> stripSuffix(std::string_view name);
}  // namespace RecordingFileSuffix
