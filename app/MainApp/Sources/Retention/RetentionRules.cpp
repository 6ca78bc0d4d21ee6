#include "Retention/RetentionRules.h"

#include "Audio/Store/RecordingStore.h"
#include "Audio/Store/StagingCleanup.h"
#include "Audio/Store/WorkingAudioCleanup.h"
#include "Inference/ModelFolderCleanup.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/Operations/MeetingAudioPurge.h"
#include "Meetings/Operations/MeetingPurge.h"
#include "Meetings/People/SpeakerProfiles.h"
#include "Meetings/Purge/SavedVoicePrune.h"
#include "Naming/SpeakerNamingStore.h"
#include "Ops/OpsDatabase.h"
#include "Support/Diagnostics/PersistentDiagnosticLog.h"


namespace fs = std::filesystem;

void WaitingForNames::set(std::set<std::string> slugs)
{
    const std::lock_guard lock(m_mutex);
    m_slugs = std::move(slugs);
}

std::set<std::string> WaitingForNames::get() const
{
    const std::lock_guard lock(m_mutex);
    return m_slugs;
}


namespace RetentionRules {

namespace {

using Count = std::expected<std::int64_t, std::string>;

std::int64_t purge(MeetingsDatabase& db, const fs::path& storeDir, const std::vector<MeetingRow>& meetings,
                   jsonenc::Timestamp now)
{
    std::int64_t removed = 0;
    for (const MeetingRow& meeting : meetings) {
        removed += MeetingAudioPurge::purgeAudio(meeting.id, db, storeDir, now, MeetingPurge::removeFile).removed;
    }
    return removed;
}

}  // namespace

std::vector<RetentionRule> live(const RetentionRuleInputs& in)
{
    std::vector<RetentionRule> rules;
    rules.push_back({RetentionRuleID::namingSessions, [in](jsonenc::Timestamp now, const RetentionPolicy& policy) -> Count {
                         const SpeakerNamingStore store(in.meetings, in.storeDir);
                         const auto removed = store.expireSessions(RetentionCutoff::before(now, policy.namingSessionDays),
                                                                   in.waiting ? in.waiting->get() : std::set<std::string> {});
                         if (!removed) {
                             return std::unexpected(removed.error().description());
                         }
                         return *removed;
                     }});
    rules.push_back({RetentionRuleID::deletionJournal, [in](jsonenc::Timestamp now, const RetentionPolicy&) -> Count {
                         if (!in.meetings || !in.ops || !in.storeDir) {
                             return 0;
                         }
                         return MeetingPurge::replayJournal(*in.meetings, *in.ops, *in.storeDir, MeetingPurge::removeFile, now,
                                                            std::chrono::seconds(600));
                     }});
    rules.push_back({RetentionRuleID::stagingLeftovers, [in](jsonenc::Timestamp now, const RetentionPolicy& policy) -> Count {
                         if (!in.ops) {
                             return 0;
                         }
                         const auto processed = in.ops->processedRecordingPaths();
                         if (!processed) {
                             return std::unexpected(processed.error().userMessage());
                         }
                         const auto cutoff = RetentionCutoff::fileTime(RetentionCutoff::before(now, policy.stagingLeftoverDays));
                         return StagingCleanup::removeLeftovers(in.captureDir, *processed, cutoff,
                                                                [](const fs::path& file) { return WorkingAudioCleanup::removeFile(file); });
                     }});
    rules.push_back({RetentionRuleID::decryptedScratch, [in](jsonenc::Timestamp, const RetentionPolicy&) -> Count {
                         // A scratch root that is a link could point anywhere: its children are not ours to remove.
                         std::error_code error;
                         for (const fs::path& level : {in.scratchRoot.parent_path(), in.scratchRoot}) {
                             if (fs::is_symlink(fs::symlink_status(level, error))) {
                                 return std::unexpected(std::string("The scratch folder is a link to another place, so it was left alone."));
                             }
                         }
                         return RecordingStore::sweepScratchLeftovers(in.scratchRoot, in.launchScratchDir);
                     }});
    rules.push_back({RetentionRuleID::orphanedVoiceConfirmations, [in](jsonenc::Timestamp now, const RetentionPolicy&) -> Count {
                         if (!in.meetings) {
                             return 0;
                         }
                         const auto dropped = savedvoices::pruneOrphanedSpeakerConfirmations(*in.meetings, now);
                         if (!dropped) {
                             return std::unexpected(dropped.error().userMessage());
                         }
                         return *dropped;
                     }});
    rules.push_back({RetentionRuleID::speakerProfiles, [in](jsonenc::Timestamp now, const RetentionPolicy& policy) -> Count {
                         if (!in.meetings) {
                             return 0;
                         }
                         const auto names = people::expireSpeakerProfiles(
                             *in.meetings, RetentionCutoff::before(now, policy.speakerProfileDays), now);
                         if (!names) {
                             return std::unexpected(names.error().userMessage());
                         }
                         return static_cast<std::int64_t>(names->size());
                     }});
    rules.push_back({RetentionRuleID::audio, [in](jsonenc::Timestamp now, const RetentionPolicy& policy) -> Count {
                         if (!in.meetings || !in.storeDir || policy.recordingsThenAction == RecordingsThenAction::move) {
                             return 0;  // moving is the offload engine's, not deletion's
                         }
                         if (policy.recordingsKeepMode == RecordingsKeepMode::byCount) {
                             auto newest = in.meetings->meetingsWithLocalAudioNewestFirst();
                             if (!newest) {
                                 return std::unexpected(newest.error().userMessage());
                             }
                             const auto keep = static_cast<std::size_t>(std::max(policy.recordingsKeepCount, 0));
                             if (newest->size() <= keep) {
                                 return 0;
                             }
                             newest->erase(newest->begin(), newest->begin() + static_cast<std::ptrdiff_t>(keep));
                             return purge(*in.meetings, *in.storeDir, *newest, now);
                         }
                         const auto eligible =
                             in.meetings->meetingsEligibleForAudioExpiry(RetentionCutoff::before(now, policy.audioDays));
                         if (!eligible) {
                             return std::unexpected(eligible.error().userMessage());
                         }
                         return purge(*in.meetings, *in.storeDir, *eligible, now);
                     }});
    rules.push_back({RetentionRuleID::diagnosticLogs, [in](jsonenc::Timestamp now, const RetentionPolicy& policy) -> Count {
                         if (in.logs.cleanup) {
                             return in.logs.cleanup(in.logs.folder, policy.diagnosticLogDays, now);  // the days as given
                         }
                         return PersistentDiagnosticLog::cleanup(in.logs.folder, policy.diagnosticLogDays, now);
                     }});
    rules.push_back({RetentionRuleID::legacyCaptionModels, [in](jsonenc::Timestamp, const RetentionPolicy&) -> Count {
                         if (in.captionModelsInUse && in.captionModelsInUse->load()) return Count {0};
                         return LegacyCaptionModelCleanup::sweep(in.legacyCaptionRoot);
                     }});
    rules.push_back({RetentionRuleID::retiredModelReleases, [in](jsonenc::Timestamp, const RetentionPolicy&) -> Count {
                         return RetiredModelCleanup::sweep(in.pinnedModelsDir, in.dataDir);
                     }});
    return rules;
}

}  // namespace RetentionRules
