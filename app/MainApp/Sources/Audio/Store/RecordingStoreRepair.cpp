// Checks, repairs, removal of superseded files and decrypted export of stored recordings.
#include "Audio/Store/RecordingStore.h"

#include "Audio/AudioFile.h"
#include "Audio/AudioMixer.h"
#include "Audio/Store/StoreFiles.h"
#include "Capture/DualSourceRecorder.h"
#include "Support/AppPaths.h"

#include <QUuid>

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace fs = std::filesystem;

namespace {

// A uniquely named work folder in the private scratch folder, removed with all it holds.
class WorkFolder {
public:
    static std::expected<WorkFolder, RecordingStoreError> create(const std::string& prefix)
    {
        const fs::path base = AppPaths::current().scratchDir;
        if (auto ensured = storefiles::ensureOwnerOnlyFolder(base); !ensured) {
            return std::unexpected(ensured.error());
        }
        const fs::path path =
            base / (prefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString());
        if (auto ensured = storefiles::ensureOwnerOnlyFolder(path); !ensured) {
            return std::unexpected(ensured.error());
        }
        return WorkFolder(path);
    }
    WorkFolder(WorkFolder&& other) noexcept : m_path(std::exchange(other.m_path, {})) {}
    WorkFolder& operator=(WorkFolder&&) = delete;
    ~WorkFolder()
    {
        if (!m_path.empty()) {
            std::error_code ignored;
            fs::remove_all(m_path, ignored);
        }
    }
    const fs::path& path() const noexcept { return m_path; }

private:
    explicit WorkFolder(fs::path path) : m_path(std::move(path)) {}
    fs::path m_path;
};

bool isDamage(const RecordingStoreError& error)
{
    if (error.kind != RecordingStoreError::Kind::sealed || !error.sealed) {
        return false;
    }
    switch (error.sealed->kind) {
    case SealedArtifactError::Kind::truncated:
    case SealedArtifactError::Kind::chunkOutOfRange:
    case SealedArtifactError::Kind::malformed:
        return true;
    default:
        return false;
    }
}

}  // namespace

std::string RecordingStore::repairStem()
{
    std::string text = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString();
    std::erase(text, '-');
    return text.substr(0, 16);
}

RecordingStore::WAVCheck RecordingStore::checkWAV(const fs::path& url) const
{
    const auto failed = [](const RecordingStoreError& error) {
        // A missing file is as unusable as a damaged one.
        return isDamage(error) || error.isMissingFile() ? WAVCheck::invalid : WAVCheck::unverifiable;
    };
    if (!looksSealed(url)) {
        return isReadableAudioFile(url) ? WAVCheck::valid : WAVCheck::invalid;
    }
    // A sealed track is checked where it lies: every chunk is decrypted and authenticated, as a
    // scratch copy would be, but an hour of plaintext is never written out to be read back once.
    {
        auto opened = RecordingReader::open(url, currentKey());
        if (!opened) {
            return failed(opened.error());
        }
        RecordingReader& reader = **opened;
        if (auto authentic = reader.authenticate(); !authentic) {
            return failed(authentic.error());
        }
        std::optional<RecordingStoreError> readFailure;
        const auto verdict = sndfileReadableVerdict(
            reader.plaintextSize(),
            [&](std::uint64_t offset, std::size_t count) -> std::optional<std::vector<std::uint8_t>> {
                auto bytes = reader.read(offset, count);
                if (!bytes) {
                    readFailure = bytes.error();
                    return std::nullopt;
                }
                return std::move(*bytes);
            });
        if (readFailure) {
            return failed(*readFailure);
        }
        if (verdict) {
            return *verdict ? WAVCheck::valid : WAVCheck::invalid;
        }
    }
    // What libsndfile does not know (an imported M4A stored as a mix) the FFmpeg libraries read
    // from a file.
    const auto checked = withReadableCopy(url, [](const fs::path& plaintext) -> std::expected<bool, RecordingStoreError> {
        return AudioMixer::isReadableWithMediaLibraries(plaintext);
    });
    return checked ? (*checked ? WAVCheck::valid : WAVCheck::invalid) : failed(checked.error());
}

std::expected<void, RecordingStoreError> RecordingStore::copyReadable(const fs::path& stored, const fs::path& to) const
{
    return withReadableCopy(stored, [&](const fs::path& plaintext) { return storefiles::copyInto(plaintext, to); });
}

std::expected<RecordingStore::Ingested, RecordingStoreError> RecordingStore::repairAppRaw(
    const fs::path& raw, const std::optional<fs::path>& mic, double micDelay, bool expectedMic, bool replaceMix) const
{
    auto work = WorkFolder::create("tallyhollow-raw-repair-");
    if (!work) {
        return std::unexpected(work.error());
    }
    const fs::path rawCopy = work->path() / "repair_app16k_raw.tmp";
    if (auto copied = copyReadable(raw, rawCopy); !copied) {
        return std::unexpected(copied.error());
    }
    std::optional<fs::path> micCopy;
    if (mic) {
        micCopy = work->path() / "repair_mic.wav";
        if (auto copied = copyReadable(*mic, *micCopy); !copied) {
            return std::unexpected(copied.error());
        }
    }
    const audiotap::AudioCaptureResult capture(rawCopy, micCopy, 16000, 1, micDelay, true, expectedMic, {}, {},
                                               std::nullopt, std::nullopt);
    auto built = DualSourceRecorder::buildRecording(capture, work->path(), "repair", captureDistantPast,
                                                    CaptureFormat{1, 16000, 16000});
    if (!built) {
        return std::unexpected(RecordingStoreError::of(built.error()));
    }
    if (!built->appPath) {
        return std::unexpected(RecordingStoreError::simple(RecordingStoreError::Kind::noAudioData));
    }
    std::vector<Incoming> files{{ArtifactKind::app, *built->appPath, false}};
    if (replaceMix) {
        files.push_back({ArtifactKind::mix, built->mixPath, false});
    }
    Ingested answer = ingest(files, repairStem());
    if (!answer.relPath(ArtifactKind::app) || (replaceMix && !answer.relPath(ArtifactKind::mix))) {
        return std::unexpected(RecordingStoreError::simple(RecordingStoreError::Kind::unknownWrite));
    }
    return answer;
}

std::expected<RecordingStore::Ingested, RecordingStoreError> RecordingStore::repairAppWAV(
    const fs::path& app, const std::optional<fs::path>& mic, double micDelay, bool replaceMix) const
{
    auto work = WorkFolder::create("tallyhollow-wav-repair-");
    if (!work) {
        return std::unexpected(work.error());
    }
    const fs::path appCopy = work->path() / "repair_app.wav";
    if (auto copied = copyReadable(app, appCopy); !copied) {
        return std::unexpected(copied.error());
    }
    if (!isValidWAV(appCopy)) {
        return std::unexpected(RecordingStoreError::simple(RecordingStoreError::Kind::noAudioData));
    }
    std::vector<Incoming> files{{ArtifactKind::app, appCopy, false}};
    if (replaceMix) {
        const fs::path mixCopy = work->path() / "repair_mix.wav";
        if (!mic) {
            if (auto copied = storefiles::copyInto(appCopy, mixCopy); !copied) {
                return std::unexpected(copied.error());
            }
        } else {
            const fs::path micCopy = work->path() / "repair_mic.wav";
            if (auto copied = copyReadable(*mic, micCopy); !copied) {
                return std::unexpected(copied.error());
            }
            if (!isValidWAV(micCopy)) {
                return std::unexpected(RecordingStoreError::simple(RecordingStoreError::Kind::noAudioData));
            }
            if (auto mixed = AudioMixer::mix(appCopy, micCopy, mixCopy, micDelay, 16000); !mixed) {
                return std::unexpected(RecordingStoreError::of(mixed.error()));
            }
        }
        if (!isValidWAV(mixCopy)) {
            return std::unexpected(RecordingStoreError::simple(RecordingStoreError::Kind::noAudioData));
        }
        files.push_back({ArtifactKind::mix, mixCopy, false});
    }
    Ingested answer = ingest(files, repairStem());
    if (!answer.relPath(ArtifactKind::app) || (replaceMix && !answer.relPath(ArtifactKind::mix))) {
        return std::unexpected(RecordingStoreError::simple(RecordingStoreError::Kind::unknownWrite));
    }
    return answer;
}

std::expected<bool, RecordingStoreError> RecordingStore::removeObsolete(const fs::path& url)
{
    auto removed = AudioFileUse::ifUnused(url, [&]() -> std::expected<bool, RecordingStoreError> {
        if (::unlink(url.c_str()) != 0) {
            return std::unexpected(RecordingStoreError::fileError("remove", errno, url));
        }
        return true;
    });
    if (!removed) {
        return std::unexpected(removed.error());
    }
    return removed->has_value();
}

std::expected<void, RecordingStoreError> RecordingStore::exportDecryptedCopy(const fs::path& source,
                                                                             const fs::path& destination) const
{
    std::error_code created;
    fs::create_directories(destination.parent_path(), created);
    if (created) {
        return std::unexpected(RecordingStoreError::fileError("createFolder", created.value(), destination.parent_path()));
    }
    auto reader = RecordingReader::open(source, currentKey());
    if (!reader) {
        return std::unexpected(reader.error());
    }
    const fs::path staging = storefiles::partialPath(destination);
    auto result = stream(**reader, staging);
    if (result) {
        result = install(staging, destination);
    }
    if (!result) {
        discard(staging);
    }
    (*reader)->close();
    return result;
}
