// Rebuilding recordings the application left unfinished when it ended mid-recording: the session
// folder still holds the raw app staging file, the microphone WAV (its header perhaps never
// finalised) and the facts file, but no mix.
#include "Capture/DualSourceRecorder.h"

#include "Audio/AudioFile.h"
#include "Audio/AudioMixer.h"
#include "Capture/CaptureFiles.h"
#include "Capture/CaptureLog.h"
#include "Capture/CaptureSessionLease.h"
#include "Capture/CaptureSessionManifest.h"
#include "Capture/FileAge.h"
#include "Capture/WavHeaderRepair.h"

#include <QUuid>

#include <algorithm>
#include <cstring>
#include <set>

namespace {

using Source = CaptureEvidence::Source;

bool endsWith(const std::string& text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string withoutSealed(const std::string& name)
{
    return endsWith(name, ".sealed") ? name.substr(0, name.size() - 7) : name;
}

std::vector<std::string> sessionEntryNames(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    if (error) return {};
    return names;
}

std::optional<std::filesystem::path> rawAppFile(const std::optional<CaptureSessionManifest>& manifest,
                                                const std::string& stem, const std::filesystem::path& folder)
{
    if (manifest) return manifest->rawAppURL(folder, stem);
    const std::filesystem::path candidate = folder / (stem + DualSourceRecorder::rawAppSuffix);
    if (CaptureSessionManifest::rawFileName(candidate, folder)) return candidate;
    return std::nullopt;
}

// A temporary mix beside the real one, removed on every way out.
class TemporaryMix {
public:
    explicit TemporaryMix(const std::filesystem::path& folder)
        : m_path(folder / (".recovered-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString() +
                           DualSourceRecorder::mixSuffix))
    {
    }
    ~TemporaryMix()
    {
        std::error_code ignored;
        std::filesystem::remove(m_path, ignored);
    }
    TemporaryMix(const TemporaryMix&) = delete;
    TemporaryMix& operator=(const TemporaryMix&) = delete;
    const std::filesystem::path& path() const noexcept { return m_path; }

private:
    std::filesystem::path m_path;
};

std::expected<void, RecorderError> saveMixSources(std::optional<CaptureSessionManifest>& manifest,
                                                  const std::filesystem::path& folder,
                                                  CaptureEvidence::SourceSet sources)
{
    if (!manifest) return {};
    manifest->mixSources = std::move(sources);
    if (auto saved = manifest->save(folder); !saved) return std::unexpected(RecorderError::filesError(saved.error()));
    return {};
}

}  // namespace

std::vector<std::string> DualSourceRecorder::crashedRecordingStems(const std::vector<std::string>& names)
{
    std::set<std::string> completed;
    for (const auto& name : names) {
        if (endsWith(name, appSuffix)) completed.insert(name.substr(0, name.size() - std::strlen(appSuffix)));
    }
    std::vector<std::string> stems;
    for (const auto& name : names) {
        const std::string bare = withoutSealed(name);
        if (!endsWith(bare, rawAppSuffix)) continue;
        const std::string stem = bare.substr(0, bare.size() - std::strlen(rawAppSuffix));
        if (completed.contains(stem) || std::find(stems.begin(), stems.end(), stem) != stems.end()) continue;
        stems.push_back(stem);
    }
    return stems;
}

int DualSourceRecorder::recoverCrashedRecordings(const std::filesystem::path& directory, std::chrono::seconds minAge)
{
    return recoverCrashedRecordings(directory, minAge, std::chrono::system_clock::now());
}

int DualSourceRecorder::recoverCrashedRecordings(const std::filesystem::path& directory, std::chrono::seconds minAge,
                                                 std::chrono::system_clock::time_point now)
{
    const auto cutoff = now - minAge;
    // The leases keep every visited folder ours until the whole pass is over.
    const auto folders = CaptureSessionLease::availableDirectories(directory);
    int recovered = 0;
    for (const auto& available : folders) {
        const std::filesystem::path& folder = available.directory;
        const std::vector<std::string> names = sessionEntryNames(folder);
        const auto manifest = CaptureSessionManifest::load(folder);

        std::set<std::string> stems;  // ascending text order
        for (const auto& name : names) {
            const std::string bare = withoutSealed(name);
            for (const char* suffix : {appSuffix, micSuffix}) {
                if (endsWith(bare, suffix)) stems.insert(bare.substr(0, bare.size() - std::strlen(suffix)));
            }
        }
        for (const auto& stem : crashedRecordingStems(names)) stems.insert(stem);
        if (manifest && manifest->recordingStem) stems.insert(*manifest->recordingStem);

        for (const auto& stem : stems) {
            const auto raw = rawAppFile(manifest, stem, folder);
            const std::filesystem::path appWav = folder / (stem + appSuffix);
            const std::filesystem::path micWav = folder / (stem + micSuffix);
            const bool appReadable = isReadableAudioFile(appWav);
            const bool micReadable = isReadableAudioFile(micWav);
            if (!appReadable && !micReadable && !raw) continue;  // nothing to recover from

            if (isReadableAudioFile(folder / (stem + mixSuffix))) {
                const auto mixSources = manifest ? manifest->mixSources : std::nullopt;
                if (mixSources && mixSources->contains(Source::app)) continue;  // the mix is complete
                if (!raw && !appReadable) continue;                             // nothing could improve it
                // The existing mix holds the only copy of the microphone audio.
                if (!micReadable && mixSources && *mixSources == CaptureEvidence::SourceSet{Source::mic}) continue;
            }

            const std::filesystem::path newest = raw ? *raw : (appReadable ? appWav : micWav);
            if (const auto modified = fileModificationTime(newest); modified && *modified > cutoff) continue;

            if (recoverCrashedRecording(stem, folder)) {
                qCInfo(dualSourceRecorderLog, "Recovered crashed recording");
                ++recovered;
            } else {
                qCWarning(dualSourceRecorderLog, "Could not recover crashed recording");
            }
        }
    }
    return recovered;
}

std::expected<std::filesystem::path, RecorderError> DualSourceRecorder::recoverCrashedRecording(
    const std::string& stem, const std::filesystem::path& directory)
{
    auto manifest = CaptureSessionManifest::load(directory);
    const auto raw = rawAppFile(manifest, stem, directory);
    const std::filesystem::path appWav = directory / (stem + appSuffix);
    const std::filesystem::path micWav = directory / (stem + micSuffix);
    const std::filesystem::path mixWav = directory / (stem + mixSuffix);

    std::error_code ignored;
    const bool micExisted = std::filesystem::exists(micWav, ignored);
    if (micExisted) (void)WavHeaderRepair::repairIfNeeded(micWav);
    const std::optional<std::filesystem::path> micTrack =
        isReadableAudioFile(micWav) ? std::optional<std::filesystem::path>(micWav) : std::nullopt;

    if (isReadableAudioFile(appWav)) {
        const TemporaryMix temporary(directory);
        if (micTrack) {
            const double delay = manifest && manifest->micDelaySeconds ? *manifest->micDelaySeconds : 0.0;
            if (auto mixed = AudioMixer::mix(appWav, *micTrack, temporary.path(), delay, 16000); !mixed)
                return std::unexpected(RecorderError::audioError(mixed.error()));
        } else if (auto copied = capturefiles::copyFile(appWav, temporary.path()); !copied) {
            return std::unexpected(RecorderError::filesError(copied.error()));
        }
        if (!isReadableAudioFile(temporary.path())) return std::unexpected(RecorderError::noAudioData());
        if (auto moved = capturefiles::moveIntoPlace(temporary.path(), mixWav); !moved)
            return std::unexpected(RecorderError::filesError(moved.error()));
        CaptureEvidence::SourceSet sources{Source::app};
        if (micTrack) sources.insert(Source::mic);
        if (auto saved = saveMixSources(manifest, directory, sources); !saved) return std::unexpected(saved.error());
        return mixWav;
    }

    if (!raw) {
        if (!micTrack) return std::unexpected(RecorderError::noAudioData());
        const TemporaryMix temporary(directory);
        if (auto copied = capturefiles::copyFile(*micTrack, temporary.path()); !copied)
            return std::unexpected(RecorderError::filesError(copied.error()));
        if (auto moved = capturefiles::moveIntoPlace(temporary.path(), mixWav); !moved)
            return std::unexpected(RecorderError::filesError(moved.error()));
        if (auto saved = saveMixSources(manifest, directory, {Source::mic}); !saved) return std::unexpected(saved.error());
        return mixWav;
    }

    if (!std::filesystem::exists(*raw, ignored) && !micTrack) return std::unexpected(RecorderError::noAudioData());
    audiotap::AudioCaptureResult capture;
    capture.appAudioFileURL = *raw;
    capture.micAudioFileURL = micTrack;
    capture.actualSampleRate = manifest ? manifest->appSampleRate : 16000;
    capture.actualChannels = manifest ? manifest->appChannels : 1;
    capture.micDelay = manifest && manifest->micDelaySeconds ? *manifest->micDelaySeconds : 0.0;
    capture.micDelayWasMeasured = manifest && manifest->micDelaySeconds.has_value();
    capture.micWasRequested = manifest ? manifest->expected.contains(Source::mic) : micExisted;

    CaptureFormat format;
    format.channels = manifest ? static_cast<int>(std::clamp<std::int64_t>(manifest->appChannels, INT32_MIN, INT32_MAX)) : 1;
    format.sampleRate = manifest ? static_cast<int>(std::clamp<std::int64_t>(manifest->appSampleRate, INT32_MIN, INT32_MAX)) : 16000;
    format.targetRate = 16000;
    auto built = buildRecording(capture, directory, stem, captureDistantPast, format);
    if (!built) return std::unexpected(built.error());
    return built->mixPath;
}
