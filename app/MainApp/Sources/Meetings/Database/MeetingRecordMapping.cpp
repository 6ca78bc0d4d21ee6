#include "Meetings/Database/MeetingRecordMapping.h"

#include <algorithm>

namespace {

std::string standardized(const std::filesystem::path& path)
{
    return path.lexically_normal().string();
}

bool presentAndNotEmpty(const std::optional<std::string>& text)
{
    return text && !text->empty();  // blanks count as content: no trimming
}

}  // namespace

std::optional<std::string> MeetingSidecar::audioSlot(ArtifactKind kind,
                                                     const std::optional<std::filesystem::path>& originalPath,
                                                     const FileResolution& resolution)
{
    if (resolution.storedPath) {
        if (auto stored = resolution.storedPath(kind)) {
            return stored;
        }
    }
    if (originalPath && resolution.fileExists && resolution.fileExists(*originalPath)) {
        return MeetingRecordMapping::relativePath(*originalPath, resolution.outputDir);
    }
    return std::nullopt;
}

std::optional<std::string> MeetingRecordMapping::relativePath(const std::filesystem::path& file,
                                                              const std::filesystem::path& root)
{
    std::string base = standardized(root);
    if (!base.empty() && base.back() == '/') {
        base.pop_back();  // one trailing "/" only; "/" itself becomes "", so "/x" gives "x"
    }
    const std::string path = standardized(file);
    const std::string prefix = base + '/';
    if (!path.starts_with(prefix)) {
        return std::nullopt;
    }
    return path.substr(prefix.size());
}

MeetingAudioLocation MeetingRecordMapping::audioLocation(const std::optional<ArtifactRow>& mix)
{
    if (!mix) {
        return MeetingAudioLocation::absent();
    }
    if (mix->destinationID && mix->remoteKey) {
        return MeetingAudioLocation::offloaded(*mix->destinationID, *mix->remoteKey);
    }
    return MeetingAudioLocation::local();
}

MeetingRecord MeetingRecordMapping::record(const MeetingRow& row, const std::vector<ArtifactRow>& artifacts,
                                           const std::filesystem::path& outputDir, const LadderFacts& ladder)
{
    const auto mixIt = std::ranges::find(artifacts, ArtifactKind::mix, &ArtifactRow::kind);
    const std::optional<ArtifactRow> mix = mixIt == artifacts.end() ? std::nullopt : std::optional(*mixIt);

    MeetingRecord record;
    record.slug = row.slug;
    record.workspaceID = WorkspaceID {row.workspaceID};
    record.title = row.title;
    record.autoTitle = row.titleAuto;
    record.appName = row.appName;
    record.startedAt = row.startedAt;
    record.durationSeconds = row.durationSeconds;
    record.languages = row.languages;
    record.warnings = row.warnings;
    record.captureEvidence = row.captureEvidence();
    record.hasTranscript = presentAndNotEmpty(row.transcriptMD);
    record.hasProtocol = presentAndNotEmpty(row.protocolMD);
    record.hasAudio = std::ranges::any_of(artifacts, [](const ArtifactRow& artifact) {
        return artifact.kind == ArtifactKind::mix || artifact.kind == ArtifactKind::app
               || artifact.kind == ArtifactKind::mic;
    });
    record.importIncomplete = ladder.incompleteImportIDs.contains(row.id);
    record.audioPurgedAt = row.audioPurgedAt;
    record.hasSpeakers = ladder.meetingIDsWithDiarization.contains(row.id);
    record.awaitingSpeakerNames = ladder.slugsAwaitingSpeakerNames.contains(row.slug);
    record.protocolIsStale = row.protocolStale;
    record.speakersReviewedElsewhere = ladder.meetingIDsWithSpeakersReviewedElsewhere.contains(row.id);
    record.speakersNamedFromSavedVoices = ladder.meetingIDsNamedFromSavedVoices.contains(row.id);
    record.recordedUnderRecordOnly = row.origin == MeetingOrigin::recordOnly;
    record.protocolTemplateID = row.protocolTemplateID;
    record.protocolTemplateAppliedID = row.protocolTemplateAppliedID;
    record.protocolLanguage = row.protocolLanguage;
    record.protocolLanguageApplied = row.protocolLanguageApplied;
    if (mix && !mix->destinationID) {
        record.mixURL = outputDir / mix->relPath;  // not checked for existence
    }
    record.audioLocation = audioLocation(mix);
    record.updatedAt = row.updatedAt;
    return record;
}

std::pair<MeetingRow, std::vector<ArtifactRow>> MeetingRecordMapping::pipelineRowAndArtifacts(
    const MeetingSidecar& sidecar, const std::string& slug, const std::optional<std::string>& protocolMD,
    const std::optional<std::string>& transcriptMD, jsonenc::Timestamp now)
{
    MeetingRow row;
    row.id = sidecar.jobID;
    row.slug = slug;
    row.title = sidecar.title;
    row.appName = sidecar.appName;
    row.startedAt = sidecar.startedAt;
    row.completedAt = sidecar.completedAt;
    row.durationSeconds = sidecar.durationSeconds;
    row.engine = sidecar.engine;
    row.diarizerMode = sidecar.diarizerMode;
    row.warnings = sidecar.warnings;
    row.origin = MeetingOrigin::pipeline;
    row.transcriptMD = transcriptMD;
    row.protocolMD = protocolMD;
    row.createdAt = now;
    row.updatedAt = now;
    row.workspaceID = WorkspaceID::personal().rawValue;

    std::vector<ArtifactRow> artifacts;
    const auto add = [&](ArtifactKind kind, const std::optional<std::string>& path) {
        if (path) {
            artifacts.push_back(ArtifactRow {.meetingID = sidecar.jobID, .kind = kind, .relPath = *path});
        }
    };
    add(ArtifactKind::mix, sidecar.files.mix);
    add(ArtifactKind::app, sidecar.files.app);
    add(ArtifactKind::mic, sidecar.files.mic);
    return {std::move(row), std::move(artifacts)};
}
