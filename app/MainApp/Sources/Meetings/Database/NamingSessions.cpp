// The naming-session table: a meeting's stored speaker naming payload while its speakers wait
// for names ("awaiting") or may still be reviewed ("optional").

#include "Meetings/Database/MeetingsDatabase.h"

#include "Meetings/Database/MeetingQueries.h"
#include "Meetings/Database/NamingSessionStore.h"
#include "Meetings/Database/RowCoding.h"

#include <unicode/utf8.h>

namespace {

using meetingqueries::forEachRow;

bool isUtf8(std::string_view bytes)
{
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = std::int32_t(bytes.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(data, i, length, c);
        if (c < 0) {
            return false;
        }
    }
    return true;
}

std::expected<std::optional<std::string>, DatabaseError> payloadWhere(Connection& connection, std::string_view sql,
                                                                      std::string_view slug)
{
    std::optional<std::string> payload;
    const SqlValue args[] = {std::string(slug)};
    const auto read = forEachRow(connection, sql, args, [&](const Row& row) -> std::expected<void, DatabaseError> {
        auto text = row.text("payload");
        if (!text) {
            return std::unexpected(text.error());
        }
        payload = std::move(*text);
        return {};
    });
    if (!read) {
        return std::unexpected(read.error());
    }
    return payload;
}

}  // namespace

std::string NamingSessionError::userMessage() const
{
    switch (kind) {
    case Kind::invalidNamingSessionPayload:
        return "The speaker names could not be saved.";
    case Kind::namingSessionMissing:
        return "The speaker naming of this meeting is no longer waiting.";
    case Kind::database:
        return database ? database->userMessage() : std::string("The meetings database could not be changed.");
    }
    return {};
}

std::expected<void, NamingSessionError> MeetingsDatabase::saveNamingSession(std::string_view slug,
                                                                            std::string_view payload,
                                                                            jsonenc::Timestamp now)
{
    if (!isUtf8(payload)) {
        return std::unexpected(NamingSessionError::Kind::invalidNamingSessionPayload);
    }
    return m_dbQueue->write([&](Connection& connection) -> std::expected<void, NamingSessionError> {
        // The state and first-save time of an existing row survive; only payload and time move.
        const auto saved = connection.run(
            "INSERT INTO naming_session (slug, payload, updated_at, review_state, created_at)\n"
            "VALUES (?, ?, ?, 'awaiting', ?)\n"
            "ON CONFLICT(slug) DO UPDATE SET payload = excluded.payload, updated_at = excluded.updated_at,\n"
            "    created_at = coalesce(naming_session.created_at, excluded.created_at)",
            {std::string(slug), std::string(payload), rowcoding::date(now), rowcoding::date(now)});
        if (!saved) {
            return std::unexpected(saved.error());
        }
        return {};
    });
}

std::expected<void, NamingSessionError> MeetingsDatabase::markSpeakerReviewOptional(std::string_view slug)
{
    return m_dbQueue->write([&](Connection& connection) -> std::expected<void, NamingSessionError> {
        const auto changed =
            connection.run("UPDATE naming_session SET review_state = 'optional' WHERE slug = ?", {std::string(slug)});
        if (!changed) {
            return std::unexpected(changed.error());
        }
        if (*changed != 1) {
            return std::unexpected(NamingSessionError::Kind::namingSessionMissing);
        }
        return {};
    });
}

std::expected<std::optional<std::string>, MeetingsDatabaseError> MeetingsDatabase::optionalSpeakerReviewPayload(
    std::string_view slug)
{
    return m_dbQueue->read([&](Connection& connection) -> std::expected<std::optional<std::string>, MeetingsDatabaseError> {
        auto payload = payloadWhere(
            connection, "SELECT payload FROM naming_session WHERE slug = ? AND review_state = 'optional'", slug);
        if (!payload) {
            return std::unexpected(payload.error());
        }
        return std::move(*payload);
    });
}

std::expected<std::optional<std::string>, MeetingsDatabaseError> MeetingsDatabase::namingSessionPayload(
    std::string_view slug)
{
    return m_dbQueue->read([&](Connection& connection) -> std::expected<std::optional<std::string>, MeetingsDatabaseError> {
        auto payload = payloadWhere(connection, "SELECT payload FROM naming_session WHERE slug = ?", slug);
        if (!payload) {
            return std::unexpected(payload.error());
        }
        return std::move(*payload);
    });
}

std::expected<void, MeetingsDatabaseError> MeetingsDatabase::deleteNamingSessionUnlessCleanup(std::string_view slug)
{
    return m_dbQueue->write([&](Connection& connection) -> std::expected<void, MeetingsDatabaseError> {
        const auto deleted = connection.run("DELETE FROM naming_session WHERE slug = ? AND review_state != 'cleanup'",
                                            {std::string(slug)});
        if (!deleted) {
            return std::unexpected(deleted.error());
        }
        return {};
    });
}

std::expected<std::vector<ExpiredNamingSession>, MeetingsDatabaseError> MeetingsDatabase::namingSessions(
    jsonenc::Timestamp lastUpdatedBefore)
{
    return m_dbQueue->read(
        [&](Connection& connection) -> std::expected<std::vector<ExpiredNamingSession>, MeetingsDatabaseError> {
            std::vector<ExpiredNamingSession> sessions;
            const SqlValue args[] = {rowcoding::date(lastUpdatedBefore)};
            // Compared with the first save, so saving a session again never postpones its expiry.
            const auto read = forEachRow(connection,
                                         "SELECT slug, payload FROM naming_session WHERE created_at < ? "
                                         "AND review_state != 'cleanup' ORDER BY created_at",
                                         args, [&](const Row& row) -> std::expected<void, DatabaseError> {
                                             rowcoding::ColumnReader r(row);
                                             ExpiredNamingSession session {r.text("slug"), r.text("payload")};
                                             if (r.error()) {
                                                 return std::unexpected(*r.error());
                                             }
                                             sessions.push_back(std::move(session));
                                             return {};
                                         });
            if (!read) {
                return std::unexpected(read.error());
            }
            return sessions;
        });
}
