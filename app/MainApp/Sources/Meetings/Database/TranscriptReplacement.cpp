// Replacing a meeting's transcript in one step, inside the caller's write: every path that
// edits stored turns (corrections, speaker renames, remembered dictionary corrections and their
// undo) goes through here, so the derived data follows in the same transaction.

#include "Meetings/Database/MeetingsDatabase.h"

#include "Meetings/Database/RowCoding.h"

#include <set>

namespace {

using Link = std::pair<std::optional<std::string>, std::optional<std::string>>;  // entry, variant

std::expected<std::optional<std::string>, DatabaseError> textScalar(Connection& connection, std::string_view sql,
                                                                    SqlBindings bindings)
{
    const auto value = connection.scalar(sql, bindings);
    if (!value) {
        return std::unexpected(value.error());
    }
    const auto* text = *value ? std::get_if<std::string>(&**value) : nullptr;
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

// A correction whose links name rows that are gone keeps the links stored under its id.
std::expected<Link, DatabaseError> checkedLinks(Connection& connection, const TranscriptCorrectionRow& correction)
{
    bool dangling = false;
    if (correction.terminologyVariantID) {
        const auto owner = textScalar(connection, "SELECT entry_id FROM terminology_variant WHERE id = ?",
                                      {*correction.terminologyVariantID});
        if (!owner) {
            return std::unexpected(owner.error());
        }
        // A link to a spelling alone is current while the spelling exists.
        dangling = !*owner || (correction.terminologyEntryID && **owner != *correction.terminologyEntryID);
    } else if (correction.terminologyEntryID) {
        const auto entry = textScalar(connection, "SELECT id FROM terminology_entry WHERE id = ?",
                                      {*correction.terminologyEntryID});
        if (!entry) {
            return std::unexpected(entry.error());
        }
        dangling = !*entry;
    }
    if (!dangling) {
        return Link {correction.terminologyEntryID, correction.terminologyVariantID};
    }
    Link stored;
    const auto read = connection.query(
        "SELECT terminology_entry_id, terminology_variant_id FROM transcript_correction WHERE id = ? AND meeting_id = ?",
        {correction.id, correction.meetingID}, [&](const Row& row) -> std::expected<void, DatabaseError> {
            rowcoding::ColumnReader r(row);
            stored = {r.optionalText("terminology_entry_id"), r.optionalText("terminology_variant_id")};
            if (r.error()) {
                return std::unexpected(*r.error());
            }
            return {};
        });
    if (!read) {
        return std::unexpected(read.error());
    }
    return stored;
}

}  // namespace

bool MeetingsDatabase::isValidTranscriptPayload(std::string_view meetingID, std::span<const TranscriptTurnRow> turns,
                                                std::span<const TranscriptCorrectionRow> corrections)
{
    std::set<std::int64_t> indexes;
    for (const TranscriptTurnRow& turn : turns) {
        if (turn.meetingID != meetingID || turn.idx < 0) {
            return false;
        }
        indexes.insert(turn.idx);
    }
    for (const TranscriptCorrectionRow& correction : corrections) {
        if (correction.meetingID != meetingID || !indexes.contains(correction.turnIndex)
            || correction.sourceUTF16Start < 0 || correction.sourceUTF16Length < 0
            || correction.correctedUTF16Start < 0 || correction.correctedUTF16Length < 0) {
            return false;
        }
    }
    return true;
}

std::expected<TranscriptRevisionState, MeetingsDatabaseError> MeetingsDatabase::replaceTranscriptPayload(
    Connection& connection, std::string_view meetingID, const TranscriptReplacementView& payload,
    jsonenc::Timestamp updatedAt, bool incrementRevision)
{
    if (!isValidTranscriptPayload(meetingID, payload.turns, payload.corrections)) {
        return std::unexpected(MeetingsDatabaseError::of(MeetingsDatabaseError::Kind::malformedTranscript));
    }
    std::vector<TranscriptCorrectionRow> corrections(payload.corrections.begin(), payload.corrections.end());
    for (TranscriptCorrectionRow& correction : corrections) {
        auto links = checkedLinks(connection, correction);
        if (!links) {
            return std::unexpected(links.error());
        }
        correction.terminologyEntryID = std::move(links->first);
        correction.terminologyVariantID = std::move(links->second);
    }
    const std::string id(meetingID);
    for (const std::string_view statement :
         {"DELETE FROM transcript_correction WHERE meeting_id = ?", "DELETE FROM transcript_turn WHERE meeting_id = ?"}) {
        if (const auto deleted = connection.run(statement, {id}); !deleted) {
            return std::unexpected(deleted.error());
        }
    }
    for (const TranscriptTurnRow& turn : payload.turns) {
        if (const auto inserted = turn.insert(connection); !inserted) {
            return std::unexpected(inserted.error());
        }
    }
    for (const TranscriptCorrectionRow& correction : corrections) {
        if (const auto inserted = correction.insert(connection); !inserted) {
            return std::unexpected(inserted.error());
        }
    }
    const std::string update = std::string("UPDATE meeting\nSET transcript_md = ?,\n    transcript_revision = ")
        + (incrementRevision ? "transcript_revision + 1" : "transcript_revision")
        + ",\n    protocol_stale = 1,\n    updated_at = ?\nWHERE id = ?";
    if (const auto updated = connection.run(update, {std::string(payload.transcript), rowcoding::date(updatedAt), id});
        !updated) {
        return std::unexpected(updated.error());
    }
    if (const auto rebuilt = rebuildSearchIndex(connection, id); !rebuilt) {
        return std::unexpected(rebuilt.error());
    }
    if (const auto dropped = deleteAskIndex(connection, id); !dropped) {
        return std::unexpected(dropped.error());
    }
    std::optional<TranscriptRevisionState> state;
    const auto read = connection.query(
        "SELECT transcript_revision, protocol_revision, protocol_stale FROM meeting WHERE id = ?", {id},
        [&](const Row& row) -> std::expected<void, DatabaseError> {
            rowcoding::ColumnReader r(row);
            state = TranscriptRevisionState {r.int64("transcript_revision"), r.int64("protocol_revision"),
                                             r.flag("protocol_stale")};
            if (r.error()) {
                return std::unexpected(*r.error());
            }
            return {};
        });
    if (!read) {
        return std::unexpected(read.error());
    }
    if (!state) {
        return std::unexpected(DatabaseError {DatabaseError::Kind::decode, 0, "meeting revision state missing"});
    }
    if (payload.outputProvenance) {
        if (const auto stored = replaceOutputProvenance(connection, id, *payload.outputProvenance); !stored) {
            return std::unexpected(stored.error());
        }
    }
    return *state;
}
