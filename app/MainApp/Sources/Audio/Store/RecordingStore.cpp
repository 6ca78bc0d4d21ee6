#include "Audio/Store/RecordingStore.h"

#include "Support/DiskSpace.h"

#include "Audio/Store/StoreFiles.h"
#include "Support/FileDescriptor.h"
#include "Support/FileSystem.h"
#include "Support/Logging.h"
#include "Vault/SealedArtifactFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ostream>
#include <set>

TALLYHOLLOW_LOG(recordingStoreLog, "RecordingStore")

namespace fs = std::filesystem;

namespace {

QString text(std::string_view value)
{
    return QString::fromUtf8(value.data(), qsizetype(value.size()));
}

QString privateName()
{
    return text(logging::redacted);
}

}  // namespace

RecordingStore::RecordingStore(fs::path outputDir, std::shared_ptr<const VaultKeyProvider> keyProvider)
    : m_outputDir(std::move(outputDir))
    , m_keyProvider(std::move(keyProvider))
{
}

std::optional<VaultRootKey> RecordingStore::currentKey() const
{
    return m_keyProvider ? m_keyProvider->currentKey() : std::nullopt;
}

std::optional<std::string> RecordingStore::suffix(ArtifactKind kind)
{
    switch (kind) {
    case ArtifactKind::mix:
        return "_mix.wav";
    case ArtifactKind::app:
        return "_app.wav";
    case ArtifactKind::appRaw:
        return "_app16k_raw.tmp";
    case ArtifactKind::mic:
        return "_mic.wav";
    case ArtifactKind::mix16k:
        return "_16k.wav";
    case ArtifactKind::app16k:
        return "_app_16k.wav";
    case ArtifactKind::mic16k:
        return "_mic_16k.wav";
    case ArtifactKind::transcript:
    case ArtifactKind::protocolMD:
    case ArtifactKind::sidecar:
    case ArtifactKind::aux:
        return std::nullopt;
    }
    return std::nullopt;
}

std::string RecordingStore::relativePath(const fs::path& url) const
{
    const std::string base = storefiles::standardised(m_outputDir).string();
    const std::string path = storefiles::standardised(url).string();
    const std::string prefix = base == "/" ? base : base + "/";
    if (path.size() > prefix.size() && path.starts_with(prefix)) {
        return path.substr(prefix.size());
    }
    return url.filename().string();
}

std::expected<std::optional<SealedArtifactHeader>, RecordingStoreError> RecordingStore::storedHeader(const fs::path& url)
{
    FileDescriptor fd(::open(url.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        return std::unexpected(RecordingStoreError::fileError("open", errno, url));
    }
    std::array<std::uint8_t, SealedArtifactHeader::encodedSize> bytes{};
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(RecordingStoreError::fileError("read", errno, url));
        }
        if (n == 0) break;
        got += std::size_t(n);
    }
    const std::span<const std::uint8_t> head(bytes.data(), got);
    if (!SealedArtifactHeader::hasMagic(head)) {
        return std::nullopt;
    }
    auto header = SealedArtifactHeader::decode(head);
    if (!header) {
        return std::unexpected(RecordingStoreError::of(header.error()));
    }
    return std::optional(*header);
}

bool RecordingStore::looksSealed(const fs::path& url)
{
    FileDescriptor fd(::open(url.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        return false;
    }
    std::array<std::uint8_t, SealedArtifactHeader::encodedSize> bytes{};
    const ssize_t n = ::read(fd.get(), bytes.data(), bytes.size());
    return n >= 8 && SealedArtifactHeader::hasMagic(std::span(bytes.data(), std::size_t(n)));
}

RecordingStore::Ingested RecordingStore::ingest(const std::vector<Incoming>& incoming, const std::string& stem,
                                                const Landed& landed) const
{
    Ingested answer;
    if (incoming.empty()) {
        return answer;
    }
    const fs::path recordings = recordingsDir();
    (void)ensurePrivateFolder(recordings);  // a failure shows as each file's failure below
    const std::optional<VaultRootKey> key = currentKey();  // one snapshot for every file

    std::set<fs::path> seen;
    for (const Incoming& file : incoming) {
        if (!seen.insert(storefiles::standardised(file.source)).second) {
            qCCritical(recordingStoreLog).noquote()
                << logging::Line("ingest_duplicate_source").field("kind", toString(file.kind)).text();
            continue;
        }
        if (auto placed = land(file, stem, recordings, key)) {
            if (landed) {
                landed(*placed);
            }
            answer.files.push_back(std::move(*placed));
        }
    }
    return answer;
}

std::optional<RecordingStore::Ingested::File> RecordingStore::land(const Incoming& incoming, const std::string& stem,
                                                                    const fs::path& recordings,
                                                                    const std::optional<VaultRootKey>& key) const
{
    const auto kindSuffix = suffix(incoming.kind);
    if (!kindSuffix) {
        qCCritical(recordingStoreLog).noquote()
            << QStringLiteral("Refused to ingest a non-audio kind: %1").arg(text(toString(incoming.kind)));
        return std::nullopt;
    }
    if (storefiles::standardised(incoming.source.parent_path()) == storefiles::standardised(recordings)) {
        qCInfo(recordingStoreLog).noquote() << QStringLiteral("Audio already in store, kept: %1").arg(privateName());
        auto header = storedHeader(incoming.source);
        return Ingested::File{incoming.kind, relativePath(incoming.source),
                              header ? *header : std::optional<SealedArtifactHeader>()};
    }
    const std::string name = stem + *kindSuffix + (key ? ".sealed" : "");
    const fs::path destination = recordings / name;
    // No removal first: the placement installs over an earlier file only once the new one is
    // complete, so a failed landing keeps what was stored before.
    auto placed = move(incoming.source, destination, key, incoming.keepSource);
    if (!placed) {
        qCCritical(recordingStoreLog).noquote()
            << QStringLiteral("Failed to ingest %1: %2").arg(text(name), text(placed.error().userMessage()));
        return std::nullopt;
    }
    qCInfo(recordingStoreLog).noquote() << QStringLiteral("Audio ingested: %1").arg(text(name));
    return Ingested::File{incoming.kind, relativePath(destination), *placed};
}

std::expected<std::optional<SealedArtifactHeader>, RecordingStoreError> RecordingStore::move(
    const fs::path& source, const fs::path& destination, const std::optional<VaultRootKey>& key, bool keepSource) const
{
    const auto place = [&]() {
        return keepSource ? storefiles::copyInto(source, destination) : storefiles::moveInto(source, destination);
    };
    if (!key) {
        if (auto placed = place(); !placed) {
            return std::unexpected(placed.error());
        }
        return std::nullopt;
    }
    auto existing = storedHeader(source);
    if (!existing) {
        return std::unexpected(existing.error());
    }
    if (*existing) {  // already sealed: placed unchanged, never sealed twice
        if (auto placed = place(); !placed) {
            return std::unexpected(placed.error());
        }
        return *existing;
    }
    auto sealed = SealedRecordingWriter::seal(source, destination, *key, SealedArtifactHeader::recordingChunkSize);
    if (!sealed) {
        return std::unexpected(RecordingStoreError::of(sealed.error()));
    }
    (void)storefiles::syncFolder(destination.parent_path());
    if (!keepSource && ::unlink(source.c_str()) != 0) {
        const auto error = RecordingStoreError::fileError("remove", errno, source);
        qCCritical(recordingStoreLog).noquote()
            << QStringLiteral("Sealed audio landed but its plaintext source remains: %1").arg(text(error.userMessage()));
    }
    return std::optional(*sealed);
}

RecordingStore::ReadableCopy::~ReadableCopy()
{
    if (m_scratch) {
        RecordingStore::discard(m_path);
    }
}

std::expected<RecordingStore::ReadableCopy, RecordingStoreError> RecordingStore::readableCopy(const fs::path& url) const
{
    if (!looksSealed(url)) {
        return ReadableCopy(url, false);
    }
    auto reader = RecordingReader::open(url, currentKey());
    if (!reader) {
        return std::unexpected(reader.error());
    }
    auto copy = materialise(**reader);
    (*reader)->close();
    if (!copy) {
        return std::unexpected(copy.error());
    }
    return ReadableCopy(*copy, true);
}

RecordingStore::ImportResult RecordingStore::importFile(const Incoming& incoming, const std::string& stem) const
{
    const auto failed = [&](const RecordingStoreError& error) {
        return ImportResult{incoming.kind, std::nullopt, error.userMessage()};
    };
    const auto kindSuffix = suffix(incoming.kind);
    if (!kindSuffix) {
        return failed(RecordingStoreError::simple(RecordingStoreError::Kind::invalidFileName));
    }
    const std::optional<VaultRootKey> key = currentKey();
    const std::string name = stem + *kindSuffix + (key ? ".sealed" : "");
    const fs::path recordings = recordingsDir();
    const fs::path destination = recordings / name;
    if (auto created = ensurePrivateFolder(recordings); !created) {
        return failed(RecordingStoreError::fileError("createFolder", created.error().systemError, recordings));
    }
    std::error_code exists;
    if (!fs::exists(destination, exists)) {
        const fs::path staging = storefiles::partialPath(destination);
        const auto write = [&]() -> std::expected<void, RecordingStoreError> {
            auto header = storedHeader(incoming.source);
            if (!header) {
                return std::unexpected(header.error());
            }
            if (*header || !key) {
                return storefiles::copyInto(incoming.source, destination);
            }
            // The writer stages through destination + ".partial" and renames when complete.
            auto sealed = SealedRecordingWriter::seal(incoming.source, destination, *key,
                                                      SealedArtifactHeader::recordingChunkSize);
            if (!sealed) {
                return std::unexpected(RecordingStoreError::of(sealed.error()));
            }
            return storefiles::syncFolder(recordings);
        };
        const auto written = write();
        std::error_code ignored;
        fs::remove(staging, ignored);
        if (!written && written.error().kind == RecordingStoreError::Kind::file
            && RecordingStoreError::isNoSpace(written.error().systemError)) {
            std::error_code unknown;
            const auto size = fs::file_size(incoming.source, unknown);
            const std::int64_t needs = unknown ? 0
                : key ? std::int64_t(SealedArtifactHeader::fresh(size, SealedArtifactHeader::recordingChunkSize).sealedByteCount())
                      : std::int64_t(size);
            const VolumeCapacities capacities = DiskSpace::readVolume(recordings);
            const auto error = RecordingStoreError::noRoomToSave(
                needs, DiskSpace::effectiveAvailable(capacities.important, capacities.plain).value_or(0), recordings);
            ImportResult result = failed(error);
            result.needsSpace = needs;
            return result;
        }
        if (!written) {
            return failed(written.error());
        }
    }
    auto header = storedHeader(destination);
    if (!header) {
        return failed(header.error());
    }
    return ImportResult{incoming.kind, Ingested::File{incoming.kind, "recordings/" + name, *header}, std::nullopt};
}

std::string_view toString(RecordingStore::WAVCheck check)
{
    switch (check) {
    case RecordingStore::WAVCheck::valid:
        return "valid";
    case RecordingStore::WAVCheck::invalid:
        return "invalid";
    case RecordingStore::WAVCheck::unverifiable:
        return "unverifiable";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, RecordingStore::WAVCheck check)
{
    return os << toString(check);
}

namespace RecordingFileSuffix {

std::optional<Split> stripSuffix(std::string_view name)
{
    constexpr std::string_view sealed = ".sealed";
    if (name.ends_with(sealed)) {
        name.remove_suffix(sealed.size());
    }
    for (const std::string_view suffix : {"_mix.wav", "_app.wav", "_mic.wav"}) {
        if (name.ends_with(suffix)) {
            return Split{std::string(name.substr(0, name.size() - suffix.size())), std::string(suffix)};
        }
    }
    return std::nullopt;
}

}  // namespace RecordingFileSuffix
