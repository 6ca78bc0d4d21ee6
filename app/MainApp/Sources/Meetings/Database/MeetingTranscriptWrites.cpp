// Transcript edits of a stored meeting and the guarded write-back of its generated summary.

#include "Meetings/Database/MeetingsDatabase.h"

#include "Meetings/Database/RowCoding.h"
#include "Meetings/Database/SummaryWarning.h"

#include <algorithm>

namespace {

std::expected<std::optional<MeetingRow>, DatabaseError> meetingRow(Connection& connection, std::string_view slug)
{
    return MeetingsDatabase::meeting(connection, MeetingsDatabase::MeetingKey::slug, slug);
}

std::expected<void, MeetingsDatabaseError> clearSummaryWarnings(Connection& connection, std::string_view slug)
{
    const auto row = meetingRow(connection, slug);
    if (!row) {
        return std::unexpected(row.error());
    }
    if (!*row) {
        return {};
    }
    MeetingRow meeting = **row;
    const auto kept = std::ranges::remove_if(meeting.warnings, [](const std::string& w) { return SummaryWarning::contains(w); });
    if (kept.empty()) {
        return {};
    }
    meeting.warnings.erase(kept.begin(), kept.end());
    if (const auto updated = meeting.update(connection); !updated) {
        return std::unexpected(updated.error());
    }
    return {};
}

}  // namespace

std::expected<std::optional<TranscriptRevisionState>, DatabaseError> MeetingsDatabase::revisionState(
    Connection& connection, std::string_view slug)
{
    const auto row = meetingRow(connection, slug);
    if (!row) {
        return std::unexpected(row.error());
    }
    if (!*row) {
        return std::optional<TranscriptRevisionState>();
    }
    return TranscriptRevisionState {(*row)->transcriptRevision, (*row)->protocolRevision, (*row)->protocolStale};
}

std::expected<void, MeetingsDatabaseError> MeetingsDatabase::checkTranscriptGuard(Connection& connection,
                                                                                 std::string_view meetingID,
                                                                                 const TranscriptWriteGuard& guard)
{
    if (!guard.transcriptRevision && !guard.replacing) {
        return {};
    }
    const auto row = meeting(connection, MeetingKey::id, meetingID);
    if (!row) {
        return std::unexpected(row.error());
    }
    const auto changed = std::unexpected(MeetingsDatabaseError::of(MeetingsDatabaseError::Kind::transcriptChanged));
    if (!*row) {
        return changed;
    }
    if (guard.transcriptRevision && (*row)->transcriptRevision != *guard.transcriptRevision) {
        return changed;
    }
    if (guard.replacing) {
        if ((*row)->transcriptMD.value_or(std::string()) != guard.replacing->transcript) {
            return changed;
        }
        std::vector<TranscriptTurnRow> stored;
        const auto read = connection.query("SELECT * FROM transcript_turn WHERE meeting_id = ? ORDER BY idx",
                                           {std::string(meetingID)}, [&](const Row& r) -> std::expected<void, DatabaseError> {
                                               auto turn = TranscriptTurnRow::read(r);
                                               if (!turn) {
                                                   return std::unexpected(turn.error());
                                               }
                                               stored.push_back(std::move(*turn));
                                               return {};
                                           });
        if (!read) {
            return std::unexpected(read.error());
        }
        if (stored != guard.replacing->turns) {
            return changed;
        }
    }
    return {};
}

std::expected<std::optional<TranscriptRevisionState>, MeetingsDatabaseError> MeetingsDatabase::replaceTranscript(
    std::string_view slug, const std::string& transcript, const std::vector<TranscriptTurnRow>& turns,
    const std::vector<TranscriptCorrectionRow>& corrections, const std::optional<OutputProvenance>& provenance,
    bool incrementRevision, jsonenc::Timestamp updatedAt, const TranscriptWriteGuard& guard)
{
    if (provenance && provenance->contentKind != OutputContentKind::transcript) {
        return std::unexpected(MeetingsDatabaseError(OutputProvenanceError {}));
    }
    using Result = std::expected<std::optional<TranscriptRevisionState>, MeetingsDatabaseError>;
    return m_dbQueue->write([&](Connection& connection) -> Result {
        const auto row = meetingRow(connection, slug);
        if (!row) {
            return std::unexpected(row.error());
        }
        if (!*row) {
            return std::optional<TranscriptRevisionState>();
        }
        if (const auto checked = checkTranscriptGuard(connection, (*row)->id, guard); !checked) {
            return std::unexpected(checked.error());
        }
        std::optional<OutputProvenance> stamped = provenance;
        const TranscriptReplacementPayload payload {transcript, turns, corrections, std::nullopt};
        const auto state = replaceTranscriptPayload(connection, (*row)->id, payload, updatedAt, incrementRevision);
        if (!state) {
            return std::unexpected(state.error());
        }
        if (stamped) {
            // The record names the revision it belongs to, known only after the write.
            stamped->sourceTranscriptRevision = state->transcriptRevision;
            if (const auto stored = replaceOutputProvenance(connection, (*row)->id, *stamped); !stored) {
                return std::unexpected(stored.error());
            }
        }
        return std::optional<TranscriptRevisionState>(*state);
    });
}

std::expected<bool, MeetingsDatabaseError> MeetingsDatabase::updateProtocol(
    std::string_view slug, const std::string& markdown, std::int64_t revision,
    const std::optional<std::string>& templateID, const std::optional<std::string>& language,
    const std::optional<OutputProvenance>& provenance, jsonenc::Timestamp updatedAt)
{
    auto optionalText = [](const std::optional<std::string>& text) { return text ? SqlValue(*text) : SqlValue(SqlNull {}); };
    using Result = std::expected<bool, MeetingsDatabaseError>;
    return m_dbQueue->write([&](Connection& connection) -> Result {
        const auto updated = connection.run(
            "UPDATE meeting\nSET protocol_md = ?, protocol_revision = ?, protocol_stale = 0,\n"
            "    protocol_template_applied_id = ?, protocol_language_applied = ?, updated_at = ?\n"
            "WHERE slug = ? AND transcript_revision = ?",
            {markdown, revision, optionalText(templateID), optionalText(language), rowcoding::date(updatedAt),
             std::string(slug), revision});
        if (!updated) {
            return std::unexpected(updated.error());
        }
        if (*updated == 0) {
            return false;
        }
        if (const auto cleared = clearSummaryWarnings(connection, slug); !cleared) {
            return std::unexpected(cleared.error());
        }
        if (provenance) {
            if (provenance->contentKind != OutputContentKind::summary) {
                return std::unexpected(MeetingsDatabaseError(OutputProvenanceError {}));
            }
            const auto row = meetingRow(connection, slug);
            if (!row) {
                return std::unexpected(row.error());
            }
            if (!*row) {
                return std::unexpected(MeetingsDatabaseError::of(MeetingsDatabaseError::Kind::malformedTranscript));
            }
            OutputProvenance stamped = *provenance;
            stamped.sourceTranscriptRevision = revision;
            if (const auto stored = replaceOutputProvenance(connection, (*row)->id, stamped); !stored) {
                return std::unexpected(stored.error());
            }
        }
        if (const auto rebuilt = rebuildSearchIndexForSlug(connection, slug); !rebuilt) {
            return std::unexpected(rebuilt.error());
        }
        return true;
    });
}

std::expected<std::vector<RepeatedCorrection>, MeetingsDatabaseError> MeetingsDatabase::repeatedManualCorrections(
    std::int64_t minMeetings, std::int64_t limit)
{
    using Result = std::expected<std::vector<RepeatedCorrection>, MeetingsDatabaseError>;
    return m_dbQueue->read([&](Connection& connection) -> Result {
        std::vector<RepeatedCorrection> found;
        const auto read = connection.query(
            "SELECT original_text, replacement_text, COUNT(DISTINCT meeting_id) AS meeting_count\n"
            "FROM transcript_correction\n"
            "WHERE origin = ? AND terminology_entry_id IS NULL\n"
            "GROUP BY original_text, replacement_text\n"
            "HAVING meeting_count >= ?\n"
            "ORDER BY meeting_count DESC, original_text\n"
            "LIMIT ?",
            {std::string("manual"), minMeetings, limit}, [&](const Row& row) -> std::expected<void, DatabaseError> {
                rowcoding::ColumnReader r(row);
                found.push_back({r.text("original_text"), r.text("replacement_text"), r.int64("meeting_count")});
                if (r.error()) {
                    return std::unexpected(*r.error());
                }
                return {};
            });
        if (!read) {
            return std::unexpected(read.error());
        }
        return found;
    });
}
