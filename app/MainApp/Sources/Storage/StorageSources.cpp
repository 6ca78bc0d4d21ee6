#include "Storage/StorageSources.h"

#include "Inference/PinnedModelStore.h"
#include "Inference/PublicModelDefaults.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/People/SpeakerProfiles.h"
#include "Storage/DirectorySize.h"

#include <fstream>
#include <map>
#include <sstream>


namespace StorageSources {

namespace {

std::optional<std::string> readText(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

bool installConfirmed(const ModelManifest::Document& manifest, const ModelManifest::Model& model,
                      const std::filesystem::path& folder)
{
    const auto text = readText(folder / PinnedModelStore::markerName);
    const auto marker = text ? PinnedModelStore::Marker::decode(*text) : std::nullopt;
    if (!marker || marker->stableID != model.stableID || marker->modelReleaseID != model.modelReleaseID
        || marker->catalogID != manifest.catalogID || marker->revision != model.revision
        || marker->artifactCount != static_cast<std::int64_t>(model.artifacts.size())) {
        return false;
    }
    for (const ModelManifest::Artifact& artifact : model.artifacts) {
        std::error_code error;
        const auto size = std::filesystem::file_size(folder / artifact.installPath, error);
        if (error || static_cast<std::int64_t>(size) != artifact.bytes) {
            return false;
        }
    }
    return true;
}

std::int64_t allocatedBytes(const std::vector<std::filesystem::path>& files)
{
    return DirectorySize::bytes(files);
}

std::int64_t folderAllocatedBytes(const std::filesystem::path& folder)
{
    return DirectorySize::bytes(folder).value_or(0);
}

std::int64_t installedModelBytes(const ModelManifest::Document& manifest, const std::filesystem::path& pinnedRoot,
                                 const std::filesystem::path& localModelsDir)
{
    std::int64_t total = 0;
    for (const ModelManifest::Model& model : manifest.models) {
        if (!installConfirmed(manifest, model, pinnedRoot / model.modelReleaseID)) {
            continue;
        }
        for (const ModelManifest::Artifact& artifact : model.artifacts) {
            total += artifact.bytes;  // as declared: the check is by marker and length only
        }
    }
    // The speech defaults from public releases: the sizes the host listed, by marker and presence.
    const PublicModelInstaller publicModels(pinnedRoot, manifest.catalogID);
    for (const auto& entry : PublicModelDefaults::all()) {
        if (const auto model = publicModels.installed(entry)) {
            for (const ModelManifest::Artifact& artifact : model->artifacts) {
                total += artifact.bytes;
            }
        }
    }
    return total + folderAllocatedBytes(localModelsDir);
}

std::vector<StorageDetailRow> recordingRows(MeetingsDatabase& db, const std::filesystem::path& storeDir, const DayText& day)
{
    const auto meetings = db.meetingsWithAudio();
    if (!meetings) {
        return {};
    }
    std::map<std::string, std::string> workspaceNames;
    if (const auto workspaces = db.workspaces()) {
        for (const WorkspaceRecord& workspace : *workspaces) {
            workspaceNames[workspace.id.rawValue] = workspace.name;
        }
    }
    std::vector<StorageDetailRow> rows;
    for (const auto& [meeting, artifacts] : *meetings) {
        std::vector<std::filesystem::path> local;
        for (const auto& artifact : artifacts) {
            if (!artifact.destinationID) {
                local.push_back(storeDir / artifact.relPath);
            }
        }
        const std::int64_t bytes = allocatedBytes(local);
        if (bytes < 1) {
            continue;  // moved away or missing: nothing here to delete
        }
        const auto workspace = workspaceNames.find(meeting.workspaceID);
        const bool writing = !meeting.completedAt;
        rows.push_back(StorageDetailRow {
            .id = meeting.id,
            .name = meeting.title,
            .context = workspace == workspaceNames.end() ? std::string() : workspace->second,
            .detail = day ? day(meeting.startedAt) : std::string(),
            .bytes = bytes,
            .isProtected = writing,
            .protectionReason = writing ? std::optional<std::string>(stillWritingUp) : std::nullopt,
        });
    }
    return rows;
}

StorageMeetingCounts meetingCounts(MeetingsDatabase& db)
{
    const auto workspaces = db.workspaces();
    if (!workspaces) {
        return {};
    }
    StorageMeetingCounts counts;
    for (const WorkspaceRecord& workspace : *workspaces) {
        if (const auto meetings = db.allMeetings(workspace.id)) {
            counts.meetings += static_cast<std::int64_t>(meetings->size());
            for (const auto& meeting : *meetings) {
                if (meeting.protocolMD && !meeting.protocolMD->empty()) {
                    ++counts.summaries;
                }
            }
        }
        counts.savedVoices += people::speakerProfileCount(db, workspace.id).value_or(0);
    }
    return counts;
}

}  // namespace StorageSources
