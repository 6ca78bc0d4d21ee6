// What a capture left in the meetings database: the meeting that holds a capture session,
// meetings whose app track survives only as raw audio, registering rebuilt recording files,
// and capture evidence merged with its history. Also the rule by which files the recording
// store stored become file rows.

#include "Meetings/Database/MeetingsDatabase.h"


#include <algorithm>

namespace {

using VoidResult = std::expected<void, MeetingsDatabaseError>;

// Steps 2 onwards of updateCaptureEvidence, on an existing meeting.
VoidResult storeEvidence(Connection& connection, const MeetingRow& meeting, const CaptureEvidence& evidence)
{
    // Stored evidence that does not decode counts as no history.
    const CaptureEvidence merged = evidence.preservingHistory(meeting.captureEvidence());
    const std::optional<std::string> json = CaptureEvidenceCodec::encode(merged);
    const SqlValue value = json ? SqlValue {*json} : SqlValue {SqlNull {}};
    const auto updated = connection.run("UPDATE meeting SET capture_evidence_json = ? WHERE id = ?", {value, meeting.id});
    if (!updated) {
        return std::unexpected(updated.error());
    }
    return {};
}

}  // namespace

VoidResult MeetingsDatabase::replaceStoredFileArtifacts(Connection& connection, std::string_view meetingID,
                                                        std::span<const RecordingStoreIngested::File> files)
{
    for (const RecordingStoreIngested::File& file : files) {
        const auto row = file.artifactRow(std::string(meetingID));
        if (!row) {
            return std::unexpected(MeetingsDatabaseError::of(MeetingsDatabaseError::Kind::unstorableSeal));
        }
        // Every row of that kind goes, an offloaded copy included: the new file replaces them.
        const auto deleted = connection.run("DELETE FROM artifact WHERE meeting_id = ? AND kind = ?",
                                            {std::string(meetingID), std::string(toString(file.kind))});
        if (!deleted) {
            return std::unexpected(deleted.error());
        }
        if (const auto saved = row->save(connection); !saved) {
            return std::unexpected(saved.error());
        }
    }
    return {};
}

std::expected<std::optional<MeetingRow>, MeetingsDatabaseError> MeetingsDatabase::meetingForCaptureSession(
    const QUuid& sessionID)
{
    return m_dbQueue->read(
        [&](Connection& connection) -> std::expected<std::optional<MeetingRow>, MeetingsDatabaseError> {
            // Only the evidence is decoded while scanning: a meeting whose evidence (or any other
            // column) does not decode is passed over instead of failing the search.
            std::optional<std::string> found;
            const auto scanned = connection.query(
                "SELECT id, capture_evidence_json FROM meeting", {},
                [&](const Row& row) -> std::expected<void, DatabaseError> {
                    if (found) {
                        return {};
                    }
                    const auto json = row.optionalText("capture_evidence_json");
                    if (!json || !*json) {
                        return {};
                    }
                    const auto evidence = CaptureEvidenceCodec::decode(*json);
                    if (evidence && evidence->sessionID && *evidence->sessionID == sessionID) {
                        if (auto id = row.text("id")) {
                            found = std::move(*id);
                        }
                    }
                    return {};
                });
            if (!scanned) {
                return std::unexpected(scanned.error());
            }
            if (!found) {
                return std::nullopt;
            }
            return meeting(connection, MeetingKey::id, *found);
        });
}

std::expected<std::vector<MeetingsDatabase::MeetingFiles>, MeetingsDatabaseError> MeetingsDatabase::rawAppRepairCandidates()
{
    return m_dbQueue->read([](Connection& connection) -> std::expected<std::vector<MeetingFiles>, MeetingsDatabaseError> {
        const auto meetings = allMeetingRows(connection);
        if (!meetings) {
            return std::unexpected(meetings.error());
        }
        std::vector<MeetingFiles> candidates;
        for (const MeetingRow& row : *meetings) {
            auto files = artifacts(connection, row.id);
            if (!files) {
                return std::unexpected(files.error());
            }
            const bool localRaw = std::ranges::any_of(*files, [](const ArtifactRow& file) {
                return file.kind == ArtifactKind::appRaw && !file.destinationID;
            });
            const bool hasApp = std::ranges::any_of(*files, [](const ArtifactRow& file) {
                return file.kind == ArtifactKind::app;  // wherever it is held
            });
            if (localRaw && !hasApp) {
                candidates.push_back({row, std::move(*files)});
            }
        }
        return candidates;
    });
}

VoidResult MeetingsDatabase::registerRawAppRepair(std::string_view meetingID, const RecordingStoreIngested& files,
                                                  const CaptureEvidence& evidence)
{
    return m_dbQueue->write([&](Connection& connection) -> VoidResult {
        const auto row = meeting(connection, MeetingKey::id, meetingID);
        if (!row) {
            return std::unexpected(row.error());
        }
        if (!*row) {
            return {};  // the meeting went away meanwhile: nothing to register
        }
        if (const auto replaced = replaceStoredFileArtifacts(connection, meetingID, files.files); !replaced) {
            return replaced;
        }
        return storeEvidence(connection, **row, evidence);
    });
}

VoidResult MeetingsDatabase::updateCaptureEvidence(std::string_view meetingID, const CaptureEvidence& evidence)
{
    return m_dbQueue->write([&](Connection& connection) -> VoidResult {
        const auto row = meeting(connection, MeetingKey::id, meetingID);
        if (!row) {
            return std::unexpected(row.error());
        }
        if (!*row) {
            return {};
        }
        return storeEvidence(connection, **row, evidence);
    });
}
