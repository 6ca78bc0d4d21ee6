// Where a meeting's audio lives: identity, external-copy, cache and transfer rows, the storage
// destinations, and the queries that tell local audio from moved audio.

#include "Meetings/Database/AudioLocationRows.h"

#include "Meetings/Database/MeetingQueries.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/Database/RowCoding.h"

namespace {

using meetingqueries::records;

template <class Record>
std::expected<Record, DatabaseError> finished(rowcoding::ColumnReader& reader, Record record)
{
    if (reader.error()) {
        return std::unexpected(*reader.error());
    }
    return record;
}

SqlValue kindText(const ArtifactRow& artifact)
{
    return std::string(toString(artifact.kind));
}

// Updates the row with the record's key, inserting it when there is none; a saved row is
// never deleted and inserted again.
std::expected<void, DatabaseError> save(Connection& connection, std::string_view update, SqlBindings updateArgs,
                                        std::string_view insert, SqlBindings insertArgs)
{
    const auto updated = connection.run(update, updateArgs);
    if (!updated) {
        return std::unexpected(updated.error());
    }
    if (*updated > 0) {
        return {};
    }
    const auto inserted = connection.run(insert, insertArgs);
    if (!inserted) {
        return std::unexpected(inserted.error());
    }
    return {};
}

std::expected<void, DatabaseError> saveCacheEntry(Connection& connection, const ArtifactRow& artifact,
                                                  jsonenc::Timestamp until)
{
    return save(connection, "UPDATE audio_cache SET expires_at = ? WHERE meeting_id = ? AND kind = ? AND rel_path = ?",
                {rowcoding::date(until), artifact.meetingID, kindText(artifact), artifact.relPath},
                "INSERT INTO audio_cache (meeting_id, kind, rel_path, expires_at) VALUES (?, ?, ?, ?)",
                {artifact.meetingID, kindText(artifact), artifact.relPath, rowcoding::date(until)});
}

std::expected<void, DatabaseError> saveExternalCopy(Connection& connection, const ArtifactRow& artifact,
                                                    std::string_view destinationID, std::string_view key)
{
    return save(connection,
                "UPDATE audio_external_copy SET remote_key = ? "
                "WHERE meeting_id = ? AND kind = ? AND rel_path = ? AND destination_id = ?",
                {std::string(key), artifact.meetingID, kindText(artifact), artifact.relPath, std::string(destinationID)},
                "INSERT INTO audio_external_copy (meeting_id, kind, rel_path, destination_id, remote_key) "
                "VALUES (?, ?, ?, ?, ?)",
                {artifact.meetingID, kindText(artifact), artifact.relPath, std::string(destinationID), std::string(key)});
}

std::expected<bool, DatabaseError> artifactExists(Connection& connection, const ArtifactRow& artifact)
{
    const auto found = connection.scalar("SELECT 1 FROM artifact WHERE meeting_id = ? AND kind = ? AND rel_path = ?",
                                         {artifact.meetingID, kindText(artifact), artifact.relPath});
    if (!found) {
        return std::unexpected(found.error());
    }
    return found->has_value();
}

std::string audioKindList()
{
    std::string list;
    for (const ArtifactKind kind : MeetingsDatabase::audioKinds()) {
        list += list.empty() ? "'" : ", '";
        list += toString(kind);
        list += '\'';
    }
    return list;
}

constexpr std::string_view localAudioCandidates =
    "SELECT * FROM meeting WHERE completed_at IS NOT NULL\n"
    "AND transcript_md IS NOT NULL AND length(transcript_md) > 0\n"
    "AND EXISTS (\n"
    "    SELECT 1 FROM artifact\n"
    "    WHERE artifact.meeting_id = meeting.id AND artifact.destination_id IS NULL\n"
    "        AND artifact.kind IN ('mix', 'app', 'mic')\n"
    ")\n"
    "ORDER BY started_at DESC";

std::expected<std::vector<AudioTransferIntent>, DatabaseError> transferIntents(Connection& connection,
                                                                             std::string_view sql)
{
    std::vector<AudioTransferIntent> intents;
    const auto read = meetingqueries::forEachRow(connection, sql, {}, [&](const Row& row) -> std::expected<void, DatabaseError> {
        rowcoding::ColumnReader r(row);
        AudioTransferIntent intent {r.text("meeting_id"), r.text("kind"), r.text("rel_path"), r.text("direction"),
                                    r.optionalText("destination_id")};
        if (r.error()) {
            return std::unexpected(*r.error());
        }
        intents.push_back(std::move(intent));
        return {};
    });
    if (!read) {
        return std::unexpected(read.error());
    }
    return intents;
}

}  // namespace

// --- Records -------------------------------------------------------------------------------

std::expected<AudioIdentity, DatabaseError> AudioIdentity::read(const Row& row)
{
    rowcoding::ColumnReader r(row);
    AudioIdentity record {r.text("meeting_id"), r.text("kind"), r.text("rel_path"), r.text("sha256"),
                          r.int64("byte_size")};
    return finished(r, std::move(record));
}

std::expected<AudioExternalCopy, DatabaseError> AudioExternalCopy::read(const Row& row)
{
    rowcoding::ColumnReader r(row);
    AudioExternalCopy record {r.text("meeting_id"), r.text("kind"), r.text("rel_path"), r.text("destination_id"),
                              r.text("remote_key")};
    return finished(r, std::move(record));
}

std::expected<AudioCacheEntry, DatabaseError> AudioCacheEntry::read(const Row& row)
{
    rowcoding::ColumnReader r(row);
    AudioCacheEntry record {r.text("meeting_id"), r.text("kind"), r.text("rel_path"), r.date("expires_at")};
    return finished(r, std::move(record));
}

std::expected<OffloadDestinationRow, DatabaseError> OffloadDestinationRow::read(const Row& row)
{
    rowcoding::ColumnReader r(row);
    OffloadDestinationRow record {r.text("id"),         r.text("type"),       r.text("display_name"),
                                  r.text("config_json"), r.date("created_at"), r.date("updated_at")};
    return finished(r, std::move(record));
}

// --- Identity, copies and caches ----------------------------------------------------------------

std::expected<std::optional<AudioIdentity>, MeetingsDatabaseError> MeetingsDatabase::audioIdentity(
    const ArtifactRow& artifact)
{
    return m_dbQueue->read([&](Connection& connection) -> std::expected<std::optional<AudioIdentity>, MeetingsDatabaseError> {
        const SqlValue args[] = {artifact.meetingID, kindText(artifact), artifact.relPath};
        auto rows = records<AudioIdentity>(
            connection, "SELECT * FROM audio_identity WHERE meeting_id = ? AND kind = ? AND rel_path = ?", args);
        if (!rows) {
            return std::unexpected(rows.error());
        }
        return rows->empty() ? std::nullopt : std::optional(std::move(rows->front()));
    });
}

std::expected<void, MeetingsDatabaseError> MeetingsDatabase::saveAudioIdentity(const AudioIdentity& identity)
{
    return m_dbQueue->write([&](Connection& connection) -> std::expected<void, MeetingsDatabaseError> {
        const auto saved = save(
            connection,
            "UPDATE audio_identity SET sha256 = ?, byte_size = ? WHERE meeting_id = ? AND kind = ? AND rel_path = ?",
            {identity.sha256, identity.byteSize, identity.meetingID, identity.kind, identity.relPath},
            "INSERT INTO audio_identity (meeting_id, kind, rel_path, sha256, byte_size) VALUES (?, ?, ?, ?, ?)",
            {identity.meetingID, identity.kind, identity.relPath, identity.sha256, identity.byteSize});
        if (!saved) {
            return std::unexpected(saved.error());
        }
        return {};
    });
}

std::expected<std::vector<AudioExternalCopy>, MeetingsDatabaseError> MeetingsDatabase::externalCopies(
    const ArtifactRow& artifact)
{
    return m_dbQueue->read([&](Connection& connection) -> std::expected<std::vector<AudioExternalCopy>, MeetingsDatabaseError> {
        const SqlValue args[] = {artifact.meetingID, kindText(artifact), artifact.relPath};
        auto rows = records<AudioExternalCopy>(connection,
                                               "SELECT * FROM audio_external_copy WHERE meeting_id = ? AND kind = ? "
                                               "AND rel_path = ?\nORDER BY destination_id",
                                               args);
        if (!rows) {
            return std::unexpected(rows.error());
        }
        return std::move(*rows);
    });
}

std::expected<void, MeetingsDatabaseError> MeetingsDatabase::confirmExternalCopy(const ArtifactRow& artifact,
                                                                                 std::string_view destinationID,
                                                                                 std::string_view key)
{
    return m_dbQueue->write([&](Connection& connection) -> std::expected<void, MeetingsDatabaseError> {
        if (const auto saved = saveExternalCopy(connection, artifact, destinationID, key); !saved) {
            return std::unexpected(saved.error());
        }
        return {};
    });
}

std::expected<std::vector<ArtifactRow>, MeetingsDatabaseError> MeetingsDatabase::externalAudioArtifacts()
{
    return m_dbQueue->read([&](Connection& connection) -> std::expected<std::vector<ArtifactRow>, MeetingsDatabaseError> {
        auto rows = records<ArtifactRow>(connection, "SELECT * FROM artifact WHERE destination_id IS NOT NULL");
        if (!rows) {
            return std::unexpected(rows.error());
        }
        return std::move(*rows);
    });
}

std::expected<std::int64_t, MeetingsDatabaseError> MeetingsDatabase::destinationMeetingCount(
    std::string_view destinationID)
{
    return m_dbQueue->read([&](Connection& connection) -> std::expected<std::int64_t, MeetingsDatabaseError> {
        const auto count = connection.scalar(
            "SELECT COUNT(DISTINCT meeting_id) FROM audio_external_copy WHERE destination_id = ?",
            {std::string(destinationID)});
        if (!count) {
            return std::unexpected(count.error());
        }
        const auto* value = *count ? std::get_if<std::int64_t>(&**count) : nullptr;
        return value ? *value : 0;
    });
}

std::expected<std::vector<AudioCacheEntry>, MeetingsDatabaseError> MeetingsDatabase::cacheEntries()
{
    return m_dbQueue->read([&](Connection& connection) -> std::expected<std::vector<AudioCacheEntry>, MeetingsDatabaseError> {
        auto rows = records<AudioCacheEntry>(connection, "SELECT * FROM audio_cache");
        if (!rows) {
            return std::unexpected(rows.error());
        }
        return std::move(*rows);
    });
}

std::expected<void, MeetingsDatabaseError> MeetingsDatabase::registerAudioCache(const ArtifactRow& artifact,
                                                                                jsonenc::Timestamp until)
{
    return m_dbQueue->write([&](Connection& connection) -> std::expected<void, MeetingsDatabaseError> {
        if (const auto saved = saveCacheEntry(connection, artifact, until); !saved) {
            return std::unexpected(saved.error());
        }
        return {};
    });
}

std::expected<void, MeetingsDatabaseError> MeetingsDatabase::forgetAudioCache(const AudioCacheEntry& entry)
{
    return m_dbQueue->write([&](Connection& connection) -> std::expected<void, MeetingsDatabaseError> {
        const auto deleted = connection.run("DELETE FROM audio_cache WHERE meeting_id = ? AND kind = ? AND rel_path = ?",
                                            {entry.meetingID, entry.kind, entry.relPath});
        if (!deleted) {
            return std::unexpected(deleted.error());
        }
        return {};
    });
}

std::expected<void, MeetingsDatabaseError> MeetingsDatabase::touchAudioCache(std::string_view relPath,
                                                                             jsonenc::Timestamp until)
{
    return m_dbQueue->write([&](Connection& connection) -> std::expected<void, MeetingsDatabaseError> {
        const auto touched = connection.run("UPDATE audio_cache SET expires_at = ? WHERE rel_path = ?",
                                            {rowcoding::date(until), std::string(relPath)});
        if (!touched) {
            return std::unexpected(touched.error());
        }
        return {};
    });
}

std::expected<AudioCacheInstallOutcome, MeetingsDatabaseError> MeetingsDatabase::installAudioCache(
    const ArtifactRow& artifact, jsonenc::Timestamp until, const std::function<std::error_code()>& install)
{
    AudioCacheInstallOutcome outcome;
    const auto written = m_dbQueue->write([&](Connection& connection) -> std::expected<void, DatabaseError> {
        const auto exists = artifactExists(connection, artifact);
        if (!exists) {
            return std::unexpected(exists.error());
        }
        if (!*exists) {
            outcome.kind = AudioCacheInstallOutcome::Kind::missingArtifact;
            return {};
        }
        if (const std::error_code failed = install(); failed) {
            outcome = {AudioCacheInstallOutcome::Kind::installFailed, failed};
            // Failing the closure rolls the transaction back; the outcome says why.
            return std::unexpected(DatabaseError {DatabaseError::Kind::statement, 0, "install step failed"});
        }
        return saveCacheEntry(connection, artifact, until);
    });
    if (!written && outcome.kind != AudioCacheInstallOutcome::Kind::installFailed) {
        return std::unexpected(written.error());
    }
    return outcome;
}

std::expected<FetchedAudioInstall, MeetingsDatabaseError> MeetingsDatabase::installFetchedAudio(
    const ArtifactRow& artifact, const AudioIdentity& fetched, bool mayStoreIdentity, jsonenc::Timestamp until,
    const std::function<std::error_code()>& install)
{
    using Kind = FetchedAudioInstall::Kind;
    FetchedAudioInstall outcome;
    // Every outcome but `installed` rolls the write back; the outcome says why.
    const auto rolledBack = [&outcome](Kind kind) -> std::expected<void, DatabaseError> {
        outcome.kind = kind;
        return std::unexpected(DatabaseError {DatabaseError::Kind::statement, 0, "fetched copy not installed"});
    };
    const auto written = m_dbQueue->write([&](Connection& connection) -> std::expected<void, DatabaseError> {
        const auto there = connection.scalar("SELECT 1 FROM artifact WHERE meeting_id = ? AND rel_path = ?",
                                             {artifact.meetingID, artifact.relPath});
        if (!there) {
            return std::unexpected(there.error());
        }
        if (!there->has_value()) {
            return rolledBack(Kind::gone);
        }
        const auto exists = artifactExists(connection, artifact);
        if (!exists) {
            return std::unexpected(exists.error());
        }
        if (!*exists) {
            return rolledBack(Kind::missingArtifact);
        }
        const SqlValue key[] = {artifact.meetingID, kindText(artifact), artifact.relPath};
        const auto stored = records<AudioIdentity>(
            connection, "SELECT * FROM audio_identity WHERE meeting_id = ? AND kind = ? AND rel_path = ?", key);
        if (!stored) {
            return std::unexpected(stored.error());
        }
        if (!stored->empty()) {
            const AudioIdentity& identity = stored->front();
            if (identity.sha256 != fetched.sha256 || identity.byteSize != fetched.byteSize) {
                return rolledBack(Kind::otherBytes);
            }
        } else if (!mayStoreIdentity) {
            return rolledBack(Kind::otherBytes);
        } else {
            const auto inserted = connection.run(
                "INSERT INTO audio_identity (meeting_id, kind, rel_path, sha256, byte_size) VALUES (?, ?, ?, ?, ?)",
                {artifact.meetingID, kindText(artifact), artifact.relPath, fetched.sha256, fetched.byteSize});
            if (!inserted) {
                return std::unexpected(inserted.error());
            }
        }
        if (const std::error_code failed = install(); failed) {
            outcome.installError = failed;
            return rolledBack(Kind::installFailed);
        }
        if (const auto saved = saveCacheEntry(connection, artifact, until); !saved) {
            return std::unexpected(saved.error());
        }
        const auto ended = connection.run(
            "DELETE FROM audio_transfer WHERE meeting_id = ? AND kind = ? AND rel_path = ? AND direction = 'download'",
            {artifact.meetingID, kindText(artifact), artifact.relPath});
        if (!ended) {
            return std::unexpected(ended.error());
        }
        return {};
    });
    if (!written && outcome.kind == Kind::installed) {
        return std::unexpected(written.error());
    }
    return outcome;
}

std::expected<bool, MeetingsDatabaseError> MeetingsDatabase::finishAudioMove(const ArtifactRow& artifact,
                                                                             std::string_view destinationID,
                                                                             std::string_view remoteKey,
                                                                             jsonenc::Timestamp at)
{
    return m_dbQueue->write([&](Connection& connection) -> std::expected<bool, MeetingsDatabaseError> {
        const auto exists = artifactExists(connection, artifact);
        if (!exists) {
            return std::unexpected(exists.error());
        }
        if (!*exists) {
            return false;
        }
        if (const auto saved = saveExternalCopy(connection, artifact, destinationID, remoteKey); !saved) {
            return std::unexpected(saved.error());
        }
        const auto marked = connection.run(
            "UPDATE artifact SET destination_id = ?, remote_key = ?, offloaded_at = ?\n"
            "WHERE meeting_id = ? AND kind = ? AND rel_path = ?",
            {std::string(destinationID), std::string(remoteKey), rowcoding::date(at), artifact.meetingID,
             kindText(artifact), artifact.relPath});
        if (!marked) {
            return std::unexpected(marked.error());
        }
        // The local file the move leaves behind is already due, so the sweeper removes it
        // when the mover cannot.
        if (const auto saved = saveCacheEntry(connection, artifact, at); !saved) {
            return std::unexpected(saved.error());
        }
        return true;
    });
}

// --- Transfer intents ----------------------------------------------------------------------------

std::expected<void, MeetingsDatabaseError> MeetingsDatabase::beginAudioTransfers(
    std::span<const ArtifactRow> artifacts, const std::optional<std::string>& destinationID)
{
    if (artifacts.empty()) {
        return {};
    }
    const std::string direction = destinationID ? "upload" : "download";
    return m_dbQueue->write([&](Connection& connection) -> std::expected<void, MeetingsDatabaseError> {
        for (const ArtifactRow& artifact : artifacts) {
            const AudioTransferIntent intent {artifact.meetingID, std::string(toString(artifact.kind)), artifact.relPath,
                                              direction, destinationID};
            if (const auto saved = intent.save(connection); !saved) {
                return std::unexpected(saved.error());
            }
        }
        return {};
    });
}

std::expected<void, MeetingsDatabaseError> MeetingsDatabase::finishAudioTransfer(const ArtifactRow& artifact,
                                                                                 bool upload)
{
    return m_dbQueue->write([&](Connection& connection) -> std::expected<void, MeetingsDatabaseError> {
        const auto deleted = connection.run(
            "DELETE FROM audio_transfer WHERE meeting_id = ? AND kind = ? AND rel_path = ? AND direction = ?",
            {artifact.meetingID, kindText(artifact), artifact.relPath, std::string(upload ? "upload" : "download")});
        if (!deleted) {
            return std::unexpected(deleted.error());
        }
        return {};
    });
}

std::expected<std::vector<AudioTransferIntent>, MeetingsDatabaseError> MeetingsDatabase::pendingAudioTransfers()
{
    return m_dbQueue->write([&](Connection& connection) -> std::expected<std::vector<AudioTransferIntent>, MeetingsDatabaseError> {
        const auto pruned = connection.run(
            "DELETE FROM audio_transfer WHERE direction != 'cleanup' AND NOT EXISTS (\n"
            "    SELECT 1 FROM artifact WHERE artifact.meeting_id = audio_transfer.meeting_id\n"
            "    AND artifact.kind = audio_transfer.kind AND artifact.rel_path = audio_transfer.rel_path\n"
            ")");
        if (!pruned) {
            return std::unexpected(pruned.error());
        }
        auto rows = transferIntents(connection, "SELECT * FROM audio_transfer WHERE direction != 'cleanup'");
        if (!rows) {
            return std::unexpected(rows.error());
        }
        return std::move(*rows);
    });
}

// --- Destinations ----------------------------------------------------------------------------------

std::expected<std::vector<OffloadDestinationRow>, MeetingsDatabaseError> MeetingsDatabase::offloadDestinations()
{
    return m_dbQueue->read([&](Connection& connection) -> std::expected<std::vector<OffloadDestinationRow>, MeetingsDatabaseError> {
        auto rows = records<OffloadDestinationRow>(connection, "SELECT * FROM offload_destination ORDER BY created_at");
        if (!rows) {
            return std::unexpected(rows.error());
        }
        return std::move(*rows);
    });
}

std::expected<std::optional<OffloadDestinationRow>, MeetingsDatabaseError> MeetingsDatabase::offloadDestination(
    std::string_view id)
{
    return m_dbQueue->read([&](Connection& connection) -> std::expected<std::optional<OffloadDestinationRow>, MeetingsDatabaseError> {
        const SqlValue args[] = {std::string(id)};
        auto rows = records<OffloadDestinationRow>(connection, "SELECT * FROM offload_destination WHERE id = ?", args);
        if (!rows) {
            return std::unexpected(rows.error());
        }
        return rows->empty() ? std::nullopt : std::optional(std::move(rows->front()));
    });
}

std::expected<void, MeetingsDatabaseError> MeetingsDatabase::upsertOffloadDestination(const OffloadDestinationRow& row)
{
    return m_dbQueue->write([&](Connection& connection) -> std::expected<void, MeetingsDatabaseError> {
        const auto saved = save(connection,
                                "UPDATE offload_destination SET type = ?, display_name = ?, config_json = ?, "
                                "created_at = ?, updated_at = ? WHERE id = ?",
                                {row.type, row.displayName, row.configJSON, rowcoding::date(row.createdAt),
                                 rowcoding::date(row.updatedAt), row.id},
                                "INSERT INTO offload_destination (id, type, display_name, config_json, created_at, "
                                "updated_at) VALUES (?, ?, ?, ?, ?, ?)",
                                {row.id, row.type, row.displayName, row.configJSON, rowcoding::date(row.createdAt),
                                 rowcoding::date(row.updatedAt)});
        if (!saved) {
            return std::unexpected(saved.error());
        }
        return {};
    });
}

std::expected<void, MeetingsDatabaseError> MeetingsDatabase::deleteOffloadDestination(std::string_view id)
{
    return m_dbQueue->write([&](Connection& connection) -> std::expected<void, MeetingsDatabaseError> {
        if (const auto deleted = connection.run("DELETE FROM offload_destination WHERE id = ?", {std::string(id)});
            !deleted) {
            return std::unexpected(deleted.error());
        }
        return {};
    });
}

// --- Local and moved audio ----------------------------------------------------------------------------

std::expected<std::vector<ArtifactRow>, MeetingsDatabaseError> MeetingsDatabase::localAudioArtifacts(
    std::string_view meetingID)
{
    return m_dbQueue->read([&](Connection& connection) -> std::expected<std::vector<ArtifactRow>, MeetingsDatabaseError> {
        const SqlValue args[] = {std::string(meetingID)};
        auto rows = records<ArtifactRow>(connection,
                                         "SELECT * FROM artifact WHERE meeting_id = ? AND destination_id IS NULL "
                                         "AND kind IN (" + audioKindList() + ")",
                                         args);
        if (!rows) {
            return std::unexpected(rows.error());
        }
        return std::move(*rows);
    });
}

std::expected<std::vector<ArtifactRow>, MeetingsDatabaseError> MeetingsDatabase::offloadedAudioArtifacts(
    std::string_view meetingID)
{
    return m_dbQueue->read([&](Connection& connection) -> std::expected<std::vector<ArtifactRow>, MeetingsDatabaseError> {
        const SqlValue args[] = {std::string(meetingID)};
        auto rows = records<ArtifactRow>(connection,
                                         "SELECT * FROM artifact WHERE meeting_id = ? AND destination_id IS NOT NULL "
                                         "AND kind IN (" + audioKindList() + ")",
                                         args);
        if (!rows) {
            return std::unexpected(rows.error());
        }
        return std::move(*rows);
    });
}

std::expected<std::vector<MeetingRow>, MeetingsDatabaseError> MeetingsDatabase::meetingsWithLocalAudioNewestFirst()
{
    return m_dbQueue->read([&](Connection& connection) -> std::expected<std::vector<MeetingRow>, MeetingsDatabaseError> {
        auto rows = records<MeetingRow>(connection, localAudioCandidates);
        if (!rows) {
            return std::unexpected(rows.error());
        }
        return std::move(*rows);
    });
}

std::expected<std::vector<MeetingRow>, MeetingsDatabaseError> MeetingsDatabase::meetingsEligibleForAudioOffload(
    jsonenc::Timestamp before)
{
    auto rows = meetingsWithLocalAudioNewestFirst();
    if (!rows) {
        return rows;
    }
    std::erase_if(*rows, [&](const MeetingRow& row) { return !(row.startedAt < before); });
    return rows;
}
