#include "Meetings/Database/MeetingQueries.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/Database/SpeakerReview.h"

std::expected<std::optional<TranscriptRevisionState>, MeetingsDatabaseError>
MeetingsDatabase::replaceTranscriptAndSetProfileRepair(std::string_view slug,
                                                       const TranscriptReplacementView& replacement,
                                                       std::string_view profileRepairID,
                                                       const SpeakerUndoPersistence& speakerState,
                                                       jsonenc::Timestamp updatedAt)
{
    using Result = std::expected<std::optional<TranscriptRevisionState>, MeetingsDatabaseError>;
    return m_dbQueue->write([&](Connection& connection) -> Result {
        const auto found = meetingqueries::meetingID(connection, slug);
        if (!found) {
            return std::unexpected(found.error());
        }
        if (!*found) {
            return std::optional<TranscriptRevisionState> {};
        }
        const std::string& id = **found;
        const auto state = replaceTranscriptPayload(connection, id, replacement, updatedAt, true);
        if (!state) {
            return std::unexpected(state.error());
        }
        if (const auto deleted =
                connection.run("DELETE FROM speaker_profile_repair WHERE id = ?", {std::string(profileRepairID)});
            !deleted) {
            return std::unexpected(deleted.error());
        }
        if (speakerState.repair) {
            if (const auto saved = speakerState.repair->save(connection); !saved) {
                return std::unexpected(saved.error());
            }
        }
        if (speakerState.review) {
            if (const auto replaced = replaceSpeakerReview(connection, id, *speakerState.review, updatedAt); !replaced) {
                if (replaced.error().database) {
                    return std::unexpected(*replaced.error().database);
                }
                // The meeting was read in this transaction, so only unwritable samples get here.
                return std::unexpected(MeetingsDatabaseError::of(MeetingsDatabaseError::Kind::malformedTranscript));
            }
        }
        if (speakerState.sourceSegments) {
            if (const auto replaced = replaceSourceSegments(connection, id, *speakerState.sourceSegments); !replaced) {
                return std::unexpected(replaced.error());
            }
        }
        if (speakerState.diarizationSegments) {
            if (const auto replaced = replaceDiarizationSegments(connection, id, *speakerState.diarizationSegments);
                !replaced) {
                return std::unexpected(replaced.error());
            }
        }
        if (const auto updated = connection.run("UPDATE meeting SET speaker_profile_needs_new_evidence = ? WHERE id = ?",
                                                {std::int64_t {speakerState.needsNewEvidence ? 1 : 0}, id});
            !updated) {
            return std::unexpected(updated.error());
        }
        return std::optional(*state);
    });
}

std::expected<bool, MeetingsDatabaseError> MeetingsDatabase::speakerEvidenceNeedsRepair(std::string_view slug)
{
    return m_dbQueue->read([&](Connection& connection) -> std::expected<bool, MeetingsDatabaseError> {
        const auto value = connection.scalar("SELECT speaker_profile_needs_new_evidence FROM meeting WHERE slug = ?",
                                             {std::string(slug)});
        if (!value) {
            return std::unexpected(value.error());
        }
        const auto* flag = *value ? std::get_if<std::int64_t>(&**value) : nullptr;
        return flag && *flag == 1;
    });
}

std::expected<std::set<std::string>, MeetingsDatabaseError> MeetingsDatabase::meetingSlugsNeedingSpeakerEvidence()
{
    return m_dbQueue->read([](Connection& connection) -> std::expected<std::set<std::string>, MeetingsDatabaseError> {
        return meetingqueries::textSet(connection, "SELECT slug FROM meeting WHERE speaker_profile_needs_new_evidence = 1");
    });
}
