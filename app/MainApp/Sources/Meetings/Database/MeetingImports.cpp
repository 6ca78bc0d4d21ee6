// Pending imports: for each meeting made from the user's own files, the durable note of which
// originals already have a stored copy. Rewritten after every step until the job is done.

#include "Meetings/Database/MeetingsDatabase.h"

#include "Meetings/Database/TextTrimming.h"

namespace {

using VoidResult = std::expected<void, MeetingsDatabaseError>;

std::expected<MeetingImport, MeetingsDatabaseError> decoded(const std::string& payload)
{
    auto record = MeetingImportCodec::decode(payload);
    if (!record) {
        return std::unexpected(MeetingsDatabaseError::of(MeetingsDatabaseError::Kind::undecodableImport));
    }
    return std::move(*record);
}

}  // namespace

VoidResult MeetingsDatabase::saveImport(const MeetingImport& record)
{
    // Encoded before the database is touched: a record that cannot be written changes nothing.
    const auto payload = MeetingImportCodec::encode(record);
    if (!payload || !texttrim::isValidUtf8(*payload)) {
        return std::unexpected(MeetingsDatabaseError::of(MeetingsDatabaseError::Kind::unencodableImport));
    }
    const std::vector<RecordingStoreIngested::File> stored = record.files();
    return m_dbQueue->write([&](Connection& connection) -> VoidResult {
        const auto saved = connection.run("INSERT OR REPLACE INTO meeting_import (meeting_id, payload_json) VALUES (?, ?)",
                                          {record.meetingID, *payload});
        if (!saved) {
            return std::unexpected(saved.error());
        }
        // Each copy made so far is (again) the meeting's file of its kind.
        return replaceStoredFileArtifacts(connection, record.meetingID, stored);
    });
}

std::expected<std::vector<MeetingImport>, MeetingsDatabaseError> MeetingsDatabase::imports(Connection& connection)
{
    std::vector<std::string> payloads;
    const auto read = connection.query("SELECT payload_json FROM meeting_import", {},
                                       [&](const Row& row) -> std::expected<void, DatabaseError> {
                                           auto payload = row.text("payload_json");
                                           if (!payload) {
                                               return std::unexpected(payload.error());
                                           }
                                           payloads.push_back(std::move(*payload));
                                           return {};
                                       });
    if (!read) {
        return std::unexpected(read.error());
    }
    std::vector<MeetingImport> records;
    for (const std::string& payload : payloads) {
        auto record = decoded(payload);  // one damaged record fails the whole list
        if (!record) {
            return std::unexpected(record.error());
        }
        records.push_back(std::move(*record));
    }
    return records;
}

std::expected<std::vector<MeetingImport>, MeetingsDatabaseError> MeetingsDatabase::imports()
{
    return m_dbQueue->read([](Connection& connection) { return imports(connection); });
}

std::expected<std::optional<MeetingImport>, MeetingsDatabaseError> MeetingsDatabase::pendingImport(std::string_view slug)
{
    return m_dbQueue->read(
        [&](Connection& connection) -> std::expected<std::optional<MeetingImport>, MeetingsDatabaseError> {
            const auto payload = connection.scalar("SELECT payload_json FROM meeting_import\n"
                                                   "JOIN meeting ON meeting.id = meeting_import.meeting_id WHERE meeting.slug = ?",
                                                   {std::string(slug)});
            if (!payload) {
                return std::unexpected(payload.error());
            }
            if (!*payload) {
                return std::nullopt;
            }
            const auto* text = std::get_if<std::string>(&**payload);
            if (!text) {
                return std::unexpected(MeetingsDatabaseError::of(MeetingsDatabaseError::Kind::undecodableImport));
            }
            auto record = decoded(*text);
            if (!record) {
                return std::unexpected(record.error());
            }
            return std::optional(std::move(*record));
        });
}

VoidResult MeetingsDatabase::removeImport(std::string_view meetingID)
{
    return m_dbQueue->write([&](Connection& connection) -> VoidResult {
        const auto deleted = connection.run("DELETE FROM meeting_import WHERE meeting_id = ?", {std::string(meetingID)});
        if (!deleted) {
            return std::unexpected(deleted.error());
        }
        return {};
    });
}

std::expected<std::set<std::string>, MeetingsDatabaseError> MeetingsDatabase::incompleteImportIDs()
{
    return m_dbQueue->read([](Connection& connection) -> std::expected<std::set<std::string>, MeetingsDatabaseError> {
        const auto records = imports(connection);
        if (!records) {
            return std::unexpected(records.error());
        }
        std::set<std::string> ids;
        for (const MeetingImport& record : *records) {
            if (!record.ready) {
                ids.insert(record.meetingID);
            }
        }
        return ids;
    });
}
