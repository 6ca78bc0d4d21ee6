// Library search and whole-meeting writes on a large seeded library, encrypted and plaintext
// in one run. References measured in the same run: the search written with its first, plain
// statements (rows filtered by their unindexed meeting_id) and a write that deletes a meeting's
// index rows that way.
//
//   bench_search [--meetings N=10000] [--queries N=1000] [--folder DIR] [--searches-only]
//
// --folder keeps the two database files in DIR (created when missing) instead of a temporary
// folder; with --searches-only the searches run again on the files a run kept there.

#include "Meetings/Database/MeetingsDatabase.h"
#include "TemporaryFolder.h"

#include <sys/resource.h>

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
const jsonenc::Timestamp now = jsonenc::Timestamp(std::chrono::seconds(1'700'000'000));
const WorkspaceID workspace = WorkspaceID::personal();

struct Timings {
    std::vector<double> ms;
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
        const auto start = Clock::now();
        const auto results = database.searchMeetings(text, workspace, {}, 20, 3, std::nullopt, std::nullopt, now);
        timings.add(Clock::now() - start);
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

Timings timeUpserts(MeetingsDatabase& database, const Vocabulary& vocabulary, int meetings, int count)
{
    Timings timings;
    std::mt19937 random(5);
    for (int i = 0; i < count; ++i) {
        const Meeting meeting = makeMeeting(vocabulary, int(random() % std::uint32_t(meetings)), 1 + std::uint32_t(i));
        const auto start = Clock::now();
        const auto done = database.upsert(meeting.row, {}, meeting.turns, {}, {}, {}, std::nullopt);
        timings.add(Clock::now() - start);
        if (!done) {
            std::fprintf(stderr, "upsert failed: %s\n", done.error().userMessage().c_str());
        }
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
    Timings searches, commonWords, prefixes, fastRare, literal;
};

SearchFigures timeAllSearches(MeetingsDatabase& database, const Vocabulary& vocabulary, int queryCount)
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
    std::vector<std::string> rare;
    for (std::size_t r = 15'000; r < 15'010; ++r) {
        rare.push_back(vocabulary.byRank(r));
    }
    figures.fastRare = timeSearches(database, rare);
    for (const std::string& word : rare) {
        figures.literal.ms.push_back(literalSearchMilliseconds(database, word));
    }
    return figures;
}

void printSearchFigures(const SearchFigures& f)
{
    std::printf("palette search, %zu queries: p50 %.2f ms  p95 %.2f ms  max %.2f ms\n", f.searches.ms.size(),
                f.searches.at(0.5), f.searches.at(0.95), f.searches.max());
    std::printf("20 commonest words: p50 %.1f ms  max %.1f ms\n", f.commonWords.at(0.5), f.commonWords.max());
    std::printf("1-2 letter prefixes: p50 %.1f ms  max %.1f ms\n", f.prefixes.at(0.5), f.prefixes.max());
    std::printf("rare words: this search p50 %.2f ms, plain statements p50 %.2f ms (ratio %.3f)\n", f.fastRare.at(0.5),
                f.literal.at(0.5), f.fastRare.at(0.5) / f.literal.at(0.5));
}

// Searches only, on a library an earlier run kept with --folder.
void searchKept(const char* label, const std::filesystem::path& file, const MeetingsDatabase::DatabaseKey* key,
                const Vocabulary& vocabulary, int queryCount)
{
    auto opened = MeetingsDatabase::open(file, key);
    if (!opened) {
        std::fprintf(stderr, "open failed\n");
        return;
    }
    const SearchFigures figures = timeAllSearches(**opened, vocabulary, queryCount);
    std::printf("\n== %s, kept library %s\n", label, file.c_str());
    printSearchFigures(figures);
}

void runOne(const char* label, const std::filesystem::path& file, const MeetingsDatabase::DatabaseKey* key,
            const Vocabulary& vocabulary, int meetings, int queryCount)
{
    std::filesystem::remove(file);
    auto opened = MeetingsDatabase::open(file, key);
    if (!opened) {
        std::fprintf(stderr, "open failed\n");
        return;
    }
    MeetingsDatabase& database = **opened;
    const int small = std::min(1000, meetings);
    if (!addMeetings(database, vocabulary, 0, small)) {
        return;
    }
    const Timings writesSmall = timeUpserts(database, vocabulary, small, 50);
    const auto seeding = Clock::now();
    if (!addMeetings(database, vocabulary, small, meetings)) {
        return;
    }
    const double seedSeconds = std::chrono::duration<double>(Clock::now() - seeding).count();
    const Timings writesLarge = timeUpserts(database, vocabulary, meetings, 50);
    const Timings scanningWrites = timeScanningDeletes(database, meetings, 5);

    const SearchFigures figures = timeAllSearches(database, vocabulary, queryCount);

    // The v36 pass over the full library, as an older file gets it on its first open.
    const auto rekeyStart = Clock::now();
    const auto rekeyed = database.queue().write([](Connection& connection) -> std::expected<void, DatabaseError> {
        if (const auto dropped = connection.execute("DROP TABLE search_index_block"); !dropped) {
            return dropped;
        }
        return MeetingsDatabase::keySearchIndexByMeetingBlocks(connection);
    });
    const double rekeySeconds = std::chrono::duration<double>(Clock::now() - rekeyStart).count();

    std::printf("\n== %s, %d meetings (seeding %d..%d took %.1f s)\n", label, meetings, small, meetings, seedSeconds);
    printSearchFigures(figures);
    std::printf("60-turn upsert at %d: median %.2f ms  p95 %.2f ms\n", small, writesSmall.at(0.5), writesSmall.at(0.95));
    std::printf("60-turn upsert at %d: median %.2f ms  p95 %.2f ms (growth %.2fx)\n", meetings, writesLarge.at(0.5),
                writesLarge.at(0.95), writesLarge.at(0.5) / writesSmall.at(0.5));
    std::printf("index rebuild deleting by meeting_id at %d: median %.2f ms (ratio upsert/that %.3f)\n", meetings,
                scanningWrites.at(0.5), writesLarge.at(0.5) / scanningWrites.at(0.5));
    std::printf("v36 re-keying: %.2f s%s\n", rekeySeconds, rekeyed ? "" : " (failed)");
}

}  // namespace

int main(int argc, char** argv)
{
    int meetings = 10'000;
    int queryCount = 1000;
    std::optional<std::filesystem::path> folder;
    bool searchesOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        const bool valued = i + 1 < argc;
        if (argument == "--searches-only") {
            searchesOnly = true;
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
    if (searchesOnly) {
        searchKept("encrypted", *folder / "encrypted.sqlite", &key, vocabulary, queryCount);
        searchKept("plaintext", *folder / "plaintext.sqlite", nullptr, vocabulary, queryCount);
    } else {
        runOne("encrypted", *folder / "encrypted.sqlite", &key, vocabulary, meetings, queryCount);
        runOne("plaintext", *folder / "plaintext.sqlite", nullptr, vocabulary, meetings, queryCount);
    }
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("\npeak RSS: %.1f MB\n", double(usage.ru_maxrss) / 1024.0);
    return 0;
}
