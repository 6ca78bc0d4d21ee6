#include "Meetings/Database/SpeakerReview.h"

#include "Meetings/Database/MeetingQueries.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/Database/RowCoding.h"
#include "Vocalbrook/Shared/BoundedJson.h"

#include <nlohmann/json.hpp>

#include <cmath>

std::string SpeakerReviewSaveError::userMessage() const
{
    switch (kind) {
    case Kind::meetingMissing:
        return "That meeting no longer exists.";
    case Kind::unencodableSamples:
        return "The speaker samples could not be saved.";
    case Kind::database:
        return database ? database->userMessage() : "The meetings database could not be changed.";
    }
    return {};
}

namespace SpeakerReviewCoding {

std::optional<std::string> encodeSamples(const std::vector<std::pair<double, double>>& samples)
{
    auto array = nlohmann::json::array();
    for (const auto& [start, end] : samples) {
        if (!std::isfinite(start) || !std::isfinite(end)) {
            return std::nullopt;  // the JSON writer would turn these into null
        }
        array.push_back({start, end});
    }
    return array.dump();
}

std::vector<std::pair<double, double>> decodeSamples(const std::string& json)
{
    std::vector<std::pair<double, double>> samples;
    const auto parsed = vocalbrook::parseJson(json);
    if (!parsed.is_array()) {
        return samples;
    }
    for (const auto& pair : parsed) {
        if (!pair.is_array()) {
            return {};  // not an array of arrays of numbers: no samples at all
        }
        for (const auto& bound : pair) {
            if (!bound.is_number()) {
                return {};
            }
        }
        if (pair.size() == 2 && pair[0].get<double>() < pair[1].get<double>()) {
            samples.emplace_back(pair[0].get<double>(), pair[1].get<double>());
        }
    }
    return samples;
}

}  // namespace SpeakerReviewCoding

std::expected<void, SpeakerReviewSaveError> MeetingsDatabase::replaceSpeakerReview(
    Connection& connection, std::string_view meetingID, std::span<const SpeakerReviewRecord> records,
    jsonenc::Timestamp now)
{
    const std::string id(meetingID);
    bool found = false;
    std::optional<std::string> workspace;
    const auto read = connection.query("SELECT workspace_id FROM meeting WHERE id = ?", {id},
                                       [&](const Row& row) -> std::expected<void, DatabaseError> {
                                           rowcoding::ColumnReader r(row);
                                           found = true;
                                           workspace = r.optionalText("workspace_id");
                                           if (r.error()) {
                                               return std::unexpected(*r.error());
                                           }
                                           return {};
                                       });
    if (!read) {
        return std::unexpected(read.error());
    }
    if (!found) {
        return std::unexpected(SpeakerReviewSaveError::Kind::meetingMissing);
    }
    if (const auto deleted = connection.run("DELETE FROM speaker_review_record WHERE meeting_id = ?", {id}); !deleted) {
        return std::unexpected(deleted.error());
    }
    for (const auto& record : records) {
        const auto samples = SpeakerReviewCoding::encodeSamples(record.samples);
        if (!samples) {
            return std::unexpected(SpeakerReviewSaveError::Kind::unencodableSamples);
        }
        const SqlValue suggested = record.suggestedName ? SqlValue {*record.suggestedName} : SqlValue {SqlNull {}};
        const SqlValue workspaceValue = workspace ? SqlValue {*workspace} : SqlValue {SqlNull {}};
        // A plain insert: a label given twice breaks the primary key and fails the save.
        const auto inserted = connection.run(
            "INSERT INTO speaker_review_record (meeting_id, label, source_track, confirmed_name, suggested_name, "
            "samples_json, mic_delay_seconds, created_at, workspace_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {id, record.label, std::string(toString(record.sourceTrack)), record.confirmedName, suggested, *samples,
             record.micDelay, rowcoding::date(now), workspaceValue});
        if (!inserted) {
            return std::unexpected(inserted.error());
        }
    }
    return {};
}

std::expected<void, SpeakerReviewSaveError> MeetingsDatabase::saveSpeakerReview(
    std::string_view meetingID, std::span<const SpeakerReviewRecord> records, jsonenc::Timestamp now)
{
    return m_dbQueue->write([&](Connection& connection) -> std::expected<void, SpeakerReviewSaveError> {
        return replaceSpeakerReview(connection, meetingID, records, now);
    });
}

std::expected<std::vector<SpeakerReviewRecord>, MeetingsDatabaseError> MeetingsDatabase::speakerReview(
    std::string_view meetingID)
{
    return m_dbQueue->read([&](Connection& connection) -> std::expected<std::vector<SpeakerReviewRecord>, MeetingsDatabaseError> {
        std::vector<SpeakerReviewRecord> records;
        const auto read = connection.query(
            "SELECT label, source_track, confirmed_name, suggested_name, samples_json, mic_delay_seconds "
            "FROM speaker_review_record WHERE meeting_id = ? ORDER BY label ASC",
            {std::string(meetingID)}, [&](const Row& row) -> std::expected<void, DatabaseError> {
                rowcoding::ColumnReader r(row);
                SpeakerReviewRecord record;
                record.label = r.text("label");
                const auto track = r.text("source_track");
                record.sourceTrack = track == "app" ? TranscriptSourceTrack::app
                    : track == "mic"                ? TranscriptSourceTrack::mic
                                                    : TranscriptSourceTrack::single;
                record.confirmedName = r.text("confirmed_name");
                record.suggestedName = r.optionalText("suggested_name");
                record.samples = SpeakerReviewCoding::decodeSamples(r.text("samples_json"));
                record.micDelay = r.real("mic_delay_seconds");
                if (r.error()) {
                    return std::unexpected(*r.error());
                }
                records.push_back(std::move(record));
                return {};
            });
        if (!read) {
            return std::unexpected(read.error());
        }
        return records;
    });
}

std::expected<std::optional<TranscriptRevisionState>, MeetingsDatabaseError>
MeetingsDatabase::replaceTranscriptAndEnqueueProfileRepair(const SpeakerEditCommit& commit)
{
    using Result = std::expected<std::optional<TranscriptRevisionState>, MeetingsDatabaseError>;
    return m_dbQueue->write([&](Connection& connection) -> Result {
        const auto found = meetingqueries::meetingID(connection, commit.slug);
        if (!found) {
            return std::unexpected(found.error());
        }
        if (!*found) {
            return std::optional<TranscriptRevisionState> {};
        }
        const std::string& id = **found;
        // Lent, not copied: a long meeting's turns are written from the commit itself.
        const TranscriptReplacementView payload {commit.transcript, commit.turns, commit.corrections};
        const auto state = replaceTranscriptPayload(connection, id, payload, commit.updatedAt, true);
        if (!state) {
            return std::unexpected(state.error());
        }
        if (commit.repair) {
            if (const auto saved = commit.repair->save(connection); !saved) {
                return std::unexpected(saved.error());
            }
        }
        if (commit.review) {
            if (const auto replaced = replaceSpeakerReview(connection, id, *commit.review, commit.updatedAt); !replaced) {
                if (replaced.error().database) {
                    return std::unexpected(*replaced.error().database);
                }
                // The meeting was read in this transaction, so only unwritable samples get here.
                return std::unexpected(MeetingsDatabaseError::of(MeetingsDatabaseError::Kind::malformedTranscript));
            }
        }
        if (commit.replacesSourceSegments) {
            if (const auto replaced = replaceSourceSegments(connection, id, commit.sourceSegments); !replaced) {
                return std::unexpected(replaced.error());
            }
        }
        if (commit.speakerEvidenceNeedsRepair) {
            if (const auto updated = connection.run("UPDATE meeting SET speaker_profile_needs_new_evidence = ? WHERE id = ?",
                                                    {std::int64_t {*commit.speakerEvidenceNeedsRepair ? 1 : 0}, id});
                !updated) {
                return std::unexpected(updated.error());
            }
        }
        if (commit.replacesDiarizationSegments) {
            if (const auto replaced = replaceDiarizationSegments(connection, id, commit.diarizationSegments); !replaced) {
                return std::unexpected(replaced.error());
            }
        }
        return std::optional(*state);
    });
}
