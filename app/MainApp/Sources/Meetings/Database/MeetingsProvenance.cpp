// Output provenance rows: at most one provenance document per meeting and output kind.

#include "Meetings/Database/MeetingsDatabase.h"

std::expected<std::vector<MeetingOutputProvenanceRow>, DatabaseError> MeetingsDatabase::outputProvenanceRows(
    Connection& connection, std::string_view meetingID)
{
    std::vector<MeetingOutputProvenanceRow> rows;
    const auto read =
        connection.query("SELECT * FROM meeting_output_provenance WHERE meeting_id = ?", {std::string(meetingID)},
                         [&](const Row& row) -> std::expected<void, DatabaseError> {
                             auto provenance = MeetingOutputProvenanceRow::read(row);
                             if (!provenance) {
                                 return std::unexpected(provenance.error());
                             }
                             rows.push_back(std::move(*provenance));
                             return {};
                         });
    if (!read) {
        return std::unexpected(read.error());
    }
    return rows;
}

std::expected<std::map<OutputContentKind, OutputProvenance>, MeetingsDatabaseError>
MeetingsDatabase::decodeOutputProvenance(std::span<const MeetingOutputProvenanceRow> rows)
{
    std::map<OutputContentKind, OutputProvenance> records;
    for (const MeetingOutputProvenanceRow& row : rows) {
        auto provenance = OutputProvenanceCodec::decode(row.payloadJSON);
        if (!provenance) {
            return std::unexpected(provenance.error());
        }
        // The kind inside the document must be the row's: anything else is a damaged record.
        if (provenance->contentKind != row.contentKind) {
            return std::unexpected(OutputProvenanceError {});
        }
        records.insert_or_assign(row.contentKind, std::move(*provenance));
    }
    return records;
}

std::expected<std::map<OutputContentKind, OutputProvenance>, MeetingsDatabaseError> MeetingsDatabase::outputProvenance(
    std::string_view meetingID)
{
    return m_dbQueue->read([&](Connection& connection)
                               -> std::expected<std::map<OutputContentKind, OutputProvenance>, MeetingsDatabaseError> {
        const auto rows = outputProvenanceRows(connection, meetingID);
        if (!rows) {
            return std::unexpected(rows.error());
        }
        return decodeOutputProvenance(*rows);
    });
}

std::expected<void, MeetingsDatabaseError> MeetingsDatabase::replaceOutputProvenance(Connection& connection,
                                                                                     std::string_view meetingID,
                                                                                     const OutputProvenance& provenance)
{
    const auto json = OutputProvenanceCodec::encode(provenance);
    if (!json) {
        return std::unexpected(json.error());  // before anything is written
    }
    const auto deleted =
        connection.run("DELETE FROM meeting_output_provenance WHERE meeting_id = ? AND content_kind = ?",
                       {std::string(meetingID), std::string(toString(provenance.contentKind))});
    if (!deleted) {
        return std::unexpected(deleted.error());
    }
    const MeetingOutputProvenanceRow row {std::string(meetingID), provenance.contentKind, *json};
    if (const auto inserted = row.insert(connection); !inserted) {
        return std::unexpected(inserted.error());
    }
    return {};
}

std::expected<void, MeetingsDatabaseError> MeetingsDatabase::replaceOutputProvenance(std::string_view meetingID,
                                                                                     const OutputProvenance& provenance)
{
    return m_dbQueue->write(
        [&](Connection& connection) { return replaceOutputProvenance(connection, meetingID, provenance); });
}

std::optional<OutputProvenance> MeetingsDatabase::storedTitleProvenance(Connection& connection,
                                                                        std::string_view meetingID)
{
    const auto rows = outputProvenanceRows(connection, meetingID);
    if (!rows) {
        return std::nullopt;
    }
    for (const MeetingOutputProvenanceRow& row : *rows) {
        if (row.contentKind == OutputContentKind::suggestedTitle) {
            auto provenance = OutputProvenanceCodec::decode(row.payloadJSON);
            return provenance ? std::optional<OutputProvenance>(std::move(*provenance)) : std::nullopt;
        }
    }
    return std::nullopt;
}

std::expected<void, MeetingsDatabaseError> MeetingsDatabase::rewriteTitleProvenance(
    Connection& connection, std::string_view meetingID, const std::optional<OutputProvenance>& supplied,
    OutputTitleSource titleSource, bool titleApplied, std::optional<OutputTitleSource> previousTitleSource)
{
    if (supplied && supplied->contentKind != OutputContentKind::suggestedTitle) {
        return std::unexpected(OutputProvenanceError {});
    }
    OutputProvenance record;
    if (supplied) {
        record = *supplied;
    } else if (auto stored = storedTitleProvenance(connection, meetingID)) {
        record = std::move(*stored);
    } else {
        record.contentKind = OutputContentKind::suggestedTitle;
        record.schemaVersion = 1;
    }
    record.titleSource = titleSource;
    record.titleApplied = titleApplied;
    record.previousTitleSource = previousTitleSource;
    return replaceOutputProvenance(connection, meetingID, record);
}

std::expected<void, MeetingsDatabaseError> MeetingsDatabase::restoreTitleProvenance(Connection& connection,
                                                                                    std::string_view meetingID)
{
    const auto stored = storedTitleProvenance(connection, meetingID);
    const OutputTitleSource previous =
        stored && stored->previousTitleSource ? *stored->previousTitleSource : OutputTitleSource::initial;
    return rewriteTitleProvenance(connection, meetingID, std::nullopt, previous, true, std::nullopt);
}
