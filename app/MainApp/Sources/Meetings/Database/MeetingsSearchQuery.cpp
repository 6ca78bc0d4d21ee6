// Library search over the index: find the matching meetings by rowid alone, score only those
// that could be kept, making excerpts in the same statement for the rows that could be shown,
// then rank by relevance and recency.

#include "Meetings/Database/MeetingQueries.h"
#include "Meetings/Database/MeetingsDatabase.h"

#include "Meetings/Database/RowCoding.h"
#include "Support/Database/DatabaseValues.h"
#include "Support/CancellationToken.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <tuple>
#include <unordered_map>

namespace {

constexpr std::string_view slotOfRow = "(rowid & 16777215)";  // the low 24 bits: see MeetingsSearchIndex.cpp
constexpr int meetingsSearchQuerySlotBits = 24;
constexpr std::int64_t slotMask = (std::int64_t {1} << meetingsSearchQuerySlotBits) - 1;

bool everyField(const std::set<MeetingSearchField>& fields)
{
    return fields.empty() || fields.size() == 3;
}

// The rows of the chosen fields, told apart by their slot.
std::string slotScope(const std::set<MeetingSearchField>& fields)
{
    if (everyField(fields)) {
        return {};
    }
    std::string clause;
    for (const MeetingSearchField field : fields) {
        clause += clause.empty() ? " AND (" : " OR ";
        clause += std::string(slotOfRow);
        switch (field) {
        case MeetingSearchField::title:
            clause += " = 0";
            break;
        case MeetingSearchField::protocolDoc:
            clause += " = 1";
            break;
        case MeetingSearchField::transcript:
            clause += " >= 2";
            break;
        }
    }
    return clause + ")";
}

MeetingSearchField fieldOfRank(std::int64_t rank)
{
    return rank == 0 ? MeetingSearchField::title
        : rank == 2  ? MeetingSearchField::protocolDoc
                     : MeetingSearchField::transcript;
}

}  // namespace

namespace {

// What the first, score-free pass learns of one meeting's block.
struct Candidate {
    std::int64_t block = 0;
    std::int64_t matches = 0;
    std::int64_t strongest = 3;  // 0 title, 2 summary, 3 transcript, as fieldOfRank reads it
    // The most any of its rows' bm25 could be per unit of the highest idf, once its rows' hits
    // are read.
    double frequency = 0;
    std::string id;
    jsonenc::Timestamp startedAt {};
    double bound = 0;  // the highest rank score the meeting could reach
    std::optional<double> best;  // its best bm25, once scored
    // Its best rows outside the title so far, by score then rowid, at most the excerpt limit;
    // each row gets its excerpt as it arrives.
    struct ExcerptRow {
        double score = 0;
        std::int64_t rowid = 0;
        std::string text;
    };
    std::vector<ExcerptRow> excerpts;
    bool excerptsMade = false;  // whether its excerpt rows get their texts as they arrive
};

std::int64_t rankOfSlot(std::int64_t slot)
{
    return slot == 0 ? 0 : slot == 1 ? 2 : 3;
}

bool slotInScope(std::int64_t slot, const std::set<MeetingSearchField>& fields)
{
    if (everyField(fields)) {
        return true;
    }
    const MeetingSearchField field = slot == 0 ? MeetingSearchField::title
        : slot == 1                            ? MeetingSearchField::protocolDoc
                                               : MeetingSearchField::transcript;
    return fields.contains(field);
}

std::expected<std::int64_t, DatabaseError> integerOf(const SqlValue& value)
{
    if (const auto* n = std::get_if<std::int64_t>(&value)) {
        return *n;
    }
    return std::unexpected(DatabaseError {DatabaseError::Kind::decode, 0, "search: not an integer"});
}

std::string blockList(const std::vector<Candidate*>& candidates)
{
    nlohmann::json list = nlohmann::json::array();
    for (const Candidate* candidate : candidates) {
        list.push_back(candidate->block);
    }
    return list.dump();
}

// The rowids from the first listed block to the end of the last: the full-text table seeks
// to this range instead of reading every match, where the block list alone is tested row by row.
std::pair<std::int64_t, std::int64_t> rowidRange(const std::vector<Candidate*>& candidates)
{
    std::int64_t first = std::numeric_limits<std::int64_t>::max();
    std::int64_t last = 0;
    for (const Candidate* candidate : candidates) {
        first = std::min(first, candidate->block);
        last = std::max(last, candidate->block);
    }
    return {first << meetingsSearchQuerySlotBits, (last + 1) << meetingsSearchQuerySlotBits};
}

struct MatchedBlocks {
    std::vector<Candidate> candidates;  // ascending block
    std::int64_t allRows = 0;  // rows matching anywhere, whatever the scope
    // Each phrase's rows and the table's, where the match walk counted them.
    std::optional<FullTextPhraseRows> phraseRows;
    std::int64_t tableRows = 0;
    // false: the walk stopped at half the table, so no candidate is listed and the phrase's
    // count is a lower bound, enough for its idf (at bm25's floor).
    bool complete = true;
};

// One word or prefix over every field and date: the walk may stop at half the table, since the
// newest meetings can then be scored without knowing the others.
bool mayStopAtHalf(const ScopedQuery& query)
{
    return query.expression.tokens.size() == 1 && everyField(query.fields) && !query.startedAfter
        && !query.startedBefore;
}

// Counts one matching row in its meeting's block, when its field is in scope.
void addMatchingRow(MatchedBlocks& matched, std::int64_t rowid, const std::set<MeetingSearchField>& fields)
{
    ++matched.allRows;
    const std::int64_t slot = rowid & slotMask;
    if (!slotInScope(slot, fields)) {
        return;
    }
    const std::int64_t block = rowid >> meetingsSearchQuerySlotBits;
    if (matched.candidates.empty() || matched.candidates.back().block != block) {
        Candidate next;
        next.block = block;
        matched.candidates.push_back(std::move(next));
    }
    Candidate& candidate = matched.candidates.back();
    ++candidate.matches;
    candidate.strongest = std::min(candidate.strongest, rankOfSlot(slot));
}

// Matching rows by rowid alone, walked in C with each phrase's row count, the idf that scoring
// needs: no statement step per row. None where the walk cannot take the query.
std::expected<std::optional<MatchedBlocks>, DatabaseError> walkedBlocks(Connection& connection, const ScopedQuery& query)
{
    auto statement = connection.prepareCached(
        "SELECT tallyhollow_search_matches(meeting_search, ?1) FROM meeting_search WHERE meeting_search MATCH ?2 LIMIT 1");
    if (!statement) {
        return std::unexpected(statement.error());
    }
    FullTextMatches matches;
    matches.interrupted = [&connection] { return connection.interruptRequested(); };
    matches.stopAtHalf = mayStopAtHalf(query);
    statement->bindPointer(1, &matches, fullTextMatchesType).bind(2, query.expression.sql);
    bool matching = false;
    const auto read = meetingqueries::forEachRow(*statement, [&](const Row&) -> std::expected<void, DatabaseError> {
        matching = true;
        return {};
    });
    if (!read) {
        return std::unexpected(read.error());
    }
    MatchedBlocks matched;
    if (!matching) {
        return matched;
    }
    if (!matches.walked) {
        return std::nullopt;
    }
    matched.phraseRows = std::move(matches.phraseRows);
    matched.tableRows = matches.tableRows;
    matched.complete = matches.complete;
    if (!matched.complete) {
        return matched;
    }
    for (const std::int64_t rowid : matches.rowids) {
        addMatchingRow(matched, rowid, query.fields);
    }
    return matched;
}

// The index keeps its own lists for prefixes of up to this many characters (its prefix option); a
// longer prefix merges the lists of every word it begins, once per statement.
constexpr std::size_t longestIndexedPrefix = 6;

// Whether the walk in C is cheaper than stepping a statement: always for several phrases, whose
// rows scoring would count anyway, but one long prefix would be merged twice, once for the
// walking statement and once for the walk itself.
bool walkPays(const MeetingSearchMatchExpression& expression)
{
    if (expression.tokens.size() != 1 || !expression.sql.ends_with('*')) {
        return true;
    }
    const std::string& token = expression.tokens.front();
    // Characters, not bytes: UTF-8 continuation bytes are not counted.
    const auto characters = std::ranges::count_if(token, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
    return std::size_t(characters) <= longestIndexedPrefix;
}

// Matching rows by rowid alone: no stored column, no score, so this pass costs a fraction of
// one that scores every row.
std::expected<MatchedBlocks, DatabaseError> matchedBlocks(Connection& connection, const ScopedQuery& query)
{
    if (walkPays(query.expression)) {
        auto walked = walkedBlocks(connection, query);
        if (!walked) {
            return std::unexpected(walked.error());
        }
        if (*walked) {
            return std::move(**walked);
        }
    }
    auto statement = connection.prepareCached("SELECT rowid FROM meeting_search WHERE meeting_search MATCH ? ORDER BY rowid");
    if (!statement) {
        return std::unexpected(statement.error());
    }
    statement->bind(1, query.expression.sql);
    MatchedBlocks matched;
    const auto read = meetingqueries::forEachRow(*statement, [&](const Row& row) -> std::expected<void, DatabaseError> {
        const auto rowid = integerOf(row.valueAt(0));
        if (!rowid) {
            return std::unexpected(rowid.error());
        }
        addMatchingRow(matched, *rowid, query.fields);
        return {};
    });
    if (!read) {
        return std::unexpected(read.error());
    }
    return matched;
}

// The index's own form of a word made of ASCII letters and digits alone: its tokenizer folds
// such a word to lower case and nothing else. None for any other word.
std::optional<std::string> asciiTerm(std::string_view token)
{
    std::string term;
    term.reserve(token.size());
    for (const char c : token) {
        if (c >= 'A' && c <= 'Z') {
            term += char(c - 'A' + 'a');
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            term += c;
        } else {
            return std::nullopt;
        }
    }
    return term;
}

// The words of the index, one row per hit, read from the point a term seeks to.
struct IndexTermsTable {
    bool made = false;
};

// The first word of the index from `from` on that holds a hit, if any.
std::expected<std::optional<std::string>, DatabaseError> firstTermFrom(Connection& connection, const std::string& from)
{
    IndexTermsTable& table = connection.kept<IndexTermsTable>();
    if (!table.made) {
        const auto made = connection.execute(
            "CREATE VIRTUAL TABLE IF NOT EXISTS temp.meeting_search_terms USING fts5vocab(main, meeting_search, instance)");
        if (!made) {
            return std::unexpected(made.error());
        }
        table.made = true;
    }
    const auto term = connection.scalar("SELECT term FROM temp.meeting_search_terms WHERE term >= ?1 LIMIT 1", {from});
    if (!term) {
        return std::unexpected(term.error());
    }
    const auto* text = *term ? std::get_if<std::string>(&**term) : nullptr;
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

// The query with its last word matched whole when it is longer than the index's prefixes and
// begins exactly one word of the index. A longer prefix merges the lists of every word it
// begins in each statement that matches it; with a single such word, matching that word finds
// the same rows and hits, so scores and excerpts are the same, without the merge.
std::expected<MeetingSearchMatchExpression, DatabaseError> withLoneWordWhole(Connection& connection,
                                                                           MeetingSearchMatchExpression expression)
{
    const std::string& last = expression.tokens.back();
    const auto prefix = asciiTerm(last);
    if (!prefix || prefix->size() <= longestIndexedPrefix || !expression.sql.ends_with('*')) {
        return expression;
    }
    const auto first = firstTermFrom(connection, *prefix);
    if (!first) {
        return std::unexpected(first.error());
    }
    if (!*first || !(*first)->starts_with(*prefix)) {
        return expression;  // no word begins so: nothing matches either way
    }
    // Every longer word beginning with the first sorts at or after it followed by byte 1.
    const auto second = firstTermFrom(connection, **first + '\x01');
    if (!second) {
        return std::unexpected(second.error());
    }
    if (*second && (*second)->starts_with(*prefix)) {
        return expression;
    }
    const std::string quotedLast = '"' + last + "\"*";
    expression.sql.replace(expression.sql.size() - quotedLast.size(), quotedLast.size(), '"' + **first + '"');
    return expression;
}

std::string dateScope(const ScopedQuery& query, std::string_view table, std::vector<SqlValue>& arguments)
{
    std::string sql;
    if (query.startedAfter) {
        sql += " AND " + std::string(table) + "started_at > ?";
        arguments.push_back(rowcoding::date(*query.startedAfter));
    }
    if (query.startedBefore) {
        sql += " AND " + std::string(table) + "started_at < ?";
        arguments.push_back(rowcoding::date(*query.startedBefore));
    }
    return sql;
}

// A few candidates are looked up one by one; past this many, the workspace's starts are read
// from its index in one pass instead of reading a (large) meeting row per candidate.
constexpr std::size_t lookedUpCandidates = 16;

// Each index block's meeting in one workspace, with its start, read once and kept with the
// connection while nothing changes: a common word's thousands of candidates would otherwise
// be looked up on every search.
struct BlockOwner {
    std::string id;
    std::expected<jsonenc::Timestamp, DatabaseError> startedAt;
};
struct BlockOwners {
    std::unordered_map<std::int64_t, BlockOwner> byBlock;
    std::vector<std::int64_t> newestFirst;  // the blocks by start, latest first; ties by block
    std::optional<DatabaseError> unreadableStart;  // the first start that did not read
};

struct KeptBlockOwners {
    Connection::ChangeStamp stamp;
    std::map<std::string, std::shared_ptr<const BlockOwners>, std::less<>> byWorkspace;
};

// The starts of the meetings a statement lists (rowid, started_at), by meeting rowid, as stored.
std::expected<std::unordered_map<std::int64_t, SqlValue>, DatabaseError> meetingStarts(
    Connection& connection, const std::string& sql, const std::vector<SqlValue>& arguments)
{
    std::unordered_map<std::int64_t, SqlValue> startOfRow;
    const auto starts = meetingqueries::forEachRow(connection, sql, arguments,
                                                   [&](const Row& row) -> std::expected<void, DatabaseError> {
                                                       const auto rowid = integerOf(row.valueAt(0));
                                                       if (!rowid) {
                                                           return std::unexpected(rowid.error());
                                                       }
                                                       startOfRow.emplace(*rowid, row.valueAt(1));
                                                       return {};
                                                   });
    if (!starts) {
        return std::unexpected(starts.error());
    }
    return startOfRow;
}

std::expected<std::shared_ptr<const BlockOwners>, DatabaseError> readBlockOwners(Connection& connection,
                                                                                  const WorkspaceID& workspace)
{
    const auto starts = meetingStarts(connection, "SELECT rowid, started_at FROM meeting WHERE workspace_id = ?",
                                      {workspace.rawValue});
    if (!starts) {
        return std::unexpected(starts.error());
    }
    const std::unordered_map<std::int64_t, SqlValue>& startOfRow = *starts;
    auto owners = std::make_shared<BlockOwners>();
    owners->byBlock.reserve(startOfRow.size());
    // The ids come from the block table and the meeting id index alone.
    const auto read = meetingqueries::forEachRow(
        connection, "SELECT b.block, b.meeting_id, m.rowid FROM search_index_block b JOIN meeting m ON m.id = b.meeting_id",
        std::span<const SqlValue> {}, [&](const Row& row) -> std::expected<void, DatabaseError> {
            const auto block = integerOf(row.valueAt(0));
            const auto rowid = integerOf(row.valueAt(2));
            SqlValue id = row.valueAt(1);
            auto* text = std::get_if<std::string>(&id);
            if (!block || !rowid || !text) {
                return std::unexpected(DatabaseError {DatabaseError::Kind::decode, 0, "search: unreadable block owner"});
            }
            const auto start = startOfRow.find(*rowid);
            if (start != startOfRow.end()) {
                owners->byBlock.emplace(*block, BlockOwner {std::move(*text), dbvalue::parseDate(start->second, "started_at")});
            }
            return {};
        });
    if (!read) {
        return std::unexpected(read.error());
    }
    std::vector<std::pair<jsonenc::Timestamp, std::int64_t>> byStart;
    byStart.reserve(owners->byBlock.size());
    for (const auto& [block, owner] : owners->byBlock) {
        if (owner.startedAt) {
            byStart.emplace_back(*owner.startedAt, block);
        } else if (!owners->unreadableStart) {
            owners->unreadableStart = owner.startedAt.error();
        }
    }
    std::ranges::sort(byStart, [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    owners->newestFirst.reserve(byStart.size());
    for (const auto& [start, block] : byStart) {
        owners->newestFirst.push_back(block);
    }
    return owners;
}

// The workspace's block owners, kept with the connection until its change stamp moves.
std::expected<std::shared_ptr<const BlockOwners>, DatabaseError> blockOwners(Connection& connection,
                                                                              const WorkspaceID& workspace)
{
    KeptBlockOwners& kept = connection.kept<KeptBlockOwners>();
    const auto before = connection.changeStamp();
    if (!before) {
        return std::unexpected(before.error());
    }
    if (kept.stamp != *before) {
        kept.byWorkspace.clear();
    }
    if (const auto found = kept.byWorkspace.find(workspace.rawValue); found != kept.byWorkspace.end()) {
        return found->second;
    }
    auto owners = readBlockOwners(connection, workspace);
    if (!owners) {
        return std::unexpected(owners.error());
    }
    // Reads change nothing, so an unchanged stamp means both statements saw one state.
    const auto after = connection.changeStamp();
    if (!after) {
        return std::unexpected(after.error());
    }
    if (*after == *before) {
        kept.stamp = *after;
        kept.byWorkspace.emplace(workspace.rawValue, *owners);
    }
    return owners;
}

// Keeps the candidates of the query's workspace and dates, with their ids and starts.
std::expected<void, DatabaseError> keepInScope(Connection& connection, const ScopedQuery& query,
                                               std::vector<Candidate>& candidates)
{
    if (candidates.size() > lookedUpCandidates && !query.startedAfter && !query.startedBefore) {
        const auto owners = blockOwners(connection, query.workspace);
        if (!owners) {
            return std::unexpected(owners.error());
        }
        std::vector<Candidate> kept;
        kept.reserve(candidates.size());
        for (Candidate& candidate : candidates) {
            const auto owner = (*owners)->byBlock.find(candidate.block);
            if (owner == (*owners)->byBlock.end()) {
                continue;
            }
            if (!owner->second.startedAt) {
                return std::unexpected(owner->second.startedAt.error());
            }
            candidate.id = owner->second.id;
            candidate.startedAt = *owner->second.startedAt;
            kept.push_back(std::move(candidate));
        }
        candidates = std::move(kept);
        return {};
    }
    std::vector<Candidate*> all;
    all.reserve(candidates.size());
    for (Candidate& candidate : candidates) {
        all.push_back(&candidate);
    }
    struct Owner {
        std::string id;
        std::int64_t rowid = 0;
        SqlValue startedAt;
    };
    std::unordered_map<std::int64_t, Owner> ownerOfBlock;
    std::unordered_map<std::int64_t, SqlValue> startOfRow;
    const bool lookUp = candidates.size() <= lookedUpCandidates;
    std::vector<SqlValue> arguments {blockList(all)};
    std::string sql;
    if (lookUp) {
        // CROSS JOIN keeps the planner from walking the whole workspace instead.
        arguments.push_back(query.workspace.rawValue);
        sql = "SELECT j.value, b.meeting_id, m.rowid, m.started_at FROM json_each(?) j\n"
              "CROSS JOIN search_index_block b CROSS JOIN meeting m\n"
              "WHERE b.block = j.value AND m.id = b.meeting_id AND m.workspace_id = ?"
            + dateScope(query, "m.", arguments);
    } else {
        // The ids come from the block table and the meeting id index alone.
        sql = "SELECT j.value, b.meeting_id, m.rowid, NULL FROM json_each(?) j\n"
              "JOIN search_index_block b ON b.block = j.value JOIN meeting m ON m.id = b.meeting_id";
        std::vector<SqlValue> startArguments {query.workspace.rawValue};
        const std::string startSQL =
            "SELECT rowid, started_at FROM meeting WHERE workspace_id = ?" + dateScope(query, "", startArguments);
        auto starts = meetingStarts(connection, startSQL, startArguments);
        if (!starts) {
            return std::unexpected(starts.error());
        }
        startOfRow = std::move(*starts);
    }
    const auto owners = meetingqueries::forEachRow(connection, sql, arguments, [&](const Row& row) -> std::expected<void, DatabaseError> {
        const auto block = integerOf(row.valueAt(0));
        const auto rowid = integerOf(row.valueAt(2));
        SqlValue id = row.valueAt(1);
        auto* text = std::get_if<std::string>(&id);
        if (!block || !rowid || !text) {
            return std::unexpected(DatabaseError {DatabaseError::Kind::decode, 0, "search: unreadable block owner"});
        }
        ownerOfBlock.emplace(*block, Owner {std::move(*text), *rowid, row.valueAt(3)});
        return {};
    });
    if (!owners) {
        return owners;
    }
    std::vector<Candidate> kept;
    kept.reserve(candidates.size());
    for (Candidate& candidate : candidates) {
        const auto owner = ownerOfBlock.find(candidate.block);
        if (owner == ownerOfBlock.end()) {
            continue;
        }
        const SqlValue* start = &owner->second.startedAt;
        if (!lookUp) {
            const auto found = startOfRow.find(owner->second.rowid);
            if (found == startOfRow.end()) {
                continue;
            }
            start = &found->second;
        }
        const auto startedAt = dbvalue::parseDate(*start, "started_at");
        if (!startedAt) {
            return std::unexpected(startedAt.error());
        }
        candidate.id = std::move(owner->second.id);
        candidate.startedAt = *startedAt;
        kept.push_back(std::move(candidate));
    }
    candidates = std::move(kept);
    return {};
}

constexpr const char* scoringPassType = "tallyhollow.search.scoring";

// What tallyhollow_search_scored works on during one scoring statement.
struct ScoringPass {
    std::unordered_map<std::int64_t, Candidate*> byBlock;
    std::size_t excerptLimit = 0;
    bool counting = false;  // the meetings' matching rows are counted here, not by the match pass
    bool strayRow = false;  // a row of a meeting not being scored
};

// Takes a scored row: its meeting's best score, and whether the row is among that meeting's
// best rows outside the title so far, so its excerpt is worth making. Rows arrive in rowid
// order, so an equal score never displaces an earlier row; every row finally shown was among
// the best when it arrived.
bool takeScoredRow(ScoringPass& pass, std::int64_t rowid, double score)
{
    const auto found = pass.byBlock.find(rowid >> meetingsSearchQuerySlotBits);
    if (found == pass.byBlock.end()) {
        pass.strayRow = true;
        return false;
    }
    Candidate& candidate = *found->second;
    if (pass.counting) {
        ++candidate.matches;
        candidate.strongest = std::min(candidate.strongest, rankOfSlot(rowid & slotMask));
    }
    if (!candidate.best || score < *candidate.best) {
        candidate.best = score;
    }
    if ((rowid & slotMask) == 0 || pass.excerptLimit == 0) {
        return false;  // a title gives no excerpt
    }
    // Rows are tracked either way, so a meeting kept after all gets exactly these excerpts.
    auto& rows = candidate.excerpts;
    if (rows.size() == pass.excerptLimit) {
        if (!(score < rows.back().score)) {
            return false;
        }
        rows.pop_back();
    }
    const auto at = std::ranges::upper_bound(rows, score, {}, &Candidate::ExcerptRow::score);
    rows.insert(at, Candidate::ExcerptRow {score, rowid, {}});
    return candidate.excerptsMade;
}

constexpr std::string_view excerptOfRow = "snippet(meeting_search, 5, ?2, ?3, '\xE2\x80\xA6', 12)";

// Scores the listed meetings over their rows in scope, in one statement that also makes the
// excerpts of the rows that could be shown for those meetings marked excerptsMade, so the
// query's prefixes are expanded once for both. Rows of other meetings are passed over before
// their score is computed.
enum class CountRows { no, yes };

std::expected<void, DatabaseError> scoreBlocks(Connection& connection, const ScopedQuery& query,
                                               const std::vector<Candidate*>& batch, std::int64_t excerptLimit,
                                               FullTextPhraseRows& phraseRows, CountRows count = CountRows::no)
{
    if (batch.empty()) {
        return {};
    }
    ScoringPass pass;
    pass.excerptLimit = std::size_t(std::max<std::int64_t>(excerptLimit, 0));
    pass.counting = count == CountRows::yes;
    for (Candidate* candidate : batch) {
        pass.byBlock.emplace(candidate->block, candidate);
    }
    auto statement = connection.prepareCached(
        "SELECT rowid, CASE WHEN tallyhollow_search_scored(?1, rowid,\n"
        "                        tallyhollow_search_score(meeting_search, ?8, 0.0, 0.0, 0.0, 0.0, 2.0, 1.0))\n"
        "                   THEN " + std::string(excerptOfRow) + " END\n"
        "FROM meeting_search WHERE meeting_search MATCH ?4" + slotScope(query.fields)
        + " AND rowid >= ?6 AND rowid < ?7 AND (rowid >> 24) IN (SELECT value FROM json_each(?5))");
    if (!statement) {
        return std::unexpected(statement.error());
    }
    const auto [first, end] = rowidRange(batch);
    statement->bindPointer(1, &pass, scoringPassType)
        .bind(2, std::string(MeetingSearch::matchStartMarker))
        .bind(3, std::string(MeetingSearch::matchEndMarker))
        .bind(4, query.expression.sql)
        .bind(5, blockList(batch))
        .bind(6, first)
        .bind(7, end)
        .bindPointer(8, &phraseRows, fullTextPhraseRowsType);
    const auto read = meetingqueries::forEachRow(*statement, [&](const Row& row) -> std::expected<void, DatabaseError> {
        const SqlValue excerpt = row.valueAt(1);
        if (std::holds_alternative<SqlNull>(excerpt)) {
            return {};
        }
        const auto rowid = integerOf(row.valueAt(0));
        const auto* text = std::get_if<std::string>(&excerpt);
        const auto owner = rowid ? pass.byBlock.find(*rowid >> meetingsSearchQuerySlotBits) : pass.byBlock.end();
        if (!text || owner == pass.byBlock.end()) {
            return std::unexpected(DatabaseError {DatabaseError::Kind::decode, 0, "search: unexpected excerpt row"});
        }
        auto& rows = owner->second->excerpts;
        const auto kept = std::ranges::find(rows, *rowid, &Candidate::ExcerptRow::rowid);
        if (kept != rows.end()) {
            kept->text = *text;
        }
        return {};
    });
    if (!read) {
        return std::unexpected(read.error());
    }
    if (pass.strayRow) {
        return std::unexpected(DatabaseError {DatabaseError::Kind::decode, 0, "search: unexpected score row"});
    }
    return {};
}

// The excerpts of kept meetings scored without them: their rows are known, so only those
// rows' excerpts are made.
std::expected<void, DatabaseError> makeMissingExcerpts(Connection& connection, const ScopedQuery& query,
                                                       const std::vector<Candidate*>& kept)
{
    std::vector<Candidate*> missing;
    nlohmann::json rowids = nlohmann::json::array();
    std::unordered_map<std::int64_t, Candidate::ExcerptRow*> byRowid;
    for (Candidate* candidate : kept) {
        if (candidate->excerptsMade || candidate->excerpts.empty()) {
            continue;
        }
        missing.push_back(candidate);
        for (Candidate::ExcerptRow& row : candidate->excerpts) {
            rowids.push_back(row.rowid);
            byRowid.emplace(row.rowid, &row);
        }
    }
    if (missing.empty()) {
        return {};
    }
    // "+ 0" keeps the rowid list out of the full-text query, which would run once per rowid.
    const auto [first, end] = rowidRange(missing);
    return connection.query(
                   "SELECT rowid, " + std::string(excerptOfRow) + " FROM meeting_search WHERE meeting_search MATCH ?1\n"
                   "AND rowid >= ?6 AND rowid < ?7\n"
                   "AND (rowid >> 24) IN (SELECT value FROM json_each(?4)) AND rowid + 0 IN (SELECT value FROM json_each(?5))",
                   {query.expression.sql, std::string(MeetingSearch::matchStartMarker),
                    std::string(MeetingSearch::matchEndMarker), blockList(missing), rowids.dump(), first, end},
                   [&](const Row& row) -> std::expected<void, DatabaseError> {
                       const auto rowid = integerOf(row.valueAt(0));
                       const SqlValue excerpt = row.valueAt(1);
                       const auto found = rowid ? byRowid.find(*rowid) : byRowid.end();
                       if (found == byRowid.end()) {
                           return std::unexpected(DatabaseError {DatabaseError::Kind::decode, 0, "search: unexpected excerpt row"});
                       }
                       if (const auto* text = std::get_if<std::string>(&excerpt)) {
                           found->second->text = *text;
                       }
                       return {};
                   });
}

// bm25's idf of a phrase held by `hits` of `rows` rows: its own expression and floor.
double idfOf(std::int64_t rows, std::int64_t hits)
{
    const double idf = std::log((double(rows) - double(hits) + 0.5) / (double(hits) + 0.5));
    return idf <= 0.0 ? 1e-6 : idf;
}

// bm25 gives each phrase idf * f(k1 + 1) / (f + k1 (1 - b + b D / avgdl)), under idf (k1 + 1)
// whatever f and D; a row's frequency bound is that sum without the idf and with D no more than
// the row's last hit, so the row never scores better than -(the highest idf) times its bound.
struct QueryIDF {
    double highest = 0;
    double most = 0;  // the most -bm25 of any row could be: the sum of idf (k1 + 1)
};

// Exact where the match walk counted each phrase's rows. Otherwise from the rows matching the
// whole query, which every phrase's rows include: a phrase's idf only falls as its rows grow.
std::expected<QueryIDF, DatabaseError> queryIDF(Connection& connection, const ScopedQuery& query,
                                                const MatchedBlocks& matched)
{
    constexpr double k1Plus1 = 2.2;
    QueryIDF idf;
    if (matched.phraseRows) {
        for (const std::int64_t hits : matched.phraseRows->rows) {
            const double phrase = idfOf(matched.tableRows, hits);
            idf.highest = std::max(idf.highest, phrase);
            idf.most += k1Plus1 * phrase;
        }
        return idf;
    }
    const auto rows = connection.scalar("SELECT tallyhollow_search_rows(meeting_search) FROM meeting_search LIMIT 1");
    if (!rows) {
        return std::unexpected(rows.error());
    }
    const auto* total = *rows ? std::get_if<std::int64_t>(&**rows) : nullptr;
    if (!total) {
        return std::unexpected(DatabaseError {DatabaseError::Kind::decode, 0, "search: no row count"});
    }
    idf.highest = idfOf(std::max(*total, matched.allRows), matched.allRows);
    idf.most = k1Plus1 * idf.highest * double(query.expression.tokens.size());
    return idf;
}

// Past this many meetings left to score, holding a fair share of the matching rows, their
// bounds are first tightened from their rows' hits: one more pass over the matches, cheap
// beside scoring those rows. With few of the rows it pays only for many meetings, since the
// pass expands the query again.
constexpr std::size_t tightenedPast = 50;
constexpr std::int64_t tightenedShare = 4;  // at least a quarter of the rows
constexpr std::size_t tightenedAnywayPast = 300;

// Each listed meeting's frequency bound: the highest of its rows' in scope.
std::expected<void, DatabaseError> readFrequencyBounds(Connection& connection, const ScopedQuery& query,
                                                       const std::vector<Candidate*>& batch)
{
    std::unordered_map<std::int64_t, Candidate*> byBlock;
    for (Candidate* candidate : batch) {
        candidate->frequency = 0;
        byBlock.emplace(candidate->block, candidate);
    }
    const auto [first, end] = rowidRange(batch);
    const std::vector<SqlValue> arguments {query.expression.sql, blockList(batch), first, end};
    return meetingqueries::forEachRow(
        connection,
        "SELECT rowid, tallyhollow_search_frequency(meeting_search, 0.0, 0.0, 0.0, 0.0, 2.0, 1.0) FROM meeting_search\n"
        "WHERE meeting_search MATCH ?1" + slotScope(query.fields)
            + " AND rowid >= ?3 AND rowid < ?4 AND (rowid >> 24) IN (SELECT value FROM json_each(?2))",
        arguments, [&](const Row& row) -> std::expected<void, DatabaseError> {
            const auto rowid = integerOf(row.valueAt(0));
            const SqlValue frequency = row.valueAt(1);
            const auto* bound = std::get_if<double>(&frequency);
            const auto owner = rowid ? byBlock.find(*rowid >> meetingsSearchQuerySlotBits) : byBlock.end();
            if (!bound || owner == byBlock.end()) {
                return std::unexpected(DatabaseError {DatabaseError::Kind::decode, 0, "search: unexpected bound row"});
            }
            owner->second->frequency = std::max(owner->second->frequency, *bound);
            return {};
        });
}

// For a walk that stopped at half the table: its meetings are scored newest first, a batch at
// a time, counting their rows in the same statement, until no meeting left could reach the
// kept places. The latest start bounds every later meeting's rank, as its title could hold the
// best row there is.
std::expected<std::vector<Candidate>, DatabaseError> newestScored(Connection& connection, const ScopedQuery& query,
                                                                  std::int64_t meetingLimit, std::int64_t excerptLimit,
                                                                  jsonenc::Timestamp now, const QueryIDF& idf,
                                                                  FullTextPhraseRows& phraseRows)
{
    const auto owners = blockOwners(connection, query.workspace);
    if (!owners) {
        return std::unexpected(owners.error());
    }
    const BlockOwners& all = **owners;
    if (all.unreadableStart) {
        return std::unexpected(*all.unreadableStart);
    }
    const std::size_t limit = std::size_t(std::max<std::int64_t>(meetingLimit, 1));
    // Nearly every meeting holds such a word, so the first batch usually settles it.
    const std::size_t batchSize = 2 * limit + 10;
    std::deque<Candidate> scored;  // stays in place while the scoring pass points into it
    std::vector<double> ranks;
    std::size_t next = 0;
    while (next < all.newestFirst.size()) {
        std::vector<Candidate*> batch;
        for (; next < all.newestFirst.size() && batch.size() < batchSize; ++next) {
            const std::int64_t block = all.newestFirst[next];
            const BlockOwner& owner = all.byBlock.at(block);
            Candidate& candidate = scored.emplace_back();
            candidate.block = block;
            candidate.id = owner.id;
            candidate.startedAt = *owner.startedAt;
            candidate.excerptsMade = scored.size() <= limit;
            batch.push_back(&candidate);
        }
        if (const auto done = scoreBlocks(connection, query, batch, excerptLimit, phraseRows, CountRows::yes); !done) {
            return std::unexpected(done.error());
        }
        for (const Candidate* candidate : batch) {
            if (candidate->best) {
                ranks.push_back(MeetingSearch::rankScore(*candidate->best, fieldOfRank(candidate->strongest),
                                                         candidate->startedAt, now));
            }
        }
        if (ranks.size() < limit || next == all.newestFirst.size()) {
            continue;
        }
        std::ranges::nth_element(ranks, ranks.begin() + std::ptrdiff_t(limit - 1), std::greater<>());
        const double threshold = ranks[limit - 1];
        const double margin = 1e-9 * std::max(1.0, std::abs(threshold));  // keeps a meeting that could tie
        const jsonenc::Timestamp upcoming = *all.byBlock.at(all.newestFirst[next]).startedAt;
        if (MeetingSearch::rankScore(-idf.most, MeetingSearchField::title, upcoming, now) < threshold - margin) {
            break;
        }
    }
    std::vector<Candidate> candidates;
    candidates.reserve(scored.size());
    for (Candidate& candidate : scored) {
        if (candidate.matches > 0) {
            candidates.push_back(std::move(candidate));
        }
    }
    return candidates;
}

// The matching meetings of the query's scope, with their counts, ids and starts; those that
// could be among the `meetingLimit` best are scored and hold their excerpt rows.
std::expected<std::vector<Candidate>, DatabaseError> scoredCandidates(Connection& connection, const ScopedQuery& query,
                                                                      std::int64_t meetingLimit,
                                                                      std::int64_t excerptLimit, jsonenc::Timestamp now)
{
    auto matched = matchedBlocks(connection, query);
    if (!matched) {
        return std::unexpected(matched.error());
    }
    if (!matched->complete) {
        auto phraseRows = *matched->phraseRows;
        const auto idf = queryIDF(connection, query, *matched);
        if (!idf) {
            return std::unexpected(idf.error());
        }
        return newestScored(connection, query, meetingLimit, excerptLimit, now, *idf, phraseRows);
    }
    std::vector<Candidate>& candidates = matched->candidates;
    if (candidates.empty()) {
        return std::move(candidates);
    }
    if (const auto scoped = keepInScope(connection, query, candidates); !scoped) {
        return std::unexpected(scoped.error());
    }
    // bm25 counts the rows holding each phrase in every statement that scores; the match walk
    // has counted them, or a one-word query's are the matching rows just read, and others are
    // counted once for all statements.
    FullTextPhraseRows phraseRows;
    if (matched->phraseRows) {
        phraseRows = *matched->phraseRows;
    } else if (query.expression.tokens.size() == 1) {
        phraseRows.rows.push_back(matched->allRows);
    }
    const auto idf = queryIDF(connection, query, *matched);
    if (!idf) {
        return std::unexpected(idf.error());
    }
    const std::size_t limit = std::size_t(std::max<std::int64_t>(meetingLimit, 0));
    std::vector<Candidate*> order;
    order.reserve(candidates.size());
    for (Candidate& candidate : candidates) {
        candidate.bound =
            MeetingSearch::rankScore(-idf->most, fieldOfRank(candidate.strongest), candidate.startedAt, now);
        order.push_back(&candidate);
    }
    if (order.size() > limit && limit > 0) {
        // A meeting ranks at least by its recency and field alone (bm25 is never positive), so
        // one whose best possible score stays below the limit-th of those is never shown: for a
        // word in most rows (the idf at its floor) that leaves the newest few.
        std::vector<double> least;
        least.reserve(order.size());
        for (const Candidate* candidate : order) {
            least.push_back(MeetingSearch::rankScore(0, fieldOfRank(candidate->strongest), candidate->startedAt, now));
        }
        std::ranges::nth_element(least, least.begin() + std::ptrdiff_t(limit - 1), std::greater<>());
        const double floor = least[limit - 1];
        const double margin = 1e-9 * std::max(1.0, std::abs(floor));  // keeps a meeting that could tie
        std::erase_if(order, [&](const Candidate* candidate) { return candidate->bound < floor - margin; });
    }
    if (order.size() <= limit) {
        for (Candidate* candidate : order) {
            candidate->excerptsMade = true;
        }
        if (const auto scored = scoreBlocks(connection, query, order, excerptLimit, phraseRows); !scored) {
            return std::unexpected(scored.error());
        }
    } else {
        // Only meetings that could still reach the kept places are scored: the likeliest
        // first, with their excerpts, and a margin of the next likeliest, since a second
        // statement expands the query again; then any other whose best possible score reaches
        // the last kept place so far.
        std::ranges::stable_sort(order, [](const Candidate* a, const Candidate* b) { return a->bound > b->bound; });
        const std::size_t likely = std::min(order.size(), limit + std::max<std::size_t>(10 * limit, 100));
        const std::vector<Candidate*> first(order.begin(), order.begin() + std::ptrdiff_t(likely));
        for (std::size_t i = 0; i < limit; ++i) {
            first[i]->excerptsMade = true;
        }
        if (const auto scored = scoreBlocks(connection, query, first, excerptLimit, phraseRows); !scored) {
            return std::unexpected(scored.error());
        }
        std::vector<double> ranks;
        ranks.reserve(first.size());
        for (const Candidate* candidate : first) {
            if (!candidate->best) {
                return std::unexpected(DatabaseError {DatabaseError::Kind::decode, 0, "search: meeting not scored"});
            }
            ranks.push_back(MeetingSearch::rankScore(*candidate->best, fieldOfRank(candidate->strongest),
                                                     candidate->startedAt, now));
        }
        std::ranges::nth_element(ranks, ranks.begin() + std::ptrdiff_t(limit - 1), std::greater<>());
        const double threshold = ranks[limit - 1];
        // A margin far above rounding keeps a meeting that could tie.
        const double margin = 1e-9 * std::max(1.0, std::abs(threshold));
        std::vector<Candidate*> rest;
        for (auto it = order.begin() + std::ptrdiff_t(likely); it != order.end() && (*it)->bound >= threshold - margin; ++it) {
            rest.push_back(*it);
        }
        // Many left (a rarer word, one hit each): reading their rows' hits rules most of them out.
        std::int64_t rows = 0;
        std::int64_t restRows = 0;
        for (const Candidate* candidate : order) {
            rows += candidate->matches;
        }
        for (const Candidate* candidate : rest) {
            restRows += candidate->matches;
        }
        if (rest.size() > tightenedAnywayPast || (rest.size() > tightenedPast && restRows * tightenedShare >= rows)) {
            if (const auto read = readFrequencyBounds(connection, query, rest); !read) {
                return std::unexpected(read.error());
            }
            std::erase_if(rest, [&](Candidate* candidate) {
                candidate->bound = MeetingSearch::rankScore(-std::min(idf->most, idf->highest * candidate->frequency),
                                                            fieldOfRank(candidate->strongest), candidate->startedAt, now);
                return candidate->bound < threshold - margin;
            });
        }
        // Most of these usually fall short, so their excerpts wait until the kept ones are known.
        if (const auto scored = scoreBlocks(connection, query, rest, excerptLimit, phraseRows); !scored) {
            return std::unexpected(scored.error());
        }
    }
    return std::move(candidates);
}

}  // namespace

std::vector<MeetingsDatabase::SearchHit> MeetingsDatabase::ranked(std::vector<SearchHit> hits,
                                                                  std::int64_t meetingLimit, jsonenc::Timestamp now)
{
    std::vector<std::pair<double, SearchHit>> scored;
    scored.reserve(hits.size());
    for (SearchHit& hit : hits) {
        const double score =
            MeetingSearch::rankScore(hit.bestScore, hit.count.strongestField, hit.meeting.startedAt, now);
        scored.emplace_back(score, std::move(hit));
    }
    const auto before = [](const auto& a, const auto& b) {
        if (a.first != b.first) {
            return a.first > b.first;
        }
        if (a.second.meeting.startedAt != b.second.meeting.startedAt) {
            return a.second.meeting.startedAt > b.second.meeting.startedAt;
        }
        return a.second.meeting.id < b.second.meeting.id;
    };
    const std::size_t kept = std::min<std::size_t>(scored.size(), static_cast<std::size_t>(std::max<std::int64_t>(meetingLimit, 0)));
    std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(kept), scored.end(), before);
    std::vector<SearchHit> result;
    result.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) {
        result.push_back(std::move(scored[i].second));
    }
    return result;
}

namespace {

// The listed meetings' own columns, read for the kept meetings only.
std::expected<void, DatabaseError> fillRecords(Connection& connection, const std::vector<std::string>& ids,
                                               std::vector<MeetingsDatabase::SearchHit>& hits)
{
    std::unordered_map<std::string, SearchMeetingRecord> records;
    const auto read = connection.query(
        "SELECT m.id, m.slug, m.title, m.app_name, m.started_at, m.duration_seconds FROM json_each(?) j\n"
        "JOIN meeting m ON m.id = j.value",
        {nlohmann::json(ids).dump()}, [&](const Row& row) -> std::expected<void, DatabaseError> {
            rowcoding::ColumnReader r(row);
            SearchMeetingRecord record {r.text("id"), r.text("slug"), r.text("title"), r.optionalText("app_name"),
                                        r.date("started_at"), r.optionalReal("duration_seconds")};
            if (r.error()) {
                return std::unexpected(*r.error());
            }
            records.emplace(record.id, std::move(record));
            return {};
        });
    if (!read) {
        return std::unexpected(read.error());
    }
    for (MeetingsDatabase::SearchHit& hit : hits) {
        const auto found = records.find(hit.meeting.id);
        if (found == records.end()) {
            return std::unexpected(DatabaseError {DatabaseError::Kind::decode, 0, "search: meeting row missing"});
        }
        hit.meeting = std::move(found->second);
    }
    return {};
}

}  // namespace

namespace {

// The excerpts of the kept meetings, best first, with the turn each comes from.
std::expected<std::unordered_map<std::int64_t, MeetingSearchSnippet>, DatabaseError> excerptRows(
    Connection& connection, const std::vector<Candidate*>& kept)
{
    nlohmann::json rowids = nlohmann::json::array();
    for (const Candidate* candidate : kept) {
        for (const Candidate::ExcerptRow& row : candidate->excerpts) {
            rowids.push_back(row.rowid);
        }
    }
    std::unordered_map<std::int64_t, MeetingSearchSnippet> byRowid;
    if (rowids.empty()) {
        return byRowid;
    }
    const auto read = connection.query(
        "SELECT rowid, field, idx, start_seconds, speaker FROM meeting_search\n"
        "WHERE rowid IN (SELECT value FROM json_each(?))",
        {rowids.dump()}, [&](const Row& row) -> std::expected<void, DatabaseError> {
            rowcoding::ColumnReader r(row);
            const std::int64_t rowid = r.int64("rowid");
            const std::string field = r.text("field");
            MeetingSearchSnippet snippet;
            snippet.field = field == "title" ? MeetingSearchField::title
                : field == "protocol"        ? MeetingSearchField::protocolDoc
                                             : MeetingSearchField::transcript;
            if (snippet.field == MeetingSearchField::transcript) {
                snippet.turnIndex = r.optionalInt64("idx");
                snippet.startSeconds = r.optionalReal("start_seconds");
                auto speaker = r.optionalText("speaker");
                if (speaker && !speaker->empty()) {
                    snippet.speaker = std::move(speaker);
                }
            }
            if (r.error()) {
                return std::unexpected(*r.error());
            }
            byRowid.emplace(rowid, std::move(snippet));
            return {};
        });
    if (!read) {
        return std::unexpected(read.error());
    }
    return byRowid;
}

}  // namespace

std::expected<std::vector<MeetingSearchResult>, DatabaseError> MeetingsDatabase::searchMeetings(
    Connection& connection, const ScopedQuery& query, std::int64_t meetingLimit, std::int64_t snippetsPerMeeting,
    jsonenc::Timestamp now)
{
    auto expression = withLoneWordWhole(connection, query.expression);
    if (!expression) {
        return std::unexpected(expression.error());
    }
    ScopedQuery exact = query;
    exact.expression = std::move(*expression);
    auto candidates = scoredCandidates(connection, exact, meetingLimit, snippetsPerMeeting, now);
    if (!candidates) {
        return std::unexpected(candidates.error());
    }
    std::vector<SearchHit> hits;
    std::unordered_map<std::string, Candidate*> byID;
    for (Candidate& candidate : *candidates) {
        if (!candidate.best) {
            continue;
        }
        SearchHit hit;
        hit.meeting.id = candidate.id;
        hit.meeting.startedAt = candidate.startedAt;
        hit.count = {candidate.matches, fieldOfRank(candidate.strongest)};
        hit.bestScore = *candidate.best;
        hits.push_back(std::move(hit));
        byID.emplace(candidate.id, &candidate);
    }
    std::vector<SearchHit> kept = ranked(std::move(hits), meetingLimit, now);
    std::vector<std::string> ids;
    std::vector<Candidate*> keptCandidates;
    ids.reserve(kept.size());
    for (const SearchHit& hit : kept) {
        ids.push_back(hit.meeting.id);
        keptCandidates.push_back(byID.at(hit.meeting.id));
    }
    if (const auto filled = fillRecords(connection, ids, kept); !filled) {
        return std::unexpected(filled.error());
    }
    if (const auto made = makeMissingExcerpts(connection, exact, keptCandidates); !made) {
        return std::unexpected(made.error());
    }
    auto details = excerptRows(connection, keptCandidates);
    if (!details) {
        return std::unexpected(details.error());
    }
    std::vector<MeetingSearchResult> results;
    results.reserve(kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        SearchHit& hit = kept[i];
        std::vector<MeetingSearchSnippet> snippets;
        for (const Candidate::ExcerptRow& row : keptCandidates[i]->excerpts) {
            const auto found = details->find(row.rowid);
            if (found == details->end()) {
                return std::unexpected(DatabaseError {DatabaseError::Kind::decode, 0, "search: excerpt row missing"});
            }
            MeetingSearchSnippet snippet = found->second;
            std::tie(snippet.text, snippet.matchRanges) = MeetingSearch::cleanExcerpt(row.text);
            snippets.push_back(std::move(snippet));
        }
        results.push_back({std::move(hit.meeting.slug), std::move(hit.meeting.title), hit.meeting.startedAt,
                           hit.meeting.durationSeconds, std::move(hit.meeting.appName), hit.count.matches,
                           hit.count.strongestField, std::move(snippets)});
    }
    return results;
}

std::expected<void, DatabaseError> MeetingsDatabase::registerSearchFunctions(Connection& connection)
{
    if (const auto done = connection.registerFullTextRowCount("tallyhollow_search_rows"); !done) {
        return done;
    }
    if (const auto done = connection.registerFullTextMatchWalk("tallyhollow_search_matches"); !done) {
        return done;
    }
    if (const auto done = connection.registerFullTextFrequencyBound("tallyhollow_search_frequency"); !done) {
        return done;
    }
    if (const auto done = connection.registerFullTextScore("tallyhollow_search_score"); !done) {
        return done;
    }
    return connection.registerPointerFunction(
        "tallyhollow_search_scored", 3, scoringPassType, [](void* pass, std::span<const SqlValue> arguments) -> SqlValue {
            const auto* rowid = std::get_if<std::int64_t>(&arguments[0]);
            const auto* score = std::get_if<double>(&arguments[1]);
            auto& scoring = *static_cast<ScoringPass*>(pass);
            if (!rowid || !score) {
                scoring.strayRow = true;
                return std::int64_t {0};
            }
            return std::int64_t {takeScoredRow(scoring, *rowid, *score) ? 1 : 0};
        });
}

std::expected<std::vector<MeetingSearchResult>, MeetingsDatabaseError> MeetingsDatabase::searchMeetings(
    std::string_view text, const WorkspaceID& workspace, const std::set<MeetingSearchField>& fields,
    std::int64_t meetingLimit, std::int64_t snippetsPerMeeting, std::optional<jsonenc::Timestamp> startedAfter,
    std::optional<jsonenc::Timestamp> startedBefore, jsonenc::Timestamp now, const CancellationToken* cancellation)
{
    using Result = std::expected<std::vector<MeetingSearchResult>, MeetingsDatabaseError>;
    if (meetingLimit < 1 || snippetsPerMeeting < 0) {
        return std::vector<MeetingSearchResult>();
    }
    auto expression = MeetingSearchMatchExpression::from(text);
    if (!expression) {
        return std::vector<MeetingSearchResult>();
    }
    const ScopedQuery query {std::move(*expression), fields, workspace, startedAfter, startedBefore};
    // Scoring, records and excerpts are separate statements: they must read one state.
    return m_dbQueue->readSnapshot([&](Connection& connection) -> Result {
        if (cancellation) {
            if (cancellation->isCancelled()) {
                return std::unexpected(DatabaseError {DatabaseError::Kind::statement, 9 /* SQLITE_INTERRUPT */, "interrupted"});
            }
            // An overtaken search gives the queue back at once instead of running to the end.
            connection.setProgressHandler(1000, [cancellation] { return cancellation->isCancelled(); });
        }
        auto results = searchMeetings(connection, query, meetingLimit, snippetsPerMeeting, now);
        if (cancellation) {
            connection.setProgressHandler(0, {});
        }
        if (!results) {
            return std::unexpected(results.error());
        }
        return std::move(*results);
    });
}
