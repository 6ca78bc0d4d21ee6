// The database's side of removing 16 kHz working copies: whether a file may go, a journal row
// written before the removal and settled after it, so a crash between the two never leaves
// rows pointing at a removed file, and a keyset-paged list of files to reconcile.

#include "Meetings/Database/MeetingsDatabase.h"

#include "Meetings/Database/MeetingQueries.h"
#include "Meetings/Database/RowCoding.h"

#include <string>

namespace {

using VoidResult = std::expected<void, MeetingsDatabaseError>;

constexpr std::string_view cleanupDirection = "cleanup";

constexpr std::string_view orphanQuery = "SELECT EXISTS (\n"
                                         "    SELECT 1 FROM artifact WHERE rel_path = ?\n"
                                         "    UNION ALL SELECT 1 FROM audio_transfer WHERE rel_path = ?\n"
                                         "    UNION ALL SELECT 1 FROM audio_cache WHERE rel_path = ?\n"
                                         "    UNION ALL SELECT 1 FROM audio_external_copy WHERE rel_path = ?\n"
                                         "    UNION ALL SELECT 1 FROM audio_identity WHERE rel_path = ?\n"
                                         ")";

// Each source of candidates walks its primary key from the cursor, applies every rule and stops
// after ?4 rows, so a page costs what it holds (plus the non-candidate rows it steps over)
// rather than a sort of every file in the archive. The rules depend only on a file's triple, so
// filtering each source before the union keeps the same rows, and the union's first ?4 rows
// are among the first ?4 of each source. ?1..?3 is the cursor, ?4 the page size. The first
// page leaves the cursor test out: "? IS NULL OR ..." would scan the key from its start.
constexpr std::string_view candidatesLocal =
    "WITH local AS (\n"
    "    SELECT meeting_id, kind, rel_path FROM artifact a\n"
    "    WHERE destination_id IS NULL AND kind IN ('mix16k', 'app16k', 'mic16k')\n";
constexpr std::string_view candidatesLocalRules =
    "    AND EXISTS (SELECT 1 FROM meeting m WHERE m.id = a.meeting_id\n"
    "        AND NOT EXISTS (SELECT 1 FROM naming_session n WHERE n.slug = m.slug)\n"
    "        AND (m.completed_at IS NOT NULL\n"
    "            OR EXISTS (SELECT 1 FROM audio_transfer t WHERE t.meeting_id = a.meeting_id\n"
    "                AND t.kind = a.kind AND t.rel_path = a.rel_path AND t.direction = 'cleanup')))\n"
    "    AND (EXISTS (SELECT 1 FROM audio_transfer t WHERE t.meeting_id = a.meeting_id\n"
    "            AND t.kind = a.kind AND t.rel_path = a.rel_path AND t.direction = 'cleanup')\n"
    "        OR NOT EXISTS (SELECT 1 FROM audio_external_copy c WHERE c.meeting_id = a.meeting_id\n"
    "            AND c.kind = a.kind AND c.rel_path = a.rel_path))\n"
    "    ORDER BY meeting_id, kind, rel_path LIMIT ?4\n"
    "), journal AS (\n"
    "    SELECT meeting_id, kind, rel_path FROM audio_transfer t\n"
    "    WHERE direction = 'cleanup' AND kind IN ('mix16k', 'app16k', 'mic16k')\n";
// A journal row overrides the completion and external-copy rules.
constexpr std::string_view candidatesJournalRules =
    "    AND EXISTS (SELECT 1 FROM meeting m WHERE m.id = t.meeting_id\n"
    "        AND NOT EXISTS (SELECT 1 FROM naming_session n WHERE n.slug = m.slug))\n"
    "    ORDER BY meeting_id, kind, rel_path LIMIT ?4\n"
    ")\n"
    "SELECT a.meeting_id, a.kind, a.rel_path, EXISTS (\n"
    "    SELECT 1 FROM audio_transfer t WHERE t.meeting_id = a.meeting_id\n"
    "    AND t.kind = a.kind AND t.rel_path = a.rel_path AND t.direction = 'cleanup'\n"
    ") AS cleanup_pending\n"
    "FROM (SELECT * FROM local UNION SELECT * FROM journal) a\n"
    "ORDER BY a.meeting_id, a.kind, a.rel_path LIMIT ?4";
constexpr std::string_view afterCursor = "    AND (meeting_id, kind, rel_path) > (?1, ?2, ?3)\n";

std::string candidatesQuery(bool hasCursor)
{
    const std::string_view after = hasCursor ? afterCursor : std::string_view {};
    std::string sql;
    for (const std::string_view part : {candidatesLocal, after, candidatesLocalRules, after, candidatesJournalRules}) {
        sql += part;
    }
    return sql;
}

}  // namespace

std::expected<bool, MeetingsDatabaseError> MeetingsDatabase::canCleanOrphanWorkingAudio(std::string_view relPath)
{
    return m_dbQueue->read([&](Connection& connection) -> std::expected<bool, MeetingsDatabaseError> {
        const std::string path(relPath);
        const auto exists = connection.scalar(orphanQuery, {path, path, path, path, path});
        if (!exists) {
            return std::unexpected(exists.error());
        }
        // Only a plain 0 allows the removal; anything doubtful keeps the file.
        const auto* value = *exists ? std::get_if<std::int64_t>(&**exists) : nullptr;
        return value && *value == 0;
    });
}

std::expected<bool, MeetingsDatabaseError> MeetingsDatabase::canCleanWorkingAudio(const ArtifactRow& artifact)
{
    return m_dbQueue->read([&](Connection& connection) -> std::expected<bool, MeetingsDatabaseError> {
        const auto exists = connection.scalar("SELECT 1 FROM meeting WHERE id = ?", {artifact.meetingID});
        if (!exists) {
            return std::unexpected(exists.error());
        }
        return exists->has_value();
    });
}

VoidResult MeetingsDatabase::beginWorkingAudioCleanup(const ArtifactRow& artifact)
{
    const AudioTransferIntent journal {artifact.meetingID, std::string(toString(artifact.kind)), artifact.relPath,
                                       std::string(cleanupDirection), std::nullopt};
    return m_dbQueue->write([&](Connection& connection) -> VoidResult {
        if (const auto saved = journal.save(connection); !saved) {
            return std::unexpected(saved.error());
        }
        return {};
    });
}

VoidResult MeetingsDatabase::settleWorkingAudioCleanup(const ArtifactRow& artifact)
{
    const SqlValue meetingID = artifact.meetingID;
    const SqlValue kind = std::string(toString(artifact.kind));
    const SqlValue relPath = artifact.relPath;
    return m_dbQueue->write([&](Connection& connection) -> VoidResult {
        const auto copies = connection.scalar("SELECT COUNT(*) FROM audio_external_copy\n"
                                              "WHERE meeting_id = ? AND kind = ? AND rel_path = ?",
                                              {meetingID, kind, relPath});
        if (!copies) {
            return std::unexpected(copies.error());
        }
        const auto* count = *copies ? std::get_if<std::int64_t>(&**copies) : nullptr;
        const auto current = connection.scalar(
            "SELECT destination_id IS NOT NULL FROM artifact WHERE meeting_id = ? AND kind = ? AND rel_path = ?",
            {meetingID, kind, relPath});
        if (!current) {
            return std::unexpected(current.error());
        }
        const auto* offloaded = *current ? std::get_if<std::int64_t>(&**current) : nullptr;
        const bool onlyCopy = (!count || *count == 0) && !(offloaded && *offloaded != 0);
        if (onlyCopy) {
            // The local file was the only copy: its rows go with it.
            for (const std::string_view sql :
                 {"DELETE FROM artifact WHERE meeting_id = ? AND kind = ? AND rel_path = ? AND destination_id IS NULL",
                  "DELETE FROM audio_identity WHERE meeting_id = ? AND kind = ? AND rel_path = ?"}) {
                if (const auto deleted = connection.run(sql, {meetingID, kind, relPath}); !deleted) {
                    return std::unexpected(deleted.error());
                }
            }
        }
        const std::int64_t kept = onlyCopy ? 0 : 1;
        if (const auto deleted = connection.run("DELETE FROM audio_cache WHERE meeting_id = ? AND kind = ? AND rel_path = ?",
                                                {meetingID, kind, relPath});
            !deleted) {
            return std::unexpected(deleted.error());
        }
        // With the file gone for good every transfer intent goes; otherwise only the journal row.
        if (const auto deleted = connection.run("DELETE FROM audio_transfer WHERE meeting_id = ? AND kind = ? AND rel_path = ?\n"
                                                "AND (? = 0 OR direction = 'cleanup')",
                                                {meetingID, kind, relPath, kept});
            !deleted) {
            return std::unexpected(deleted.error());
        }
        return {};
    });
}

std::expected<std::vector<MeetingsDatabase::WorkingAudioCandidate>, MeetingsDatabaseError>
MeetingsDatabase::workingAudioCandidates(const std::optional<WorkingAudioCursor>& after, std::int64_t limit)
{
    const SqlValue null = SqlNull {};
    const SqlValue args[] = {
        after ? SqlValue {after->meetingID} : null,
        after ? SqlValue {after->kind} : null,
        after ? SqlValue {after->relPath} : null,
        limit,
    };
    const std::string sql = candidatesQuery(after.has_value());
    return m_dbQueue->read(
        [&](Connection& connection) -> std::expected<std::vector<WorkingAudioCandidate>, MeetingsDatabaseError> {
            std::vector<WorkingAudioCandidate> page;
            const auto read = meetingqueries::forEachRow(
                connection, sql, args, [&](const Row& row) -> std::expected<void, DatabaseError> {
                    rowcoding::ColumnReader r(row);
                    std::string meetingID = r.text("meeting_id");
                    const std::string kind = r.text("kind");
                    std::string relPath = r.text("rel_path");
                    const bool pending = r.flag("cleanup_pending");
                    if (r.error()) {
                        return std::unexpected(*r.error());
                    }
                    const auto known = artifactKindFromString(kind);
                    if (!known) {
                        return {};  // not a kind this build knows
                    }
                    page.push_back({ArtifactRow {.meetingID = std::move(meetingID), .kind = *known,
                                                 .relPath = std::move(relPath)},
                                    pending});
                    return {};
                });
            if (!read) {
                return std::unexpected(read.error());
            }
            return page;
        });
}
