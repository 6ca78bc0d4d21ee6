// Remembering a transcript correction in the dictionary, and taking it back on undo. The
// dictionary change, the correction links and the transcript become visible together.

#include "Meetings/Database/MeetingsDatabase.h"

#include "Meetings/Database/RowCoding.h"

#include <QUuid>

namespace {

using Refusal = TerminologyPersistenceError::Kind;

std::expected<std::optional<std::string>, DatabaseError> findMeetingIDForSlug(Connection& connection, std::string_view slug)
{
    const auto id = connection.scalar("SELECT id FROM meeting WHERE slug = ?", {std::string(slug)});
    if (!id) {
        return std::unexpected(id.error());
    }
    const auto* text = *id ? std::get_if<std::string>(&**id) : nullptr;
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

std::expected<std::vector<TranscriptCorrectionRow>, TerminologyPersistenceError> linkRememberedCorrection(
    const RememberTerminologyTranscriptRequest& request, const MergedTerminologyEntry& merged,
    const std::string& variantID)
{
    std::vector<TranscriptCorrectionRow> corrections = request.replacement.corrections;
    const auto remembered = std::find_if(corrections.begin(), corrections.end(), [&](const auto& correction) {
        return correction.id == request.rememberedCorrectionID;
    });
    if (remembered == corrections.end() || remembered->origin != TranscriptCorrectionOrigin::manual
        || remembered->terminologyEntryID || remembered->terminologyVariantID) {
        return std::unexpected(TerminologyPersistenceError::of(Refusal::invalidRememberedCorrection));
    }
    if (merged.taken) {
        // The take-over already deleted these rows; links to them would fail the insert.
        for (TranscriptCorrectionRow& correction : corrections) {
            if (correction.terminologyVariantID == merged.taken->variant.id) {
                correction.terminologyVariantID.reset();
            }
            if (merged.taken->entry && correction.terminologyEntryID == merged.taken->variant.entryID) {
                correction.terminologyEntryID.reset();
            }
        }
    }
    remembered->terminologyEntryID = merged.row.entry.id;
    remembered->terminologyVariantID = variantID;
    return corrections;
}

std::expected<void, DatabaseError> forgetRememberedTerminology(const RememberedTerminologyOutcome& outcome,
                                                               Connection& connection)
{
    if (outcome.created) {
        const auto deleted = connection.run("DELETE FROM terminology_entry WHERE id = ?", {outcome.entryID});
        if (!deleted) {
            return std::unexpected(deleted.error());
        }
        return {};
    }
    const auto deleted = MeetingsDatabase::deleteTerminologyVariants(outcome.insertedVariantIDs, outcome.entryID,
                                                                     connection);
    if (!deleted) {
        return std::unexpected(deleted.error());
    }
    if (outcome.reenabled) {
        const auto paused = connection.run("UPDATE terminology_entry SET is_enabled = 0 WHERE id = ?", {outcome.entryID});
        if (!paused) {
            return std::unexpected(paused.error());
        }
    }
    return {};
}

std::expected<void, DatabaseError> restore(const TakenTerminology& taken, Connection& connection)
{
    if (taken.entry) {
        if (const auto inserted = taken.entry->insert(connection); !inserted) {
            return inserted;
        }
    }
    if (const auto inserted = taken.variant.insert(connection); !inserted) {
        return inserted;
    }
    const auto optional = [](const std::optional<std::string>& value) {
        return value ? SqlValue {*value} : SqlValue {SqlNull {}};
    };
    for (const TerminologyCorrectionLink& link : taken.links) {
        // A correction given another link since is left alone.
        const auto relinked = connection.run("UPDATE transcript_correction\n"
                                             "SET terminology_entry_id = ?, terminology_variant_id = ?\n"
                                             "WHERE id = ? AND terminology_variant_id IS NULL\n"
                                             "  AND (terminology_entry_id IS NULL OR terminology_entry_id = ?)",
                                             {optional(link.terminologyEntryID), optional(link.terminologyVariantID),
                                              link.id, optional(link.terminologyEntryID)});
        if (!relinked) {
            return std::unexpected(relinked.error());
        }
    }
    return {};
}

}  // namespace

std::expected<std::optional<RememberedTerminology>, MeetingsDatabaseError>
MeetingsDatabase::rememberTerminologyAndReplaceTranscript(const RememberTerminologyTranscriptRequest& request,
                                                          jsonenc::Timestamp now, const TranscriptWriteGuard& guard)
{
    auto canonical = terminologytext::validTermText(request.canonicalText, true);
    if (!canonical) {
        return std::unexpected(canonical.error());
    }
    PreparedTerminologyEntry prepared;
    prepared.row = {{request.entryID, std::move(*canonical), {}}, true, now, now};
    for (std::size_t i = 0; i < request.variants.size(); ++i) {
        auto text = terminologytext::validTermText(request.variants[i], false);
        if (!text) {
            return std::unexpected(text.error());
        }
        const std::string id =
            i < request.variantIDs.size() ? request.variantIDs[i] : jsonenc::formatUuid(QUuid::createUuid());
        prepared.row.entry.variants.push_back({id, std::move(*text)});
    }
    auto variants = databaseVariants(prepared.row.entry, request.workspace, now);
    if (!variants) {
        return std::unexpected(variants.error());
    }
    prepared.variants = std::move(*variants);
    prepared.workspace = request.workspace;
    if (prepared.variants.empty()) {
        return std::unexpected(TerminologyPersistenceError::of(Refusal::invalidRememberedCorrection));
    }

    using Result = std::expected<std::optional<RememberedTerminology>, MeetingsDatabaseError>;
    return m_dbQueue->write([&](Connection& connection) -> Result {
        const auto meetingID = findMeetingIDForSlug(connection, request.slug);
        if (!meetingID) {
            return std::unexpected(meetingID.error());
        }
        if (!*meetingID) {
            return std::optional<RememberedTerminology>();
        }
        if (const auto checked = checkTranscriptGuard(connection, **meetingID, guard); !checked) {
            return std::unexpected(checked.error());
        }
        auto merged = createOrMergePreparedTerminologyEntry(prepared, true, request.replacingTerminologyVariantID,
                                                            **meetingID, connection);
        if (!merged) {
            return std::unexpected(merged.error());
        }
        if (merged->requestedVariantIDs.empty()) {
            return std::unexpected(TerminologyPersistenceError::of(Refusal::invalidRememberedCorrection));
        }
        auto corrections = linkRememberedCorrection(request, *merged, merged->requestedVariantIDs.front());
        if (!corrections) {
            return std::unexpected(corrections.error());
        }
        const TranscriptReplacementPayload payload {request.replacement.transcript, request.replacement.turns,
                                                    std::move(*corrections), std::nullopt};
        const auto revision = replaceTranscriptPayload(connection, **meetingID, payload, now, true);
        if (!revision) {
            return std::unexpected(revision.error());
        }
        RememberedTerminologyOutcome outcome {merged->row.entry.id,       merged->row.entry.canonicalText,
                                              merged->created,            merged->insertedVariantIDs,
                                              merged->reenabled,          merged->taken};
        return std::optional<RememberedTerminology>(RememberedTerminology {merged->row, *revision, std::move(outcome)});
    });
}

std::expected<std::optional<TranscriptRevisionState>, MeetingsDatabaseError> MeetingsDatabase::revertRememberedCorrection(
    const RememberedTerminologyOutcome& outcome, std::string_view slug, const TranscriptReplacementPayload& restoring,
    jsonenc::Timestamp now, const TranscriptWriteGuard& guard)
{
    using Result = std::expected<std::optional<TranscriptRevisionState>, MeetingsDatabaseError>;
    return m_dbQueue->write([&](Connection& connection) -> Result {
        const auto meetingID = findMeetingIDForSlug(connection, slug);
        if (!meetingID) {
            return std::unexpected(meetingID.error());
        }
        if (!*meetingID) {
            return std::optional<TranscriptRevisionState>();
        }
        if (const auto checked = checkTranscriptGuard(connection, **meetingID, guard); !checked) {
            return std::unexpected(checked.error());
        }
        // Forget first: the spelling the remembering inserted holds the taken variant's text.
        if (const auto forgotten = forgetRememberedTerminology(outcome, connection); !forgotten) {
            return std::unexpected(forgotten.error());
        }
        if (outcome.taken) {
            if (const auto restored = restore(*outcome.taken, connection); !restored) {
                return std::unexpected(restored.error());
            }
        }
        const auto revision = replaceTranscriptPayload(connection, **meetingID, restoring, now, true);
        if (!revision) {
            return std::unexpected(revision.error());
        }
        return std::optional<TranscriptRevisionState>(*revision);
    });
}
