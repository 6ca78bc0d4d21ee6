#include "Audio/Store/StagingCleanup.h"

#include "Audio/AudioFile.h"
#include "Audio/Store/PairedRecordingResolver.h"
#include "Capture/CaptureSessionLease.h"
#include "Capture/CaptureSessionManifest.h"
#include "Support/Logging.h"

#include <optional>
#include <vector>

TALLYHOLLOW_LOG(stagingCleanupLog, "StagingCleanup")

namespace fs = std::filesystem;

namespace StagingCleanup {

namespace {

constexpr const char* rawSuffix = "_app16k_raw.tmp";

bool fileExists(const fs::path& path)
{
    std::error_code error;
    return fs::exists(path, error);
}

std::optional<std::string> leftoverReason(const PairedRecordingResolver::Group& group,
                                          const std::set<std::string>& processedPaths)
{
    if (group.mix) {
        const std::string path = group.mix->lexically_normal().string();
        if (processedPaths.contains(path) || processedPaths.contains("file://" + path)) {
            return "already_processed";
        }
        std::error_code error;
        const auto size = fs::file_size(*group.mix, error);
        if (!error && size < 45) {
            return "header_only";  // a WAV header and nothing more
        }
        return std::nullopt;
    }
    for (const auto& track : {group.app, group.mic}) {
        if (track && isReadableAudioFile(*track)) {
            return std::nullopt;  // the set still holds usable audio
        }
    }
    if (fileExists(group.directory / (group.stem + rawSuffix))) {
        return std::nullopt;
    }
    return "no_mix";
}

}  // namespace

int removeLeftovers(const fs::path& captureDir, const std::set<std::string>& processedPaths, fs::file_time_type olderThan,
                    const Remove& remove)
{
    // Leases are kept to the end, so no recording can claim a folder mid-sweep.
    const auto folders = CaptureSessionLease::availableDirectories(captureDir);
    int removed = 0;
    for (const auto& available : folders) {
        const fs::path& folder = available.directory;
        if (const auto manifest = CaptureSessionManifest::load(folder); manifest && manifest->rawAppFileName) {
            const std::string& name = *manifest->rawAppFileName;
            if (name.find('/') == std::string::npos &&
                CaptureSessionManifest::rawFileName(folder / name, folder) == name) {
                continue;  // the raw capture still waits to be built
            }
        }
        std::vector<fs::path> entries;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error)) entries.push_back(entry.path());

        for (const auto& group : PairedRecordingResolver::resolve(entries).groups) {
            if (fileExists(group.directory / (group.stem + rawSuffix))) {
                continue;
            }
            std::vector<fs::path> files;
            for (const auto& track : {group.mix, group.app, group.mic}) {
                if (track) files.push_back(*track);
            }
            const bool allOld = std::all_of(files.begin(), files.end(), [&](const fs::path& file) {
                std::error_code timeError;
                const auto modified = fs::last_write_time(file, timeError);
                return !timeError && modified < olderThan;
            });
            if (!allOld) {
                continue;
            }
            const auto reason = leftoverReason(group, processedPaths);
            if (!reason) {
                continue;
            }
            int removedHere = 0;
            for (const auto& file : files) {
                if (remove(file)) ++removedHere;
            }
            removed += removedHere;
            if (removedHere > 0) {
                qCInfo(stagingCleanupLog, "staging_leftover_removed reason=%s", reason->c_str());
            }
        }
    }
    return removed;
}

}  // namespace StagingCleanup
