// The journal of a gone meeting's working audio: saved before its files are removed, shrunk to
// what stayed, deleted when nothing is left, so a crash at any point is finished later.
#include "Meetings/Database/MeetingsDatabase.h"

#include "Meetings/Database/MeetingQueries.h"
#include "Meetings/Database/RowCoding.h"
#include "Vocalbrook/Shared/BoundedJson.h"

#include <nlohmann/json.hpp>

using VoidResult = std::expected<void, MeetingsDatabaseError>;

VoidResult MeetingsDatabase::saveOrphanWorkingAudioCleanup(std::string_view slug,
                                                          const std::map<std::string, std::string>& paths,
                                                          jsonenc::Timestamp now)
{
    std::string payload;
    try {
        payload = nlohmann::json(paths).dump();  // throws on text that is not UTF-8
    } catch (const nlohmann::json::exception&) {
        return std::unexpected(MeetingsDatabaseError::of(MeetingsDatabaseError::Kind::unencodableImport));
    }
    const SqlValue date = rowcoding::date(now);
    return m_dbQueue->write([&](Connection& connection) -> VoidResult {
        const auto saved = connection.run("INSERT INTO naming_session (slug, payload, updated_at, review_state, created_at)\n"
                                          "VALUES (?, ?, ?, 'cleanup', ?)\n"
                                          "ON CONFLICT(slug) DO UPDATE SET payload = excluded.payload,\n"
                                          "    updated_at = excluded.updated_at, review_state = 'cleanup'",
                                          {std::string(slug), payload, date, date});
        if (!saved) {
            return std::unexpected(saved.error());
        }
        return {};
    });
}

std::expected<std::vector<MeetingsDatabase::OrphanWorkingAudioSession>, MeetingsDatabaseError>
MeetingsDatabase::orphanWorkingAudioCleanupSessions(const std::optional<std::string>& after, std::int64_t limit)
{
    const SqlValue cursor = after ? SqlValue {*after} : SqlValue {SqlNull {}};
    const SqlValue args[] = {cursor, cursor, limit};
    return m_dbQueue->read(
        [&](Connection& connection) -> std::expected<std::vector<OrphanWorkingAudioSession>, MeetingsDatabaseError> {
            std::vector<OrphanWorkingAudioSession> page;
            const auto read = meetingqueries::forEachRow(
                connection,
                "SELECT slug, payload FROM naming_session WHERE review_state = 'cleanup'\n"
                "AND (? IS NULL OR slug > ?) ORDER BY slug LIMIT ?",
                args, [&](const Row& row) -> std::expected<void, DatabaseError> {
                    auto slug = row.text("slug");
                    auto payload = row.text("payload");
                    if (!slug || !payload) {
                        return std::unexpected(!slug ? slug.error() : payload.error());
                    }
                    const auto json = vocalbrook::parseJson(*payload);
                    if (!json.is_object()) {
                        return {};
                    }
                    OrphanWorkingAudioSession session {std::move(*slug), {}};
                    for (const auto& [kind, path] : json.items()) {
                        if (!path.is_string()) {
                            return {};  // not an object of texts: left out
                        }
                        session.paths.emplace(kind, path.get<std::string>());
                    }
                    page.push_back(std::move(session));
                    return {};
                });
            if (!read) {
                return std::unexpected(read.error());
            }
            return page;
        });
}

VoidResult MeetingsDatabase::deleteOrphanWorkingAudioCleanup(std::string_view slug)
{
    return m_dbQueue->write([&](Connection& connection) -> VoidResult {
        const auto deleted =
            connection.run("DELETE FROM naming_session WHERE slug = ? AND review_state = 'cleanup'", {std::string(slug)});
        if (!deleted) {
            return std::unexpected(deleted.error());
        }
        return {};
    });
}
