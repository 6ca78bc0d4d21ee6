// Library search and whole-meeting writes on a large seeded library, encrypted and plaintext
// in one run. References measured in the same run: the search written with its first, plain
// statements (rows filtered by their unindexed meeting_id), a write that deletes a meeting's
// index rows that way, a one-row commit after each upsert (the transaction and the synced log
// write every upsert pays), and beside each one-turn edit the same edit with the meeting's index
// rows removed first, so all of them are written again.
//
//   bench_search [--meetings N=10000] [--queries N=1000] [--folder DIR]
//                [--searches-only | --writes-only | --migration-only] [--encrypted-only] [--no-compare]
//
// The search index's migration to prefix lists of up to six letters (v38) runs as a file at v37
// gets it on its first open: its time beside a plain copy of the file, and the file's size
// before and after.
//
// --folder keeps the seeded libraries in DIR (created when missing): <kind>-1000.sqlite and
// <kind>-N.sqlite are written once and never changed, later runs use them as they are, and
// every timing runs on a copy (<kind>-work.sqlite, removed at the end). The references that
// rewrite the whole index (deleting by meeting_id, the v36 pass) run only when both searches and
// writes do.

#include "Meetings/Database/MeetingsDatabase.h"
#include "BenchLines.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>  // before the plain statements, whose helpers assert

#include "LiteralSearch.h"

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Processor time of the whole process: the database's queue thread does the work while the
// caller waits, so this is the work itself, without the waits of a busy machine.
double processorMilliseconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}
const jsonenc::Timestamp now = jsonenc::Timestamp(std::chrono::seconds(1'700'000'000));
const WorkspaceID workspace = WorkspaceID::personal();

struct Timings {
    std::vector<double> ms;
    std::vector<double> cpu;  // processor milliseconds, where measured
    void add(Clock::duration d) { ms.push_back(std::chrono::duration<double, std::milli>(d).count()); }
    double at(double p) const
    {
        if (ms.empty()) {
            return 0;
        }
        std::vector<double> sorted = ms;
        std::ranges::sort(sorted);
        return sorted[std::min(sorted.size() - 1, std::size_t(p * double(sorted.size())))];
    }
    double max() const { return ms.empty() ? 0 : *std::ranges::max_element(ms); }
    double cpuAt(double p) const
    {
        if (cpu.empty()) {
            return 0;
        }
        std::vector<double> sorted = cpu;
        std::ranges::sort(sorted);
        return sorted[std::min(sorted.size() - 1, std::size_t(p * double(sorted.size())))];
    }
};

// 20,000 distinct words of 2 to 4 syllables, drawn with Zipf weights (rank r has weight 1/r).
class Vocabulary {
public:
    Vocabulary()
    {
        const char* syllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "to", "vi", "ze", "bo", "da", "fu", "gi",
                                   "ha", "je", "ku", "ma", "no", "pe", "ri", "su", "te", "wa", "yo"};
        std::mt19937 random(42);
        std::vector<std::string> all;
        for (const char* a : syllables) {
            for (const char* b : syllables) {
                all.push_back(std::string(a) + b);
                for (const char* c : syllables) {
                    all.push_back(std::string(a) + b + c);
                    for (const char* d : {"n", "r", "s"}) {
                        all.push_back(std::string(a) + b + c + d);
                    }
                }
            }
        }
        std::shuffle(all.begin(), all.end(), random);
        all.resize(20'000);
        m_words = std::move(all);
        double sum = 0;
        for (std::size_t r = 0; r < m_words.size(); ++r) {
            sum += 1.0 / double(r + 1);
            m_cumulative.push_back(sum);
        }
    }
    const std::string& byRank(std::size_t rank) const { return m_words[rank - 1]; }  // 1-based
    const std::string& draw(std::mt19937& random) const
    {
        std::uniform_real_distribution<double> u(0, m_cumulative.back());
        const auto found = std::ranges::lower_bound(m_cumulative, u(random));
        return m_words[std::size_t(found - m_cumulative.begin())];
    }
    std::string sentence(std::mt19937& random, int words) const
    {
        std::string text;
        for (int i = 0; i < words; ++i) {
            text += (i ? " " : "") + draw(random);
        }
        return text;
    }

private:
    std::vector<std::string> m_words;
    std::vector<double> m_cumulative;
};

struct Meeting {
    MeetingRow row;
    std::vector<TranscriptTurnRow> turns;
};

Meeting makeMeeting(const Vocabulary& vocabulary, int n, std::uint32_t variant = 0)
{
    std::mt19937 random(std::uint32_t(n) * 7919u + variant);
    Meeting meeting;
    MeetingRow& row = meeting.row;
    row.id = "M" + std::to_string(100000 + n);
    row.slug = "meeting-" + std::to_string(n);
    row.title = vocabulary.sentence(random, 5);
    row.startedAt = now - std::chrono::minutes(37 * n);
    row.createdAt = row.startedAt;
    row.updatedAt = row.startedAt;
    row.durationSeconds = 1800;
    row.protocolMD = "## Summary\n" + vocabulary.sentence(random, 150);
    const char* speakers[] = {"Ann", "Ben", "Chloe", "Dev"};
    for (int t = 0; t < 60; ++t) {
        const std::string text = vocabulary.sentence(random, 20);
        meeting.turns.push_back({row.id, t, 20.0 * t, speakers[t % 4], text, text});
    }
    return meeting;
}

bool addMeetings(MeetingsDatabase& database, const Vocabulary& vocabulary, int from, int to)
{
    for (int start = from; start < to; start += 200) {
        const auto written = database.queue().write([&](Connection& connection) -> std::expected<void, MeetingsDatabaseError> {
            for (int n = start; n < std::min(to, start + 200); ++n) {
                const Meeting meeting = makeMeeting(vocabulary, n);
                const auto done = MeetingsDatabase::upsert(connection, meeting.row, {}, meeting.turns, {}, {}, {},
                                                           std::nullopt);
                if (!done) {
                    return done;
                }
            }
            return {};
        });
        if (!written) {
            std::fprintf(stderr, "seeding failed: %s\n", written.error().userMessage().c_str());
            return false;
        }
    }
    return true;
}

std::vector<std::string> queries(const Vocabulary& vocabulary, int count)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<std::size_t> rank(500, 20'000);
    const auto word = [&] {
        std::string w = vocabulary.byRank(rank(random));
        if (random() % 3 == 0 && w.size() > 3) {  // a third are prefixes of 3 or more letters
            w.resize(3 + random() % (w.size() - 3));
        }
        return w;
    };
    std::vector<std::string> list;
    for (int i = 0; i < count; ++i) {
        list.push_back(i % 2 == 0 ? word() : word() + " " + word());
    }
    return list;
}

Timings timeSearches(MeetingsDatabase& database, const std::vector<std::string>& texts)
{
    Timings timings;
    for (const std::string& text : texts) {
        const double cpuStart = processorMilliseconds();
        const auto start = Clock::now();
        const auto results = database.searchMeetings(text, workspace, {}, 20, 3, std::nullopt, std::nullopt, now);
        timings.add(Clock::now() - start);
        timings.cpu.push_back(processorMilliseconds() - cpuStart);
        if (!results) {
            std::fprintf(stderr, "search failed: %s\n", results.error().userMessage().c_str());
        }
    }
    return timings;
}

// The first form of a write's index maintenance: rows found by their unindexed meeting_id.
Timings timeScanningDeletes(MeetingsDatabase& database, int meetings, int count)
{
    Timings timings;
    std::mt19937 random(3);
    for (int i = 0; i < count; ++i) {
        const std::string id = "M" + std::to_string(100000 + int(random() % std::uint32_t(meetings)));
        const auto start = Clock::now();
        (void)database.queue().write([&](Connection& connection) -> std::expected<void, DatabaseError> {
            const auto deleted = connection.run("DELETE FROM meeting_search WHERE meeting_id = ?", {id});
            if (!deleted) {
                return std::unexpected(deleted.error());
            }
            return MeetingsDatabase::rebuildSearchIndex(connection, id);
        });
        timings.add(Clock::now() - start);
    }
    return timings;
}

// The plain statements: counts, scores and candidates over every matching row, one excerpt
// statement per kept meeting filtered by meeting_id. Used on a few rare words only.
double literalSearchMilliseconds(MeetingsDatabase& database, const std::string& text)
{
    const auto expression = MeetingSearchMatchExpression::from(text);
    const auto start = Clock::now();
    (void)database.queue().read([&](Connection& connection) -> std::expected<void, DatabaseError> {
        std::vector<std::string> ids;
        (void)connection.query("SELECT meeting_id, COUNT(*) FROM meeting_search WHERE meeting_search MATCH ? AND "
                               "meeting_id IN (SELECT id FROM meeting WHERE workspace_id = ?) GROUP BY meeting_id",
                               {expression->sql, workspace.rawValue}, [&](const Row& row) -> std::expected<void, DatabaseError> {
                                   ids.push_back(row.text("meeting_id").value_or(""));
                                   return {};
                               });
        (void)connection.query("SELECT meeting_id, bm25(meeting_search, 0.0, 0.0, 0.0, 0.0, 2.0, 1.0) FROM "
                               "meeting_search WHERE meeting_search MATCH ? AND meeting_id IN (SELECT id FROM meeting "
                               "WHERE workspace_id = ?)",
                               {expression->sql, workspace.rawValue},
                               [](const Row&) -> std::expected<void, DatabaseError> { return {}; });
        ids.resize(std::min<std::size_t>(ids.size(), 20));
        for (const std::string& id : ids) {
            (void)connection.query("SELECT snippet(meeting_search, 5, '[', ']', '...', 12), bm25(meeting_search, 0.0, "
                                   "0.0, 0.0, 0.0, 2.0, 1.0) AS score FROM meeting_search WHERE meeting_search MATCH ? "
                                   "AND meeting_id = ? AND field <> 'title' ORDER BY score LIMIT 3",
                                   {expression->sql, id}, [](const Row&) -> std::expected<void, DatabaseError> { return {}; });
        }
        return {};
    });
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct SearchFigures {
    Timings searches, commonWords, prefixes, typing, fastRare, literal;
    int compared = 0;
    std::vector<std::string> differing;  // queries whose answer is not the plain statements' one
};

// Whether each query answers exactly as the plain statements do (ranked slugs, totals,
// excerpts): the timed search may bound its work, never change an answer.
void compareWithPlainStatements(MeetingsDatabase& database, const std::vector<std::string>& texts, SearchFigures& figures)
{
    for (const std::string& text : texts) {
        const auto fast = database.searchMeetings(text, workspace, {}, 20, 3, std::nullopt, std::nullopt, now);
        const auto plain = database.queue().withConnection([&](Connection& connection) {
            return literalsearch::search(connection, text, workspace, {}, 20, 3, std::nullopt, std::nullopt, now);
        });
        ++figures.compared;
        if (!fast || *fast != plain) {
            figures.differing.push_back(text);
        }
    }
}

// `compared`, when given, answers every class's queries beside the plain statements: a smaller
// library, since the plain statements take seconds per common word at the full count.
SearchFigures timeAllSearches(MeetingsDatabase& database, const Vocabulary& vocabulary, int queryCount,
                              MeetingsDatabase* compared)
{
    SearchFigures figures;
    figures.searches = timeSearches(database, queries(vocabulary, queryCount));
    std::vector<std::string> common;
    for (std::size_t r = 1; r <= 20; ++r) {
        common.push_back(vocabulary.byRank(r));
    }
    figures.commonWords = timeSearches(database, common);
    std::vector<std::string> shortPrefixes;
    for (const char* p : {"k", "m", "s", "t", "z", "ka", "lo", "mi", "ne", "ru"}) {
        shortPrefixes.push_back(p);
    }
    figures.prefixes = timeSearches(database, shortPrefixes);
    // Words as a person types them, letter by letter, from the commonest to the rarer.
    std::vector<std::string> typed;
    for (const std::size_t r : {3, 40, 700, 9000}) {
        const std::string& word = vocabulary.byRank(r);
        for (std::size_t n = 1; n <= word.size(); ++n) {
            typed.push_back(word.substr(0, n));
        }
    }
    figures.typing = timeSearches(database, typed);
    std::vector<std::string> rare;
    for (std::size_t r = 15'000; r < 15'010; ++r) {
        rare.push_back(vocabulary.byRank(r));
    }
    figures.fastRare = timeSearches(database, rare);
    for (const std::string& word : rare) {
        figures.literal.ms.push_back(literalSearchMilliseconds(database, word));
    }
    if (compared) {
        const std::vector<std::string> palette = queries(vocabulary, 40);
        const std::vector<std::string>* const classes[] = {&common, &shortPrefixes, &typed, &rare, &palette};
        for (const std::vector<std::string>* texts : classes) {
            compareWithPlainStatements(*compared, *texts, figures);
        }
    }
    return figures;
}

// One line per query class, then one machine-readable line per figure with its target.
void printSearchFigures(const char* label, const SearchFigures& f)
{
    const std::pair<const char*, const Timings*> classes[] = {{"palette", &f.searches},
                                                             {"common_words", &f.commonWords},
                                                             {"short_prefixes", &f.prefixes},
                                                             {"typing", &f.typing},
                                                             {"rare_words", &f.fastRare}};
    std::printf("%-15s %7s %9s %9s %9s %13s %13s\n", "class", "queries", "p50 ms", "p95 ms", "max ms", "cpu p50 ms",
                "cpu p95 ms");
    for (const auto& [name, timings] : classes) {
        std::printf("%-15s %7zu %9.2f %9.2f %9.2f %13.2f %13.2f\n", name, timings->ms.size(), timings->at(0.5),
                    timings->at(0.95), timings->max(), timings->cpuAt(0.5), timings->cpuAt(0.95));
    }
    std::printf("rare words: this search p50 %.2f ms, plain statements p50 %.2f ms (ratio %.3f)\n", f.fastRare.at(0.5),
                f.literal.at(0.5), f.fastRare.at(0.5) / f.literal.at(0.5));
    const benchlines::Printer bench("search");
    for (const auto& [name, timings] : classes) {
        const std::string figure = std::string(label) + "_" + name;
        bench.figure(figure + "_p95", timings->at(0.95), "ms", benchlines::below(50));
        bench.figure(figure + "_max", timings->max(), "ms", benchlines::below(150));
    }
    bench.ratio(std::string(label) + "_rare_words_p50", f.fastRare.at(0.5) / f.literal.at(0.5), "plain statements p50");
    if (f.compared > 0) {
        std::printf("answers equal to the plain statements': %d of %d queries", f.compared - int(f.differing.size()),
                    f.compared);
        for (const std::string& text : f.differing) {
            std::printf("%s \"%s\"", &text == &f.differing.front() ? "; differing:" : ",", text.c_str());
        }
        std::printf("\n");
        bench.figure(std::string(label) + "_answers_differing", double(f.differing.size()), "queries", benchlines::atMost(0));
    }
}

// The one-row write every upsert also pays: a transaction and its commit to the log.
Timings timeOneRowCommits(MeetingsDatabase& database, int meetings, int count)
{
    Timings timings;
    std::mt19937 random(9);
    for (int i = 0; i < count; ++i) {
        const std::string id = "M" + std::to_string(100000 + int(random() % std::uint32_t(meetings)));
        const auto start = Clock::now();
        const auto done = database.queue().write([&](Connection& connection) -> std::expected<void, DatabaseError> {
            const auto updated = connection.run("UPDATE meeting SET app_name = ? WHERE id = ?",
                                                {"bench " + std::to_string(i), id});
            if (!updated) {
                return std::unexpected(updated.error());
            }
            return {};
        });
        timings.add(Clock::now() - start);
        if (!done) {
            std::fprintf(stderr, "commit failed: %s\n", done.error().detail.c_str());
        }
    }
    return timings;
}

// A database file and its write-ahead log, copied whole; the copy's old files go first.
bool copyDatabase(const std::filesystem::path& from, const std::filesystem::path& to)
{
    std::error_code error;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::filesystem::remove(to.string() + suffix, error);
    }
    std::filesystem::copy_file(from, to, error);
    if (!error && std::filesystem::exists(from.string() + "-wal")) {
        std::filesystem::copy_file(from.string() + "-wal", to.string() + "-wal", error);
    }
    if (error) {
        std::fprintf(stderr, "copying %s failed: %s\n", from.c_str(), error.message().c_str());
    }
    return !error;
}

void removeDatabase(const std::filesystem::path& file)
{
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::filesystem::remove(file.string() + suffix, ignored);
    }
}

struct Seeds {
    std::filesystem::path small, large;
    int smallCount = 0;
    double seedSeconds = -1;  // negative: kept from an earlier run
};

// The seeded libraries at 1,000 and at the full count, written once into the folder and never
// changed afterwards: every timing runs on a copy, so later runs (and other builds) start from
// the same files.
std::optional<Seeds> seeded(const char* label, const std::filesystem::path& folder,
                            const MeetingsDatabase::DatabaseKey* key, const Vocabulary& vocabulary, int meetings)
{
    Seeds seeds;
    seeds.smallCount = std::min(1000, meetings);
    seeds.small = folder / (std::string(label) + "-" + std::to_string(seeds.smallCount) + ".sqlite");
    seeds.large = folder / (std::string(label) + "-" + std::to_string(meetings) + ".sqlite");
    if (std::filesystem::exists(seeds.small) && std::filesystem::exists(seeds.large)) {
        return seeds;
    }
    const auto building = folder / (std::string(label) + "-seeding.sqlite");
    removeDatabase(building);
    {
        auto opened = MeetingsDatabase::open(building, key);
        if (!opened || !addMeetings(**opened, vocabulary, 0, seeds.smallCount)) {
            return std::nullopt;
        }
    }
    if (!copyDatabase(building, seeds.small)) {
        return std::nullopt;
    }
    const auto start = Clock::now();
    {
        auto opened = MeetingsDatabase::open(building, key);
        if (!opened || !addMeetings(**opened, vocabulary, seeds.smallCount, meetings)) {
            return std::nullopt;
        }
    }
    seeds.seedSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!copyDatabase(building, seeds.large)) {
        return std::nullopt;
    }
    removeDatabase(building);
    return seeds;
}

struct WriteFigures {
    Timings upserts, commits;
    Timings edits, wholeEdits;  // one turn changed: as written, and with the index rewritten whole
};

// Times one write, wall and processor.
template <class Write>
void timeWrite(Timings& timings, Write write)
{
    const double cpuStart = processorMilliseconds();
    const auto start = Clock::now();
    const bool done = write();
    timings.add(Clock::now() - start);
    timings.cpu.push_back(processorMilliseconds() - cpuStart);
    if (!done) {
        std::fprintf(stderr, "write failed\n");
    }
}

// Upserts of random meetings with new contents, each followed by a one-row commit.
std::optional<WriteFigures> timeWrites(const std::filesystem::path& seed, const std::filesystem::path& work,
                                       const MeetingsDatabase::DatabaseKey* key, const Vocabulary& vocabulary,
                                       int meetings)
{
    if (!copyDatabase(seed, work)) {
        return std::nullopt;
    }
    auto opened = MeetingsDatabase::open(work, key);
    if (!opened) {
        std::fprintf(stderr, "open failed\n");
        return std::nullopt;
    }
    WriteFigures figures;
    std::mt19937 random(5);
    for (int i = 0; i < 50; ++i) {
        const Meeting meeting = makeMeeting(vocabulary, int(random() % std::uint32_t(meetings)), 1 + std::uint32_t(i));
        const double cpuStart = processorMilliseconds();
        const auto start = Clock::now();
        const auto done = (*opened)->upsert(meeting.row, {}, meeting.turns, {}, {}, {}, std::nullopt);
        figures.upserts.add(Clock::now() - start);
        figures.upserts.cpu.push_back(processorMilliseconds() - cpuStart);
        if (!done) {
            std::fprintf(stderr, "upsert failed: %s\n", done.error().userMessage().c_str());
        }
        figures.commits.ms.push_back(timeOneRowCommits(**opened, meetings, 1).ms.front());

        // A user's edit: one turn of the meeting just written says something else.
        Meeting edited = meeting;
        std::mt19937 editing {std::uint32_t(i)};
        const auto editTurn = [&] {
            TranscriptTurnRow& turn = edited.turns[std::size_t(editing() % edited.turns.size())];
            turn.text = turn.rawText = vocabulary.sentence(editing, 20);
        };
        editTurn();
        timeWrite(figures.edits, [&] { return bool((*opened)->upsert(edited.row, {}, edited.turns, {}, {}, {}, std::nullopt)); });
        // The same edit with the meeting's index rows gone first, so every row is written again.
        editTurn();
        timeWrite(figures.wholeEdits, [&] {
            return bool((*opened)->queue().write([&](Connection& connection) -> std::expected<void, MeetingsDatabaseError> {
                const auto block = connection.scalar("SELECT block FROM search_index_block WHERE meeting_id = ?",
                                                     {edited.row.id});
                const auto* number = block && *block ? std::get_if<std::int64_t>(&**block) : nullptr;
                if (!number) {
                    return std::unexpected(MeetingsDatabaseError::of(MeetingsDatabaseError::Kind::database));
                }
                const auto cleared = connection.run("DELETE FROM meeting_search WHERE rowid >= ? AND rowid < ?",
                                                    {*number << 24, (*number + 1) << 24});
                if (!cleared) {
                    return std::unexpected(cleared.error());
                }
                return MeetingsDatabase::upsert(connection, edited.row, {}, edited.turns, {}, {}, {}, std::nullopt);
            }));
        });
    }
    return figures;
}

void printWrites(const char* label, int meetings, const WriteFigures& w, const WriteFigures* smaller)
{
    const benchlines::Printer bench("search");
    const std::string at = std::string(label) + "_" + std::to_string(meetings);
    bench.figure(at + "_upsert_p50", w.upserts.at(0.5), "ms");
    bench.ratio(at + "_upsert_over_commit_p50", w.upserts.at(0.5) / w.commits.at(0.5), "one-row commit p50");
    bench.figure(at + "_edit_p50", w.edits.at(0.5), "ms");
    bench.ratio(at + "_edit_over_whole_index_p50", w.edits.at(0.5) / w.wholeEdits.at(0.5), "edit rewriting the whole index p50");
    std::printf("60-turn upsert at %d: median %.2f ms  p95 %.2f ms (processor median %.2f ms  p95 %.2f ms); one-row commit "
                "median %.2f ms (upsert/commit %.2f)",
                meetings, w.upserts.at(0.5), w.upserts.at(0.95), w.upserts.cpuAt(0.5), w.upserts.cpuAt(0.95),
                w.commits.at(0.5), w.upserts.at(0.5) / w.commits.at(0.5));
    if (smaller) {
        std::printf(" (growth %.2fx)", w.upserts.at(0.5) / smaller->upserts.at(0.5));
    }
    std::printf("\n");
    std::printf("one-turn edit at %d: median %.2f ms  p95 %.2f ms (processor median %.2f ms); with the index rewritten "
                "whole: median %.2f ms (processor median %.2f ms) (ratio %.2f, processor %.2f)\n",
                meetings, w.edits.at(0.5), w.edits.at(0.95), w.edits.cpuAt(0.5), w.wholeEdits.at(0.5),
                w.wholeEdits.cpuAt(0.5), w.edits.at(0.5) / w.wholeEdits.at(0.5),
                w.edits.cpuAt(0.5) / w.wholeEdits.cpuAt(0.5));
}

struct Modes {
    bool searches = true;
    bool writes = true;
    bool compare = true;  // each class's answers against the plain statements'
    bool migration = true;
};

std::uintmax_t databaseBytes(const std::filesystem::path& file)
{
    std::uintmax_t total = 0;
    for (const char* suffix : {"", "-wal"}) {
        std::error_code missing;
        const auto size = std::filesystem::file_size(file.string() + suffix, missing);
        total += missing ? 0 : size;
    }
    return total;
}

struct MigrationFigures {
    double seconds = 0;
    double copySeconds = 0;  // the reference: the same file copied whole
    std::uintmax_t before = 0, after = 0;
    std::int64_t freeBytesAfter = 0;  // pages the file keeps but no table uses
};

std::optional<MigrationFigures> timePrefixMigration(const std::filesystem::path& seed, const std::filesystem::path& work,
                                                    const MeetingsDatabase::DatabaseKey* key)
{
    const auto& migrations = MeetingsDatabase::migrator().migrations();
    const auto v37 = std::ranges::find(migrations, std::string("v37"), &Migration::identifier);
    if (v37 == migrations.end() || !copyDatabase(seed, work)) {
        return std::nullopt;
    }
    {
        auto opened = MeetingsDatabase::open(work, key);
        if (!opened) {
            return std::nullopt;
        }
        // Back to the v37 form by its own migration, then compacted, as a file that has lived at
        // v37 for a while holds few unused pages.
        const auto reverted = (*opened)->queue().write([&](Connection& connection) -> std::expected<void, DatabaseError> {
            if (const auto done = v37->apply(connection); !done) {
                return done;
            }
            const auto forgotten = connection.run(std::string("DELETE FROM ") + Migrator::ledgerTable + " WHERE identifier = 'v38'");
            if (!forgotten) {
                return std::unexpected(forgotten.error());
            }
            return {};
        });
        const auto compacted = (*opened)->queue().withConnection([](Connection& connection) { return connection.execute("VACUUM"); });
        if (!reverted || !compacted) {
            std::fprintf(stderr, "reverting to v37 failed\n");
            return std::nullopt;
        }
    }
    MigrationFigures figures;
    figures.before = databaseBytes(work);
    const auto copy = work.string() + ".copy";
    const auto copyStart = Clock::now();
    if (!copyDatabase(work, copy)) {
        return std::nullopt;
    }
    figures.copySeconds = std::chrono::duration<double>(Clock::now() - copyStart).count();
    removeDatabase(copy);
    const auto start = Clock::now();
    auto migrated = MeetingsDatabase::open(work, key);
    figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!migrated) {
        std::fprintf(stderr, "the migration failed: %s\n", migrated.error().userMessage().c_str());
        return std::nullopt;
    }
    const auto freeBytes = (*migrated)->queue().read([](Connection& connection) -> std::expected<std::int64_t, DatabaseError> {
        const auto pages = connection.scalar("PRAGMA freelist_count");
        const auto size = connection.scalar("PRAGMA page_size");
        if (!pages || !size || !*pages || !*size) {
            return std::unexpected(DatabaseError {DatabaseError::Kind::decode, 0, "pragma"});
        }
        return std::get<std::int64_t>(**pages) * std::get<std::int64_t>(**size);
    });
    figures.freeBytesAfter = freeBytes.value_or(-1);
    migrated->reset();
    figures.after = databaseBytes(work);
    return figures;
}

void printMigration(const char* label, int meetings, const MigrationFigures& m)
{
    const benchlines::Printer bench("search");
    const std::string at = std::string(label) + "_" + std::to_string(meetings) + "_prefix_migration";
    const double growth = 100.0 * (double(m.after) - double(m.before)) / double(m.before);
    bench.figure(at + "_seconds", m.seconds, "s");
    bench.ratio(at + "_over_copy", m.seconds / m.copySeconds, "copying the file");
    bench.figure(at + "_growth", growth, "%");
    std::printf("prefix migration (v38) at %d: %.2f s (file copy %.2f s); file %.1f MB -> %.1f MB (%+.1f %%), %.1f MB "
                "of it unused pages\n",
                meetings, m.seconds, m.copySeconds, double(m.before) / 1e6, double(m.after) / 1e6, growth,
                double(m.freeBytesAfter) / 1e6);
}

void runOne(const char* label, const std::filesystem::path& folder, const MeetingsDatabase::DatabaseKey* key,
            const Vocabulary& vocabulary, int meetings, int queryCount, Modes modes)
{
    const auto seeds = seeded(label, folder, key, vocabulary, meetings);
    if (!seeds) {
        std::fprintf(stderr, "seeding failed\n");
        return;
    }
    const auto work = folder / (std::string(label) + "-work.sqlite");
    if (modes.migration) {
        if (const auto migration = timePrefixMigration(seeds->large, work, key)) {
            printMigration(label, meetings, *migration);
        }
        removeDatabase(work);
        if (!modes.searches && !modes.writes) {
            return;
        }
    }
    std::optional<WriteFigures> writesSmall, writesLarge;
    if (modes.writes) {
        writesSmall = timeWrites(seeds->small, work, key, vocabulary, seeds->smallCount);
        writesLarge = timeWrites(seeds->large, work, key, vocabulary, meetings);
    } else if (!copyDatabase(seeds->large, work)) {
        return;
    }
    auto opened = MeetingsDatabase::open(work, key);
    if (!opened) {
        std::fprintf(stderr, "open failed\n");
        return;
    }
    MeetingsDatabase& database = **opened;

    std::printf("\n== %s, %d meetings", label, meetings);
    if (seeds->seedSeconds >= 0) {
        std::printf(" (seeding %d..%d took %.1f s)", seeds->smallCount, meetings, seeds->seedSeconds);
    } else {
        std::printf(" (seeded by an earlier run: %s)", seeds->large.c_str());
    }
    std::printf("\n");
    if (modes.searches) {
        const auto comparing = folder / (std::string(label) + "-compared.sqlite");
        std::shared_ptr<MeetingsDatabase> compared;
        if (modes.compare && copyDatabase(seeds->small, comparing)) {
            auto opened = MeetingsDatabase::open(comparing, key);
            compared = opened ? *opened : nullptr;
        }
        printSearchFigures(label, timeAllSearches(database, vocabulary, queryCount, compared.get()));
        if (compared) {
            std::printf("(answers compared at %d meetings)\n", seeds->smallCount);
            compared.reset();
            removeDatabase(comparing);
        }
    }
    if (writesSmall && writesLarge) {
        printWrites(label, seeds->smallCount, *writesSmall, nullptr);
        printWrites(label, meetings, *writesLarge, &*writesSmall);
    }
    if (writesSmall && writesLarge && modes.searches) {
        const Timings scanningWrites = timeScanningDeletes(database, meetings, 5);
        std::printf("index rebuild deleting by meeting_id at %d: median %.2f ms (ratio upsert/that %.3f)\n", meetings,
                    scanningWrites.at(0.5), writesLarge->upserts.at(0.5) / scanningWrites.at(0.5));
    }
    if (modes.writes && modes.searches) {
        // The v36 pass over the full library, as an older file gets it on its first open.
        const auto rekeyStart = Clock::now();
        const auto rekeyed = database.queue().write([](Connection& connection) -> std::expected<void, DatabaseError> {
            if (const auto dropped = connection.execute("DROP TABLE search_index_block"); !dropped) {
                return dropped;
            }
            return MeetingsDatabase::keySearchIndexByMeetingBlocks(connection);
        });
        const double rekeySeconds = std::chrono::duration<double>(Clock::now() - rekeyStart).count();
        std::printf("v36 re-keying: %.2f s%s\n", rekeySeconds, rekeyed ? "" : " (failed)");
    }
    opened->reset();
    removeDatabase(work);
}

}  // namespace

int main(int argc, char** argv)
{
    int meetings = 10'000;
    int queryCount = 1000;
    std::optional<std::filesystem::path> folder;
    Modes modes;
    bool plaintext = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        const bool valued = i + 1 < argc;
        if (argument == "--searches-only") {
            modes.writes = false;
        } else if (argument == "--writes-only") {
            modes.searches = false;
        } else if (argument == "--migration-only") {
            modes.searches = false;
            modes.writes = false;
        } else if (argument == "--no-compare") {
            modes.compare = false;
        } else if (argument == "--encrypted-only") {
            plaintext = false;
        } else if (valued && argument == "--meetings") {
            meetings = std::atoi(argv[++i]);
        } else if (valued && argument == "--queries") {
            queryCount = std::atoi(argv[++i]);
        } else if (valued && argument == "--folder") {
            folder = argv[++i];
        }
    }
    std::optional<TemporaryFolder> temporary;
    if (!folder) {
        temporary.emplace();
        folder = temporary->path();
    }
    std::filesystem::create_directories(*folder);
    const Vocabulary vocabulary;
    MeetingsDatabase::DatabaseKey key {};
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = std::uint8_t(i * 29 + 3);
    }
    runOne("encrypted", *folder, &key, vocabulary, meetings, queryCount, modes);
    if (plaintext) {
        runOne("plaintext", *folder, nullptr, vocabulary, meetings, queryCount, modes);
    }
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("\npeak RSS: %.1f MB\n", double(usage.ru_maxrss) / 1024.0);
    return 0;
}
