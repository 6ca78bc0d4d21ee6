// The write side of one meeting: the whole-meeting write, the completion update and single
// file rows. A caller rewrites only what it owns.

#include "Meetings/Database/MeetingsDatabase.h"

#include <QUuid>

namespace {

std::expected<std::optional<MeetingRow>, DatabaseError> meetingWhere(Connection& connection, std::string_view column,
                                                                     std::string_view value)
{
    std::optional<MeetingRow> found;
    const auto read = connection.query("SELECT * FROM meeting WHERE " + std::string(column) + " = ?",
                                       {std::string(value)}, [&](const Row& row) -> std::expected<void, DatabaseError> {
                                           auto meeting = MeetingRow::read(row);
                                           if (!meeting) {
                                               return std::unexpected(meeting.error());
                                           }
                                           found = std::move(*meeting);
                                           return {};
                                       });
    if (!read) {
        return std::unexpected(read.error());
    }
    return found;
}

// Inserts every row of `rows` as given, in order; a duplicate key fails the write.
template <class Rows>
std::expected<void, DatabaseError> insertAll(Connection& connection, const Rows& rows)
{
    for (const auto& row : rows) {
        if (const auto done = row.insert(connection); !done) {
            return done;
        }
    }
    return {};
}

std::string newOpsKey()
{
    // A new random UUID without its hyphens: 32 lower-case hexadecimal digits.
    return QUuid::createUuid().toString(QUuid::Id128).toStdString();
}

}  // namespace

MeetingRow MeetingsDatabase::keepingWhatTheCallerDoesNotOwn(MeetingRow incoming,
                                                            const std::optional<MeetingRow>& stored)
{
    MeetingRow row = std::move(incoming);
    if (stored && stored->opsKey) {
        row.opsKey = stored->opsKey;
    } else if (!row.opsKey) {
        row.opsKey = newOpsKey();
    }
    if (stored && stored->audioPurgedAt) {
        row.audioPurgedAt = stored->audioPurgedAt;
    }

    // The evidence is always written in its re-encoded form: a stored text that does not
    // decode ends up NULL unless the caller brings evidence of its own.
    const std::optional<CaptureEvidence> callerEvidence = row.captureEvidence();
    const std::optional<CaptureEvidence> storedEvidence = stored ? stored->captureEvidence() : std::nullopt;
    if (callerEvidence) {
        row.setCaptureEvidence(callerEvidence->preservingHistory(storedEvidence));
    } else {
        row.setCaptureEvidence(storedEvidence);
    }

    if (stored) {
        row.workspaceID = stored->workspaceID;
        if (stored->protocolTemplateSource == "manual") {
            row.protocolTemplateID = stored->protocolTemplateID;
            row.protocolTemplateSource = stored->protocolTemplateSource;
        }
        if (stored->protocolLanguage) {
            row.protocolLanguage = stored->protocolLanguage;
        }
    }
    return row;
}

std::expected<std::map<ArtifactRow::SealCarryKey, ArtifactRow>, DatabaseError> MeetingsDatabase::storedArtifactsByFile(
    Connection& connection, std::string_view meetingID)
{
    std::map<ArtifactRow::SealCarryKey, ArtifactRow> stored;
    const auto read = connection.query("SELECT * FROM artifact WHERE meeting_id = ?", {std::string(meetingID)},
                                       [&](const Row& row) -> std::expected<void, DatabaseError> {
                                           auto artifact = ArtifactRow::read(row);
                                           if (!artifact) {
                                               return std::unexpected(artifact.error());
                                           }
                                           stored.insert_or_assign(artifact->carryKey(), std::move(*artifact));
                                           return {};
                                       });
    if (!read) {
        return std::unexpected(read.error());
    }
    return stored;
}

std::expected<void, MeetingsDatabaseError> MeetingsDatabase::upsert(
    const MeetingRow& meeting, const std::vector<ArtifactRow>& artifacts, const std::vector<TranscriptTurnRow>& turns,
    const std::vector<TranscriptCorrectionRow>& corrections,
    const std::vector<TranscriptSourceSegmentRow>& sourceSegments,
    const std::vector<DiarizationSegmentRow>& diarizationSegments,
    const std::optional<std::vector<OutputProvenance>>& outputProvenance)
{
    return m_dbQueue->write([&](Connection& connection) {
        return upsert(connection, meeting, artifacts, turns, corrections, sourceSegments,
                      diarizationSegments, outputProvenance);
    });
}

std::expected<void, MeetingsDatabaseError> MeetingsDatabase::upsert(
    Connection& connection, const MeetingRow& meeting,
    const std::vector<ArtifactRow>& artifacts, const std::vector<TranscriptTurnRow>& turns,
    const std::vector<TranscriptCorrectionRow>& corrections,
    const std::vector<TranscriptSourceSegmentRow>& sourceSegments,
    const std::vector<DiarizationSegmentRow>& diarizationSegments,
    const std::optional<std::vector<OutputProvenance>>& outputProvenance)
{
    const std::string& id = meeting.id;
    const auto stored = meetingWhere(connection, "id", id);
    if (!stored) {
        return std::unexpected(stored.error());
    }
    const auto storedProvenance = outputProvenanceRows(connection, id);
    if (!storedProvenance) {
        return std::unexpected(storedProvenance.error());
    }
    const auto storedArtifacts = storedArtifactsByFile(connection, id);
    if (!storedArtifacts) {
        return std::unexpected(storedArtifacts.error());
    }

    // A new id whose slug another meeting holds fails here on the unique slug index, and the
    // whole write with it.
    const MeetingRow row = keepingWhatTheCallerDoesNotOwn(meeting, *stored);
    if (*stored) {
        if (const auto updated = row.update(connection); !updated) {
            return std::unexpected(updated.error());
        }
    } else if (const auto inserted = row.insert(connection); !inserted) {
        return std::unexpected(inserted.error());
    }

    // Other child tables (audio bookkeeping, imports, speaker review, repairs) are not this write's.
    for (const std::string_view table :
         {"artifact", "transcript_turn", "transcript_correction", "transcript_source_segment", "diarization_segment",
          "ask_chunk", "ask_index_state", "meeting_output_provenance"}) {
        const auto deleted = connection.run("DELETE FROM " + std::string(table) + " WHERE meeting_id = ?", {id});
        if (!deleted) {
            return std::unexpected(deleted.error());
        }
    }
    for (const ArtifactRow& artifact : artifacts) {
        if (const auto done = artifact.adoptingSeal(*storedArtifacts).insert(connection); !done) {
            return std::unexpected(done.error());
        }
    }
    if (const auto done = insertAll(connection, turns); !done) {
        return std::unexpected(done.error());
    }
    if (const auto done = insertAll(connection, corrections); !done) {
        return std::unexpected(done.error());
    }
    if (const auto done = insertAll(connection, sourceSegments); !done) {
        return std::unexpected(done.error());
    }
    if (const auto done = insertAll(connection, diarizationSegments); !done) {
        return std::unexpected(done.error());
    }

    if (outputProvenance) {
        for (const OutputProvenance& provenance : *outputProvenance) {
            const auto json = OutputProvenanceCodec::encode(provenance);
            if (!json) {
                return std::unexpected(json.error());
            }
            const MeetingOutputProvenanceRow provenanceRow {id, provenance.contentKind, *json};
            if (const auto done = provenanceRow.insert(connection); !done) {
                return std::unexpected(done.error());
            }
        }
    } else {
        for (MeetingOutputProvenanceRow provenanceRow : *storedProvenance) {
            provenanceRow.meetingID = id;
            if (const auto done = provenanceRow.insert(connection); !done) {
                return std::unexpected(done.error());
            }
        }
    }

    if (const auto rebuilt = rebuildSearchIndex(connection, id); !rebuilt) {
        return std::unexpected(rebuilt.error());
    }
    return {};
}

std::expected<bool, MeetingsDatabaseError> MeetingsDatabase::updateCompletion(std::string_view slug,
                                                                              const MeetingCompletion& completion,
                                                                              jsonenc::Timestamp updatedAt)
{
    return m_dbQueue->write([&](Connection& connection) -> std::expected<bool, MeetingsDatabaseError> {
        auto found = meetingWhere(connection, "slug", slug);
        if (!found) {
            return std::unexpected(found.error());
        }
        if (!*found) {
            return false;
        }
        MeetingRow row = std::move(**found);
        row.completedAt = completion.completedAt;
        row.durationSeconds = completion.durationSeconds;
        row.engine = completion.engine;
        row.diarizerMode = completion.diarizerMode;
        row.warnings = completion.warnings;
        // A template the user picked survives; an automatic one is replaced.
        if (completion.protocolTemplateID && row.protocolTemplateSource != "manual") {
            row.protocolTemplateID = completion.protocolTemplateID;
            row.protocolTemplateSource = std::string(toString(MeetingProtocolTemplateSource::automatic));
        }
        row.updatedAt = updatedAt;
        const auto updated = row.update(connection);
        if (!updated) {
            return std::unexpected(updated.error());
        }
        return true;
    });
}

std::expected<bool, MeetingsDatabaseError> MeetingsDatabase::recordDurationIfUnknown(std::string_view slug,
                                                                                      double seconds,
                                                                                      jsonenc::Timestamp updatedAt)
{
    return m_dbQueue->write([&](Connection& connection) -> std::expected<bool, MeetingsDatabaseError> {
        auto found = meetingWhere(connection, "slug", slug);
        if (!found) {
            return std::unexpected(found.error());
        }
        if (!*found || (*found)->durationSeconds || !(seconds > 0)) {
            return false;
        }
        MeetingRow row = std::move(**found);
        row.durationSeconds = seconds;
        row.updatedAt = updatedAt;
        const auto updated = row.update(connection);
        if (!updated) {
            return std::unexpected(updated.error());
        }
        return true;
    });
}

std::expected<void, MeetingsDatabaseError> MeetingsDatabase::upsertArtifact(std::string_view meetingID,
                                                                            ArtifactKind kind, std::string_view relPath,
                                                                            const std::optional<ArtifactSeal>& seal)
{
    ArtifactRow row;
    row.meetingID = std::string(meetingID);
    row.kind = kind;
    row.relPath = std::string(relPath);
    if (!row.setSeal(seal)) {
        return std::unexpected(MeetingsDatabaseError::of(MeetingsDatabaseError::Kind::unstorableSeal));
    }
    return m_dbQueue->write([&](Connection& connection) -> std::expected<void, MeetingsDatabaseError> {
        const auto stored = storedArtifactsByFile(connection, meetingID);  // read before anything is removed
        if (!stored) {
            return std::unexpected(stored.error());
        }
        if (kind != ArtifactKind::aux) {
            // One file per kind, except auxiliary files, which accumulate.
            const auto deleted = connection.run("DELETE FROM artifact WHERE meeting_id = ? AND kind = ?",
                                                {row.meetingID, std::string(toString(kind))});
            if (!deleted) {
                return std::unexpected(deleted.error());
            }
        }
        if (const auto saved = row.adoptingSeal(*stored).save(connection); !saved) {
            return std::unexpected(saved.error());
        }
        return {};
    });
}

std::expected<bool, MeetingsDatabaseError> MeetingsDatabase::deleteArtifact(std::string_view meetingID,
                                                                            ArtifactKind kind, std::string_view relPath)
{
    return m_dbQueue->write([&](Connection& connection) -> std::expected<bool, MeetingsDatabaseError> {
        const auto deleted =
            connection.run("DELETE FROM artifact WHERE meeting_id = ? AND kind = ? AND rel_path = ?",
                           {std::string(meetingID), std::string(toString(kind)), std::string(relPath)});
        if (!deleted) {
            return std::unexpected(deleted.error());
        }
        return *deleted > 0;
    });
}
