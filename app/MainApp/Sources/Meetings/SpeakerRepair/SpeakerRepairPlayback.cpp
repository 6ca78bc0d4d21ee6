#include "Meetings/SpeakerRepair/SpeakerRepairPlayback.h"

#include "Meetings/Database/MeetingsDatabase.h"

#include <algorithm>

namespace {

SpeakerRepairPlaybackError missing()
{
    return {OffloadError {OffloadError::Kind::missingFile}, {}};
}

}  // namespace

SpeakerRepairPlayback::SpeakerRepairPlayback(std::shared_ptr<MeetingsDatabase> database,
                                             std::function<std::filesystem::path()> storeDir)
    : m_database(std::move(database)), m_storeDir(std::move(storeDir))
{
}

std::expected<std::set<ArtifactKind>, SpeakerRepairPlaybackError> SpeakerRepairPlayback::sourceKinds(
    const std::string& slug) const
{
    auto meeting = m_database->meetingBySlug(slug);
    if (!meeting) {
        return std::unexpected(SpeakerRepairPlaybackError {std::nullopt, meeting.error().userMessage()});
    }
    if (!*meeting) {
        return std::unexpected(missing());
    }
    auto artifacts = m_database->artifacts((*meeting)->id);
    if (!artifacts) {
        return std::unexpected(SpeakerRepairPlaybackError {std::nullopt, artifacts.error().userMessage()});
    }
    const auto has = [&](ArtifactKind kind) { return std::ranges::find(*artifacts, kind, &ArtifactRow::kind) != artifacts->end(); };
    if (has(ArtifactKind::app) && has(ArtifactKind::mic)) {
        return std::set {ArtifactKind::app, ArtifactKind::mic};
    }
    return std::set {ArtifactKind::mix};
}

std::expected<SpeakerRepairPlayback::Leases, SpeakerRepairPlaybackError> SpeakerRepairPlayback::acquireAudio(
    const std::string& slug, const std::set<ArtifactKind>& kinds) const
{
    auto meeting = m_database->meetingBySlug(slug);
    if (!meeting) {
        return std::unexpected(SpeakerRepairPlaybackError {std::nullopt, meeting.error().userMessage()});
    }
    if (!*meeting) {
        return std::unexpected(missing());
    }
    auto artifacts = m_database->artifacts((*meeting)->id);
    if (!artifacts) {
        return std::unexpected(SpeakerRepairPlaybackError {std::nullopt, artifacts.error().userMessage()});
    }
    const std::filesystem::path folder = m_storeDir();
    Leases leases;
    for (const auto& row : *artifacts) {
        if (!kinds.contains(row.kind)) {
            continue;
        }
        const std::filesystem::path file = folder / row.relPath;
        std::error_code error;
        if (row.destinationID && !std::filesystem::exists(file, error)) {
            return std::unexpected(missing());
        }
        leases.push_back(std::make_shared<AudioFileUse::Lease>(file));
    }
    return leases;
}

ResolvedAudio SpeakerRepairPlayback::resolveExternal(const ArtifactRow& row) const
{
    const std::filesystem::path file = m_storeDir() / row.relPath;
    std::error_code error;
    if (std::filesystem::exists(file, error)) {
        return resolvedaudio::Playable {file, file.parent_path()};
    }
    return resolvedaudio::Unavailable {};
}

QCoro::Task<std::expected<void, SpeakerRepairPlaybackError>> SpeakerRepairPlayback::downloadBack(std::string,
                                                                                                std::set<ArtifactKind>)
{
    co_return std::unexpected(missing());
}
