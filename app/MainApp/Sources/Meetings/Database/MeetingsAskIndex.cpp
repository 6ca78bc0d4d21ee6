// The Ask index store: transcript windows with their embedding vectors, and the state that
// says for which chunker version and model a meeting was indexed.

#include "Meetings/Database/MeetingsDatabase.h"

#include "Meetings/Database/MeetingQueries.h"
#include "Meetings/Database/RowCoding.h"
#include "Support/Database/DatabaseValues.h"
#include "Support/Logging.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <unordered_map>
#include <unordered_set>

namespace {

std::vector<std::string> speakersOf(const std::optional<std::string>& json)
{
    if (!json) {
        return {};
    }
    auto decoded = dbvalue::decodeStringList(*json);
    return decoded ? std::move(*decoded) : std::vector<std::string> {};  // unreadable: no speakers
}

float storedFloat(std::span<const std::uint8_t> stored, std::size_t i)
{
    std::uint32_t bits = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&bits, stored.data() + i * 4, 4);
    } else {
        for (std::size_t b = 0; b < 4; ++b) {
            bits |= std::uint32_t(stored[i * 4 + b]) << (8 * b);
        }
    }
    return std::bit_cast<float>(bits);
}

}  // namespace

struct AskVectorKeep {
    std::mutex mutex;  // one question's snapshot at a time
    std::size_t budget = MeetingsDatabase::defaultAskVectorBudget;
    std::size_t bytes = 0;
    std::unordered_map<std::string, std::shared_ptr<const AskKeptMeeting>> meetings;
    // Numbers index state rows; used on the write queue only.
    std::mt19937_64 generations {std::random_device {}()};

    void drop(std::unordered_map<std::string, std::shared_ptr<const AskKeptMeeting>>::iterator at)
    {
        bytes -= at->second->bytes();
        meetings.erase(at);
    }

    // Makes room first from meetings the current walk did not list; none of the listed ones is
    // dropped for a newcomer.
    void keep(std::shared_ptr<const AskKeptMeeting> meeting, const std::unordered_set<std::string_view>& listed)
    {
        if (const auto old = meetings.find(meeting->id); old != meetings.end()) {
            drop(old);
        }
        const std::size_t size = meeting->bytes();
        for (auto it = meetings.begin(); bytes + size > budget && it != meetings.end();) {
            if (listed.contains(it->first)) {
                ++it;
                continue;
            }
            const auto next = std::next(it);
            drop(it);
            it = next;
        }
        if (bytes + size > budget) {
            return;
        }
        bytes += size;
        std::string id = meeting->id;
        meetings.emplace(std::move(id), std::move(meeting));
    }

    void shrinkTo(std::size_t limit)
    {
        budget = limit;
        while (bytes > budget && !meetings.empty()) {
            drop(meetings.begin());
        }
    }
};

std::size_t AskKeptMeeting::bytes() const
{
    return sizeof(AskKeptMeeting) + id.capacity() + windows.capacity() * sizeof(AskKeptWindow) + codes.capacity();
}

void AskKeptMeeting::add(std::int64_t idx, std::span<const std::uint8_t> stored)
{
    const std::size_t size = stored.size() / 4;
    if (windows.empty()) {
        dimension = stored.size() % 4 == 0 ? size : 0;
    }
    AskKeptWindow window;
    window.idx = idx;
    const std::size_t at = codes.size();
    codes.resize(at + dimension, 0);
    if (stored.size() % 4 != 0 || size != dimension) {
        window.exactOnly = true;
        windows.push_back(window);
        return;
    }
    double squares = 0;
    float largest = 0;
    bool finite = true;
    for (std::size_t i = 0; i < size; ++i) {
        const float value = storedFloat(stored, i);
        finite = finite && std::isfinite(value);
        squares += double(value) * double(value);
        largest = std::max(largest, std::abs(value));
    }
    window.norm = std::sqrt(squares);
    window.scale = largest / 127.0f;
    // All zeros scores nothing either way; outside these bounds single-precision sums could
    // underflow or overflow where the margin assumes they do not.
    if (!finite || (window.norm != 0 && !(window.norm >= 1e-15 && window.norm <= 1e15 && std::isnormal(window.scale)))) {
        window.exactOnly = true;
        windows.push_back(window);
        return;
    }
    double codeSquares = 0;
    double errorSquares = 0;
    for (std::size_t i = 0; i < size && window.norm != 0; ++i) {
        const float value = storedFloat(stored, i);
        const long code = std::clamp(std::lrint(value / window.scale), -127L, 127L);
        codes[at + i] = std::int8_t(code);
        const double kept = double(window.scale) * double(code);
        const double error = double(value) - kept;
        codeSquares += kept * kept;
        errorSquares += error * error;
    }
    window.codeNorm = std::sqrt(codeSquares);
    window.errorNorm = std::sqrt(errorSquares) * (1 + 1e-9);  // the sums' own rounding
    windows.push_back(window);
}

std::shared_ptr<AskVectorKeep> MeetingsDatabase::makeAskVectorKeep()
{
    return std::make_shared<AskVectorKeep>();
}

void MeetingsDatabase::setAskVectorBudget(std::size_t bytes)
{
    std::lock_guard lock(m_askKeep->mutex);
    m_askKeep->shrinkTo(bytes);
}

std::size_t MeetingsDatabase::keptAskVectorBytes() const
{
    std::lock_guard lock(m_askKeep->mutex);
    return m_askKeep->bytes;
}

namespace {

// A meeting's windows and state as given, inside the caller's write. The state row gets a
// random number no other row has: kept vectors are checked against it.
std::expected<void, DatabaseError> writeAskIndex(Connection& connection, AskVectorKeep& keep, const std::string& id,
                                                 const std::vector<AskEmbeddedChunk>& embedded,
                                                 std::int64_t chunkerVersion, std::string_view modelID,
                                                 jsonenc::Timestamp now)
{
    if (const auto deleted = MeetingsDatabase::deleteAskIndex(connection, id); !deleted) {
        return deleted;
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
    std::int64_t generation = 0;
    for (;;) {
        generation = std::int64_t(keep.generations() >> 1) | 1;
        const auto taken = connection.scalar("SELECT 1 FROM ask_index_state WHERE rowid = ?", {generation});
        if (!taken) {
            return std::unexpected(taken.error());
        }
        if (!*taken) {
            break;
        }
    }
    const auto state = connection.run(
        "INSERT INTO ask_index_state (rowid, meeting_id, chunker_version, embed_model_id, chunk_count, updated_at)\n"
        "VALUES (?, ?, ?, ?, ?, ?)",
        {generation, id, chunkerVersion, std::string(modelID), std::int64_t(embedded.size()), rowcoding::date(now)});
    if (!state) {
        return std::unexpected(state.error());
    }
    return {};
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
        if (const auto written = writeAskIndex(connection, *m_askKeep, std::string(meetingID), embedded, chunkerVersion,
                                               modelID, now);
            !written) {
            return std::unexpected(written.error());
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
        if (const auto done = writeAskIndex(connection, *m_askKeep, std::string(meetingID), embedded, chunkerVersion,
                                            modelID, now);
            !done) {
            return std::unexpected(done.error());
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

namespace {

TALLYHOLLOW_LOG(askScanLog, "MeetingsAskScan")

struct IndexedMeeting {
    std::string id;
    std::int64_t chunkCount = 0;
    std::int64_t generation = 0;  // its index state row's number
};

// The meetings whose windows a scan reads, in its order: newest first.
std::expected<std::vector<IndexedMeeting>, DatabaseError> indexedMeetings(Connection& connection,
                                                                           std::int64_t chunkerVersion,
                                                                           std::string_view modelID,
                                                                           const WorkspaceID& workspace)
{
    auto statement = connection.prepareCached(
        "SELECT m.id, s.chunk_count, s.rowid\nFROM meeting m\nJOIN ask_index_state s ON s.meeting_id = m.id\n"
        "WHERE s.embed_model_id = ? AND s.chunker_version = ? AND m.workspace_id = ?\n"
        "ORDER BY m.started_at DESC, m.slug DESC");
    if (!statement) {
        return std::unexpected(statement.error());
    }
    statement->bind(1, std::string(modelID)).bind(2, chunkerVersion).bind(3, workspace.rawValue);
    std::vector<IndexedMeeting> meetings;
    for (;;) {
        const auto more = statement->step();
        if (!more) {
            return std::unexpected(more.error());
        }
        if (!*more) {
            return meetings;
        }
        const Row row = statement->row();
        const auto id = row.textView(0, "id");
        if (!id) {
            return std::unexpected(id.error());
        }
        const auto count = row.int64At(1, "chunk_count");
        if (!count) {
            return std::unexpected(count.error());
        }
        const auto generation = row.int64At(2, "rowid");
        if (!generation) {
            return std::unexpected(generation.error());
        }
        if (*count > 0) {
            meetings.push_back({std::string(*id), *count, *generation});
        }
    }
}

// One meeting's windows by idx, checked again against the stamp and workspace in the same
// statement: a meeting indexed anew or moved since the list was read is read as it is now.
std::expected<void, DatabaseError> scanMeetings(Connection& connection, std::span<const IndexedMeeting> meetings,
                                                std::int64_t chunkerVersion, std::string_view modelID,
                                                const WorkspaceID& workspace,
                                                const MeetingsDatabase::AskVectorVisitor& onVector)
{
    auto statement = connection.prepareCached(
        "SELECT c.idx, c.vector\nFROM ask_chunk c\nJOIN ask_index_state s ON s.meeting_id = c.meeting_id\n"
        "JOIN meeting m ON m.id = c.meeting_id\n"
        "WHERE c.meeting_id = ? AND s.embed_model_id = ? AND s.chunker_version = ? AND m.workspace_id = ?\n"
        "ORDER BY c.idx");
    if (!statement) {
        return std::unexpected(statement.error());
    }
    for (const IndexedMeeting& meeting : meetings) {
        statement->reset();
        statement->bind(1, meeting.id).bind(2, std::string(modelID)).bind(3, chunkerVersion).bind(4, workspace.rawValue);
        // Columns by position: a name lookup per row costs more than the row at this size.
        for (;;) {
            const auto more = statement->step();
            if (!more) {
                return std::unexpected(more.error());
            }
            if (!*more) {
                break;
            }
            const Row row = statement->row();
            const auto idx = row.int64At(0, "idx");
            if (!idx) {
                return std::unexpected(idx.error());
            }
            const auto bytes = row.blobView(1, "vector");
            if (!bytes) {
                return std::unexpected(bytes.error());
            }
            onVector(meeting.id, *idx, *bytes);
        }
    }
    return {};
}

// Contiguous runs of meetings with about as many windows each; fewer runs than asked when
// there are fewer meetings.
std::vector<std::span<const IndexedMeeting>> splitInShares(const std::vector<IndexedMeeting>& meetings,
                                                           std::size_t shares)
{
    std::int64_t total = 0;
    for (const IndexedMeeting& meeting : meetings) {
        total += meeting.chunkCount;
    }
    std::vector<std::span<const IndexedMeeting>> runs;
    std::size_t first = 0;
    std::int64_t before = 0;
    for (std::size_t i = 0; i < meetings.size(); ++i) {
        const auto share = std::size_t(before * std::int64_t(shares) / std::max<std::int64_t>(total, 1));
        if (share >= runs.size() + 1 && i > first) {
            runs.emplace_back(meetings.data() + first, i - first);
            first = i;
        }
        before += meetings[i].chunkCount;
    }
    if (first < meetings.size()) {
        runs.emplace_back(meetings.data() + first, meetings.size() - first);
    }
    return runs;
}

}  // namespace

std::expected<void, MeetingsDatabaseError> MeetingsDatabase::scanAskVectors(std::int64_t chunkerVersion,
                                                                            std::string_view modelID,
                                                                            const WorkspaceID& workspace,
                                                                            const AskVectorVisitor& onVector)
{
    return scanAskVectorsInShares(chunkerVersion, modelID, workspace, std::span(&onVector, 1));
}

std::expected<void, MeetingsDatabaseError> MeetingsDatabase::scanAskVectorsInShares(
    std::int64_t chunkerVersion, std::string_view modelID, const WorkspaceID& workspace,
    std::span<const AskVectorVisitor> visitors)
{
    if (visitors.empty()) {
        return {};
    }
    const auto onOwnConnection = [&]() -> std::expected<void, MeetingsDatabaseError> {
        // One snapshot for the list and the windows; the shares are read one after another,
        // each to its own visitor.
        return m_dbQueue->readSnapshot([&](Connection& connection) -> std::expected<void, MeetingsDatabaseError> {
            const auto meetings = indexedMeetings(connection, chunkerVersion, modelID, workspace);
            if (!meetings) {
                return std::unexpected(meetings.error());
            }
            const auto runs = splitInShares(*meetings, visitors.size());
            for (std::size_t share = 0; share < runs.size(); ++share) {
                if (const auto read = scanMeetings(connection, runs[share], chunkerVersion, modelID, workspace,
                                                   visitors[share]);
                    !read) {
                    return std::unexpected(read.error());
                }
            }
            return {};
        });
    };
    if (visitors.size() == 1 || !m_readers) {
        return onOwnConnection();
    }
    if (const auto opened = m_readers->open(visitors.size()); !opened) {
        qCWarning(askScanLog).noquote() << logging::Line("ask_readers_unavailable").field("sqlite", opened.error().sqliteCode);
        return onOwnConnection();
    }
    // The list is read on a reader too, so a write in progress on the database's own queue
    // holds up nothing here.
    std::vector<IndexedMeeting> meetings;
    const auto listed = m_readers->readShares(1, [&](Connection& connection, std::size_t) -> std::expected<void, DatabaseError> {
        auto read = indexedMeetings(connection, chunkerVersion, modelID, workspace);
        if (!read) {
            return std::unexpected(read.error());
        }
        meetings = std::move(*read);
        return {};
    });
    if (!listed) {
        return std::unexpected(listed.error());
    }
    const auto runs = splitInShares(meetings, visitors.size());
    const auto read = m_readers->readShares(runs.size(), [&](Connection& connection, std::size_t share) {
        return scanMeetings(connection, runs[share], chunkerVersion, modelID, workspace, visitors[share]);
    });
    if (!read) {
        return std::unexpected(read.error());
    }
    return {};
}

namespace {

// The search index numbers a meeting's rows block << 24 | slot: slot 0 its title, 1 its summary,
// 2 on its transcript (see MeetingsSearchIndex.cpp).
constexpr int searchSlotBits = 24;

struct LexicalMeeting {
    std::int64_t block = 0;
    std::int64_t matches = 0;
    double best = 0;  // bm25: lower is better
    struct Row {
        double score = 0;
        std::int64_t rowid = 0;
    };
    std::vector<Row> excerpts;  // best first, equal scores in rowid order
};

// Every transcript row holding the question, scored, in one pass: a meeting's best score and
// its best rows, kept as the library search keeps them.
std::expected<std::vector<LexicalMeeting>, DatabaseError> scoredTranscriptBlocks(Connection& connection,
                                                                                 const std::string& match,
                                                                                 std::size_t excerptLimit)
{
    auto statement = connection.prepareCached(
        "SELECT rowid, bm25(meeting_search, 0.0, 0.0, 0.0, 0.0, 2.0, 1.0) FROM meeting_search\n"
        "WHERE meeting_search MATCH ? AND (rowid & 16777215) >= 2");
    if (!statement) {
        return std::unexpected(statement.error());
    }
    statement->bind(1, match);
    std::vector<LexicalMeeting> meetings;
    std::unordered_map<std::int64_t, std::size_t> byBlock;
    const auto read = meetingqueries::forEachRow(*statement, [&](const Row& row) -> std::expected<void, DatabaseError> {
        const SqlValue rowidValue = row.valueAt(0);
        const SqlValue scoreValue = row.valueAt(1);
        const auto* rowid = std::get_if<std::int64_t>(&rowidValue);
        const auto* score = std::get_if<double>(&scoreValue);
        if (!rowid || !score) {
            return std::unexpected(DatabaseError {DatabaseError::Kind::decode, 0, "search: unexpected score row"});
        }
        const std::int64_t block = *rowid >> searchSlotBits;
        auto [at, added] = byBlock.try_emplace(block, meetings.size());
        if (added) {
            meetings.push_back({block, 0, *score, {}});
        }
        LexicalMeeting& meeting = meetings[at->second];
        ++meeting.matches;
        meeting.best = std::min(meeting.best, *score);
        if (excerptLimit == 0) {
            return {};
        }
        // An equal score never displaces an earlier row.
        auto& rows = meeting.excerpts;
        if (rows.size() == excerptLimit) {
            if (!(*score < rows.back().score)) {
                return {};
            }
            rows.pop_back();
        }
        const auto place = std::ranges::upper_bound(rows, *score, {}, &LexicalMeeting::Row::score);
        rows.insert(place, {*score, *rowid});
        return {};
    });
    if (!read) {
        return std::unexpected(read.error());
    }
    return meetings;
}

std::string jsonList(const std::vector<std::int64_t>& values)
{
    std::string list = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        list += (i ? "," : "") + std::to_string(values[i]);
    }
    return list + "]";
}

}  // namespace

std::expected<std::vector<AskLexicalHit>, MeetingsDatabaseError> MeetingsDatabase::askLexicalHits(
    std::string_view question, const WorkspaceID& workspace, std::int64_t meetingLimit, std::int64_t snippetsPerMeeting,
    jsonenc::Timestamp now)
{
    using Result = std::expected<std::vector<AskLexicalHit>, MeetingsDatabaseError>;
    if (meetingLimit < 1 || snippetsPerMeeting < 0) {
        return std::vector<AskLexicalHit> {};
    }
    const auto expression = MeetingSearchMatchExpression::from(question);
    if (!expression) {
        return std::vector<AskLexicalHit> {};
    }
    // The library search's ranking over transcripts alone, without the excerpt texts, the
    // fields and the records Ask does not use: every matching row is scored in one pass, so
    // the query's prefixes are expanded once.
    return m_dbQueue->readSnapshot([&](Connection& connection) -> Result {
        auto scored = scoredTranscriptBlocks(connection, expression->sql, std::size_t(snippetsPerMeeting));
        if (!scored) {
            return std::unexpected(scored.error());
        }
        if (scored->empty()) {
            return std::vector<AskLexicalHit> {};
        }
        // Owners and starts from the indexes alone: a meeting row holds its whole transcript.
        std::unordered_map<std::int64_t, SqlValue> startOfRow;
        const SqlValue workspaceArgument[] = {workspace.rawValue};
        const auto starts = meetingqueries::forEachRow(
            connection, "SELECT rowid, started_at FROM meeting WHERE workspace_id = ?", workspaceArgument,
            [&](const Row& row) -> std::expected<void, DatabaseError> {
                const SqlValue rowid = row.valueAt(0);
                if (const auto* number = std::get_if<std::int64_t>(&rowid)) {
                    startOfRow.emplace(*number, row.valueAt(1));
                    return {};
                }
                return std::unexpected(DatabaseError {DatabaseError::Kind::decode, 0, "search: unreadable meeting"});
            });
        if (!starts) {
            return std::unexpected(starts.error());
        }
        std::vector<std::int64_t> blocks;
        for (const LexicalMeeting& meeting : *scored) {
            blocks.push_back(meeting.block);
        }
        struct Owner {
            std::string id;
            jsonenc::Timestamp startedAt {};
        };
        std::unordered_map<std::int64_t, Owner> ownerOfBlock;
        const SqlValue blockArgument[] = {jsonList(blocks)};
        const auto owners = meetingqueries::forEachRow(
            connection,
            "SELECT j.value, b.meeting_id, m.rowid FROM json_each(?) j\n"
            "JOIN search_index_block b ON b.block = j.value JOIN meeting m ON m.id = b.meeting_id",
            blockArgument, [&](const Row& row) -> std::expected<void, DatabaseError> {
                const SqlValue block = row.valueAt(0);
                const SqlValue id = row.valueAt(1);
                const SqlValue rowid = row.valueAt(2);
                const auto* blockNumber = std::get_if<std::int64_t>(&block);
                const auto* idText = std::get_if<std::string>(&id);
                const auto* rowNumber = std::get_if<std::int64_t>(&rowid);
                if (!blockNumber || !idText || !rowNumber) {
                    return std::unexpected(DatabaseError {DatabaseError::Kind::decode, 0, "search: unreadable block owner"});
                }
                const auto start = startOfRow.find(*rowNumber);
                if (start == startOfRow.end()) {
                    return {};  // another workspace
                }
                auto startedAt = dbvalue::parseDate(start->second, "started_at");
                if (!startedAt) {
                    return std::unexpected(startedAt.error());
                }
                ownerOfBlock.emplace(*blockNumber, Owner {*idText, *startedAt});
                return {};
            });
        if (!owners) {
            return std::unexpected(owners.error());
        }
        std::vector<SearchHit> hits;
        std::unordered_map<std::string, const LexicalMeeting*> byID;
        for (const LexicalMeeting& meeting : *scored) {
            const auto owner = ownerOfBlock.find(meeting.block);
            if (owner == ownerOfBlock.end()) {
                continue;
            }
            SearchHit hit;
            hit.meeting.id = owner->second.id;
            hit.meeting.startedAt = owner->second.startedAt;
            hit.count = {meeting.matches, MeetingSearchField::transcript};
            hit.bestScore = meeting.best;
            byID.emplace(hit.meeting.id, &meeting);
            hits.push_back(std::move(hit));
        }
        const std::vector<SearchHit> kept = ranked(std::move(hits), meetingLimit, now);

        // The excerpt rows' turns.
        std::vector<std::int64_t> excerptRows;
        for (const SearchHit& hit : kept) {
            for (const LexicalMeeting::Row& row : byID.at(hit.meeting.id)->excerpts) {
                excerptRows.push_back(row.rowid);
            }
        }
        std::unordered_map<std::int64_t, std::optional<std::int64_t>> turnOfRow;
        if (!excerptRows.empty()) {
            const SqlValue rowsArgument[] = {jsonList(excerptRows)};
            const auto turns = meetingqueries::forEachRow(
                connection, "SELECT rowid, field, idx FROM meeting_search WHERE rowid IN (SELECT value FROM json_each(?))",
                rowsArgument, [&](const Row& row) -> std::expected<void, DatabaseError> {
                    rowcoding::ColumnReader r(row);
                    const std::int64_t rowid = r.int64("rowid");
                    const std::string field = r.text("field");
                    const std::optional<std::int64_t> turn =
                        field == "transcript" ? r.optionalInt64("idx") : std::optional<std::int64_t> {};
                    if (r.error()) {
                        return std::unexpected(*r.error());
                    }
                    turnOfRow.emplace(rowid, turn);
                    return {};
                });
            if (!turns) {
                return std::unexpected(turns.error());
            }
        }

        auto spansOf = connection.prepareCached(
            "SELECT idx, turn_start_idx, turn_end_idx FROM ask_chunk WHERE meeting_id = ? ORDER BY idx");
        if (!spansOf) {
            return std::unexpected(spansOf.error());
        }
        std::vector<AskLexicalHit> found;
        for (const SearchHit& hit : kept) {
            AskLexicalHit lexical;
            lexical.meetingID = hit.meeting.id;
            for (const LexicalMeeting::Row& row : byID.at(hit.meeting.id)->excerpts) {
                const auto turn = turnOfRow.find(row.rowid);
                if (turn == turnOfRow.end()) {
                    return std::unexpected(DatabaseError {DatabaseError::Kind::decode, 0, "search: excerpt row missing"});
                }
                if (turn->second) {
                    lexical.turns.push_back(*turn->second);
                }
            }
            spansOf->reset();
            spansOf->bind(1, lexical.meetingID);
            for (;;) {
                const auto more = spansOf->step();
                if (!more) {
                    return std::unexpected(more.error());
                }
                if (!*more) {
                    break;
                }
                const Row row = spansOf->row();
                const auto idx = row.int64At(0, "idx");
                const auto start = row.int64At(1, "turn_start_idx");
                const auto end = row.int64At(2, "turn_end_idx");
                if (!idx || !start || !end) {
                    return std::unexpected(!idx ? idx.error() : !start ? start.error() : end.error());
                }
                lexical.spans.push_back({*idx, *start, *end});
            }
            found.push_back(std::move(lexical));
        }
        return found;
    });
}

std::expected<void, DatabaseError> AskIndexSnapshot::walk(std::int64_t chunkerVersion, std::string_view modelID,
                                                         const WorkspaceID& workspace, const KeptVisitor& onKept,
                                                         const StoredVisitor& onStored)
{
    const auto meetings = indexedMeetings(m_connection, chunkerVersion, modelID, workspace);
    if (!meetings) {
        return std::unexpected(meetings.error());
    }
    std::unordered_set<std::string_view> listed;
    for (const IndexedMeeting& meeting : *meetings) {
        listed.insert(meeting.id);
    }
    const bool keeping = m_keep.budget > 0;
    for (const IndexedMeeting& meeting : *meetings) {
        if (const auto kept = m_keep.meetings.find(meeting.id);
            kept != m_keep.meetings.end() && kept->second->generation == meeting.generation) {
            onKept(*kept->second);
            continue;
        }
        auto fresh = std::make_shared<AskKeptMeeting>();
        fresh->id = meeting.id;
        fresh->generation = meeting.generation;
        const auto read = scanMeetings(m_connection, std::span(&meeting, 1), chunkerVersion, modelID, workspace,
                                       [&](std::string_view id, std::int64_t idx, std::span<const std::uint8_t> bytes) {
                                           onStored(id, idx, bytes);
                                           if (keeping) {
                                               fresh->add(idx, bytes);
                                           }
                                       });
        if (!read) {
            return std::unexpected(read.error());
        }
        if (keeping) {
            fresh->windows.shrink_to_fit();
            fresh->codes.shrink_to_fit();
            m_keep.keep(std::move(fresh), listed);
        }
    }
    return {};
}

std::expected<void, DatabaseError> AskIndexSnapshot::storedVectors(std::span<const AskChunkAddress> addresses,
                                                                   const StoredVisitor& onStored)
{
    auto statement = m_connection.prepareCached("SELECT vector FROM ask_chunk WHERE meeting_id = ? AND idx = ?");
    if (!statement) {
        return std::unexpected(statement.error());
    }
    for (const AskChunkAddress& address : addresses) {
        statement->reset();
        statement->bind(1, address.meetingID).bind(2, address.idx);
        const auto found = statement->step();
        if (!found) {
            return std::unexpected(found.error());
        }
        if (!*found) {
            continue;
        }
        const Row row = statement->row();
        const auto bytes = row.blobView(0, "vector");
        if (!bytes) {
            return std::unexpected(bytes.error());
        }
        onStored(address.meetingID, address.idx, *bytes);
    }
    return {};
}

std::expected<void, MeetingsDatabaseError> MeetingsDatabase::readAskIndex(
    const std::function<std::expected<void, DatabaseError>(AskIndexSnapshot&)>& work)
{
    std::lock_guard lock(m_askKeep->mutex);
    const auto inSnapshot = [&](Connection& connection) -> std::expected<void, DatabaseError> {
        AskIndexSnapshot snapshot(connection, *m_askKeep);
        return work(snapshot);
    };
    // On a read connection a write in progress, or a library search on the database's own
    // queue, holds up nothing here.
    if (m_readers) {
        if (const auto opened = m_readers->open(1); opened) {
            const auto read = m_readers->readShares(1, [&](Connection& connection, std::size_t) {
                return inSnapshot(connection);
            });
            if (!read) {
                return std::unexpected(read.error());
            }
            return {};
        } else {
            qCWarning(askScanLog).noquote() << logging::Line("ask_readers_unavailable").field("sqlite", opened.error().sqliteCode);
        }
    }
    return m_dbQueue->readSnapshot([&](Connection& connection) -> std::expected<void, MeetingsDatabaseError> {
        if (const auto read = inSnapshot(connection); !read) {
            return std::unexpected(read.error());
        }
        return {};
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
