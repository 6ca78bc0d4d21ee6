// The Ask index store: transcript windows with their embedding vectors, and the state that
// says for which chunker version and model a meeting was indexed.

#include "Meetings/Database/MeetingsDatabase.h"

#include "Meetings/Database/MeetingQueries.h"
#include "Meetings/Database/RowCoding.h"

#include <map>

namespace {

std::vector<std::string> speakersOf(const std::optional<std::string>& json)
{
    if (!json) {
        return {};
    }
    auto decoded = dbvalue::decodeStringList(*json);
    return decoded ? std::move(*decoded) : std::vector<std::string> {};  // unreadable: no speakers
}

}  // namespace

std::expected<void, DatabaseError> MeetingsDatabase::deleteAskIndex(Connection& connection, std::string_view meetingID)
{
    for (const std::string_view statement :
         {"DELETE FROM ask_chunk WHERE meeting_id = ?", "DELETE FROM ask_index_state WHERE meeting_id = ?"}) {
        if (const auto deleted = connection.run(statement, {std::string(meetingID)}); !deleted) {
            return std::unexpected(deleted.error());
        }
    }
    return {};
}

std::expected<void, MeetingsDatabaseError> MeetingsDatabase::replaceAskIndex(std::string_view meetingID,
                                                                            const std::vector<AskEmbeddedChunk>& embedded,
                                                                            std::int64_t chunkerVersion,
                                                                            std::string_view modelID,
                                                                            jsonenc::Timestamp now)
{
    return m_dbQueue->write([&](Connection& connection) -> std::expected<void, MeetingsDatabaseError> {
        const std::string id(meetingID);
        if (const auto deleted = deleteAskIndex(connection, id); !deleted) {
            return std::unexpected(deleted.error());
        }
        for (const AskEmbeddedChunk& item : embedded) {
            const auto inserted = connection.run(
                "INSERT INTO ask_chunk (meeting_id, idx, turn_start_idx, turn_end_idx, start_seconds, speakers, text, "
                "vector)\nVALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                {id, item.chunk.idx, item.chunk.turnStartIdx, item.chunk.turnEndIdx, item.chunk.startSeconds,
                 rowcoding::stringList(item.chunk.speakers), item.chunk.text, Float32Vector::encode(item.vector)});
            if (!inserted) {
                return std::unexpected(inserted.error());
            }
        }
        const auto state = connection.run(
            "INSERT INTO ask_index_state (meeting_id, chunker_version, embed_model_id, chunk_count, updated_at)\n"
            "VALUES (?, ?, ?, ?, ?)",
            {id, chunkerVersion, std::string(modelID), std::int64_t(embedded.size()), rowcoding::date(now)});
        if (!state) {
            return std::unexpected(state.error());
        }
        return {};
    });
}

std::expected<bool, MeetingsDatabaseError> MeetingsDatabase::replaceAskIndex(
    std::string_view meetingID, const std::vector<AskEmbeddedChunk>& embedded, std::int64_t chunkerVersion,
    std::string_view modelID, jsonenc::Timestamp now, const std::vector<TranscriptTurnRow>& chunkedTurns)
{
    bool written = false;
    const auto result = m_dbQueue->write([&](Connection& connection) -> std::expected<void, MeetingsDatabaseError> {
        const SqlValue args[] = {std::string(meetingID)};
        const auto stored =
            records<TranscriptTurnRow>(connection, "SELECT * FROM transcript_turn WHERE meeting_id = ? ORDER BY idx", args);
        if (!stored) {
            return std::unexpected(stored.error());
        }
        if (*stored != chunkedTurns) {
            return {};  // edited meanwhile: stays stale, the next run chunks the new turns
        }
        for (const std::string_view statement :
             {"DELETE FROM ask_chunk WHERE meeting_id = ?", "DELETE FROM ask_index_state WHERE meeting_id = ?"}) {
            if (const auto deleted = connection.run(statement, {std::string(meetingID)}); !deleted) {
                return std::unexpected(deleted.error());
            }
        }
        for (const AskEmbeddedChunk& item : embedded) {
            const auto inserted = connection.run(
                "INSERT INTO ask_chunk (meeting_id, idx, turn_start_idx, turn_end_idx, start_seconds, speakers, text, "
                "vector)\nVALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                {std::string(meetingID), item.chunk.idx, item.chunk.turnStartIdx, item.chunk.turnEndIdx,
                 item.chunk.startSeconds, rowcoding::stringList(item.chunk.speakers), item.chunk.text,
                 Float32Vector::encode(item.vector)});
            if (!inserted) {
                return std::unexpected(inserted.error());
            }
        }
        const auto state = connection.run(
            "INSERT INTO ask_index_state (meeting_id, chunker_version, embed_model_id, chunk_count, updated_at)\n"
            "VALUES (?, ?, ?, ?, ?)",
            {std::string(meetingID), chunkerVersion, std::string(modelID), std::int64_t(embedded.size()),
             rowcoding::date(now)});
        if (!state) {
            return std::unexpected(state.error());
        }
        written = true;
        return {};
    });
    if (!result) {
        return std::unexpected(result.error());
    }
    return written;
}

std::expected<std::vector<std::string>, MeetingsDatabaseError> MeetingsDatabase::askStaleMeetingIDs(
    std::int64_t chunkerVersion, std::string_view modelID, std::optional<std::int64_t> limit)
{
    using Result = std::expected<std::vector<std::string>, MeetingsDatabaseError>;
    return m_dbQueue->read([&](Connection& connection) -> Result {
        std::string sql = "SELECT m.id FROM meeting m\nLEFT JOIN ask_index_state s ON s.meeting_id = m.id\n"
                          "WHERE s.meeting_id IS NULL OR s.chunker_version <> ? OR s.embed_model_id <> ?\n"
                          "ORDER BY m.started_at DESC";
        if (limit) {
            sql += "\nLIMIT ?";
        }
        auto statement = connection.prepare(sql);
        if (!statement) {
            return std::unexpected(statement.error());
        }
        statement->bind(1, chunkerVersion);
        statement->bind(2, std::string(modelID));
        if (limit) {
            statement->bind(3, *limit);
        }
        std::vector<std::string> ids;
        for (;;) {
            const auto more = statement->step();
            if (!more) {
                return std::unexpected(more.error());
            }
            if (!*more) {
                break;
            }
            const Row row = statement->row();
            auto id = row.text("id");
            if (!id) {
                return std::unexpected(id.error());
            }
            ids.push_back(std::move(*id));
        }
        return ids;
    });
}

std::expected<AskIndexCoverage, MeetingsDatabaseError> MeetingsDatabase::askIndexCoverage(std::int64_t chunkerVersion,
                                                                                          std::string_view modelID)
{
    using Result = std::expected<AskIndexCoverage, MeetingsDatabaseError>;
    return m_dbQueue->read([&](Connection& connection) -> Result {
        const auto count = [&](std::string_view sql, SqlBindings bindings) -> std::expected<std::int64_t, DatabaseError> {
            const auto value = connection.scalar(sql, bindings);
            if (!value) {
                return std::unexpected(value.error());
            }
            const auto* number = *value ? std::get_if<std::int64_t>(&**value) : nullptr;
            return number ? *number : 0;
        };
        const auto indexed = count("SELECT COUNT(*) FROM ask_index_state WHERE chunker_version = ? AND embed_model_id = ?",
                                   {chunkerVersion, std::string(modelID)});
        if (!indexed) {
            return std::unexpected(indexed.error());
        }
        const auto total = count("SELECT COUNT(*) FROM meeting", {});
        if (!total) {
            return std::unexpected(total.error());
        }
        return AskIndexCoverage {*indexed, *total};
    });
}

std::expected<std::optional<std::string>, MeetingsDatabaseError> MeetingsDatabase::meetingID(std::string_view slug)
{
    using Result = std::expected<std::optional<std::string>, MeetingsDatabaseError>;
    return m_dbQueue->read([&](Connection& connection) -> Result {
        const auto id = connection.scalar("SELECT id FROM meeting WHERE slug = ?", {std::string(slug)});
        if (!id) {
            return std::unexpected(id.error());
        }
        const auto* text = *id ? std::get_if<std::string>(&**id) : nullptr;
        return text ? std::optional<std::string>(*text) : std::nullopt;
    });
}

std::expected<std::vector<AskChunkSpan>, MeetingsDatabaseError> MeetingsDatabase::askChunkSpans(std::string_view meetingID)
{
    using Result = std::expected<std::vector<AskChunkSpan>, MeetingsDatabaseError>;
    return m_dbQueue->read([&](Connection& connection) -> Result {
        std::vector<AskChunkSpan> spans;
        const auto read = connection.query(
            "SELECT idx, turn_start_idx, turn_end_idx FROM ask_chunk WHERE meeting_id = ? ORDER BY idx",
            {std::string(meetingID)}, [&](const Row& row) -> std::expected<void, DatabaseError> {
                rowcoding::ColumnReader r(row);
                AskChunkSpan span {r.int64("idx"), r.int64("turn_start_idx"), r.int64("turn_end_idx")};
                if (r.error()) {
                    return std::unexpected(*r.error());
                }
                spans.push_back(span);
                return {};
            });
        if (!read) {
            return std::unexpected(read.error());
        }
        return spans;
    });
}

std::expected<std::vector<AskVector>, MeetingsDatabaseError> MeetingsDatabase::askVectors(std::int64_t chunkerVersion,
                                                                                          std::string_view modelID,
                                                                                          const WorkspaceID& workspace)
{
    std::vector<AskVector> vectors;
    const auto read = scanAskVectors(chunkerVersion, modelID, workspace,
                                     [&](std::string_view meetingID, std::int64_t idx, std::span<const std::uint8_t> bytes) {
                                         vectors.push_back({{std::string(meetingID), idx},
                                                            Float32Vector::decode(SqlBlob {{bytes.begin(), bytes.end()}})});
                                     });
    if (!read) {
        return std::unexpected(read.error());
    }
    return vectors;
}

std::expected<void, MeetingsDatabaseError> MeetingsDatabase::scanAskVectors(std::int64_t chunkerVersion,
                                                                            std::string_view modelID,
                                                                            const WorkspaceID& workspace,
                                                                            const AskVectorVisitor& onVector)
{
    return m_dbQueue->read([&](Connection& connection) -> std::expected<void, MeetingsDatabaseError> {
        auto statement = connection.prepareCached(
            "SELECT c.meeting_id AS meeting_id, c.idx AS idx, c.vector AS vector\n"
            "FROM ask_chunk c\nJOIN ask_index_state s ON s.meeting_id = c.meeting_id\n"
            "JOIN meeting m ON m.id = c.meeting_id\n"
            "WHERE s.embed_model_id = ? AND s.chunker_version = ? AND m.workspace_id = ?");
        if (!statement) {
            return std::unexpected(statement.error());
        }
        statement->bind(1, std::string(modelID)).bind(2, chunkerVersion).bind(3, workspace.rawValue);
        // Columns by position: a name lookup per row costs more than the row at this size.
        constexpr int meetingColumn = 0, idxColumn = 1, vectorColumn = 2;
        for (;;) {
            const auto more = statement->step();
            if (!more) {
                return std::unexpected(more.error());
            }
            if (!*more) {
                return {};
            }
            const Row row = statement->row();
            const auto meetingID = row.textView(meetingColumn, "meeting_id");
            if (!meetingID) {
                return std::unexpected(meetingID.error());
            }
            const auto idx = row.int64At(idxColumn, "idx");
            if (!idx) {
                return std::unexpected(idx.error());
            }
            const auto bytes = row.blobView(vectorColumn, "vector");
            if (!bytes) {
                return std::unexpected(bytes.error());
            }
            onVector(*meetingID, *idx, *bytes);
        }
    });
}

std::expected<std::vector<AskRetrievedChunk>, MeetingsDatabaseError> MeetingsDatabase::askRetrievedChunks(
    const std::vector<AskChunkAddress>& addresses)
{
    using Result = std::expected<std::vector<AskRetrievedChunk>, MeetingsDatabaseError>;
    if (addresses.empty()) {
        return std::vector<AskRetrievedChunk> {};
    }
    return m_dbQueue->read([&](Connection& connection) -> Result {
        std::string groups;
        for (std::size_t i = 0; i < addresses.size(); ++i) {
            groups += i ? ", (?, ?)" : "(?, ?)";
        }
        auto statement = connection.prepare(
            "SELECT c.meeting_id AS meeting_id, c.idx AS idx, c.turn_start_idx AS turn_start_idx,\n"
            "c.start_seconds AS start_seconds, c.speakers AS speakers, c.text AS text,\n"
            "m.slug AS slug, m.title AS title, m.started_at AS started_at\n"
            "FROM ask_chunk c\nJOIN meeting m ON m.id = c.meeting_id\n"
            "WHERE (c.meeting_id, c.idx) IN (VALUES " + groups + ")");
        if (!statement) {
            return std::unexpected(statement.error());
        }
        int index = 1;
        for (const AskChunkAddress& address : addresses) {
            statement->bind(index, address.meetingID);
            statement->bind(index + 1, address.idx);
            index += 2;
        }
        std::map<AskChunkAddress, AskRetrievedChunk> found;
        for (;;) {
            const auto more = statement->step();
            if (!more) {
                return std::unexpected(more.error());
            }
            if (!*more) {
                break;
            }
            const Row row = statement->row();
            rowcoding::ColumnReader r(row);
            AskRetrievedChunk chunk {{r.text("meeting_id"), r.int64("idx")}, r.text("slug"), r.text("title"),
                                     r.date("started_at"), r.int64("turn_start_idx"), r.real("start_seconds"),
                                     speakersOf(r.optionalText("speakers")), r.text("text")};
            if (r.error()) {
                return std::unexpected(*r.error());
            }
            found.emplace(chunk.address, std::move(chunk));
        }
        std::vector<AskRetrievedChunk> chunks;
        for (const AskChunkAddress& address : addresses) {
            if (const auto hit = found.find(address); hit != found.end()) {
                chunks.push_back(hit->second);
            }
        }
        return chunks;
    });
}
