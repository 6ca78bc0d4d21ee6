#pragma once

// Stand-ins around the live speaker matcher: saved voices held in memory and a pinned-model
// runtime that installs a package folder already on disk.
#include "LiveCaptions/LiveSpeakerMatcher.h"
#include "Naming/Voices/SpeakerMatcher.h"

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace livecaptionstest {

inline ModelManifest::Artifact artifact(const std::string& sourcePath)
{
    ModelManifest::Artifact entry;
    entry.sourcePath = sourcePath;
    return entry;
}

class MemoryVoices final : public SpeakerProfileStore {
public:
    bool isPersistent() const override { return true; }
    std::expected<std::vector<StoredSpeaker>, DatabaseError> loadSpeakerProfiles() override { return speakers; }
    std::expected<void, DatabaseError> replaceSpeakerProfiles(const std::vector<StoredSpeaker>& list,
                                                              const SpeakerProfileWriteContext&) override
    {
        speakers = list;
        return {};
    }
    std::expected<void, DatabaseError> mutateSpeakerProfiles(const SpeakerProfileWriteContext&, const Change& change) override
    {
        change(speakers);
        return {};
    }
    std::vector<StoredSpeaker> speakers;
};

// Installs a package folder after a moment on the event loop, as a real install would.
class PackageRuntime final : public PinnedModelRuntime {
public:
    QCoro::Task<std::expected<PinnedInstall, PinnedModelStoreError>> install(std::string stableID, ProgressHandler) override
    {
        ++installs;
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        if (stableID != LiveSpeakerMatcher::pinnedModelID) co_return std::unexpected(PinnedModelStoreError::modelUnavailable(stableID));
        PinnedInstall installed;
        installed.model.stableID = stableID;
        for (const auto& path : artifacts) installed.model.artifacts.push_back(artifact(path));
        installed.folder = folder;
        co_return installed;
    }
    std::filesystem::path folder;
    std::vector<std::string> artifacts;
    int installs = 0;
};

}  // namespace livecaptionstest
