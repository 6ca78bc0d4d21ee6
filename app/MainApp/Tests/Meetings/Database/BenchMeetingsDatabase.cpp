// Whole-meeting writes and library searches on an encrypted and a plaintext meetings
// database in one run, so the cost of encryption shows as a ratio on a shared machine.
//
//   bench_meetings_db [meetings=2000] [searches=1000]

#include "Meetings/Database/MeetingsDatabase.h"
#include "TemporaryFolder.h"
#include "BenchLines.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Timings {
    std::vector<double> milliseconds;

    void add(Clock::duration elapsed)
    {
        milliseconds.push_back(std::chrono::duration<double, std::milli>(elapsed).count());
    }
    double mean() const
    {
        double sum = 0;
        for (const double m : milliseconds) {
            sum += m;
        }
        return milliseconds.empty() ? 0 : sum / double(milliseconds.size());
    }
    // Mean of a slice, to show how times move as the database grows.
    double meanOf(std::size_t begin, std::size_t end) const
    {
        double sum = 0;
        for (std::size_t i = begin; i < end && i < milliseconds.size(); ++i) {
            sum += milliseconds[i];
        }
        return end > begin ? sum / double(end - begin) : 0;
    }
    double percentile(double p) const
    {
        if (milliseconds.empty()) {
            return 0;
        }
        std::vector<double> sorted = milliseconds;
        std::ranges::sort(sorted);
        return sorted[std::min(sorted.size() - 1, std::size_t(p * double(sorted.size())))];
    }
};

std::vector<std::string> vocabulary()
{
    std::vector<std::string> words;
    const char* syllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "to", "vi", "ze", "bo", "da", "fu"};
    for (const char* a : syllables) {
        for (const char* b : syllables) {
            for (const char* c : {"n", "r", "s", "", "l"}) {
                words.push_back(std::string(a) + b + c);
            }
        }
    }
    return words;  // 720 words
}

struct Workload {
    std::vector<MeetingRow> meetings;
    std::vector<std::vector<TranscriptTurnRow>> turns;
    std::vector<std::string> queries;
};

Workload makeWorkload(int meetingCount, int searchCount)
{
    std::mt19937 random(20250307);
    const auto words = vocabulary();
    std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
    const auto sentence = [&](int length) {
        std::string text;
        for (int i = 0; i < length; ++i) {
            text += (i ? " " : "") + words[pick(random)];
        }
        return text;
    };
    const char* speakers[] = {"Anna", "Ben", "Chidi", "Dana"};
    Workload workload;
    for (int m = 0; m < meetingCount; ++m) {
        const std::string id = "MEETING-" + std::to_string(m);
        MeetingRow meeting;
        meeting.id = id;
        meeting.slug = "meeting-" + std::to_string(m);
        meeting.title = sentence(4);
        meeting.protocolMD = "# " + meeting.title + "\n\n## Summary\n" + sentence(80);
        meeting.startedAt = jsonenc::Timestamp(std::chrono::seconds(1'700'000'000 + m * 3600));
        meeting.createdAt = meeting.startedAt;
        meeting.updatedAt = meeting.startedAt;
        std::vector<TranscriptTurnRow> turns;
        for (int t = 0; t < 60; ++t) {
            const std::string text = sentence(18);
            turns.push_back({id, t, t * 15.0, speakers[t % 4], text, text});
        }
        workload.meetings.push_back(std::move(meeting));
        workload.turns.push_back(std::move(turns));
    }
    for (int s = 0; s < searchCount; ++s) {
        workload.queries.push_back(s % 3 == 0 ? "\"" + words[pick(random)] + " " + words[pick(random)] + "\""
                                              : words[pick(random)] + "*");
    }
    return workload;
}

struct Result {
    Timings writes;
    Timings searches;
    long hits = 0;
};

Result run(const Workload& workload, const MeetingsDatabase::DatabaseKey* key)
{
    TemporaryFolder folder;
    auto database = MeetingsDatabase::open(folder / "bench.sqlite", key);
    if (!database) {
        std::fprintf(stderr, "open failed: %s\n", database.error().userMessage().c_str());
        std::exit(1);
    }
    Result result;
    for (std::size_t m = 0; m < workload.meetings.size(); ++m) {
        const auto start = Clock::now();
        const auto written = (*database)->upsert(workload.meetings[m], {}, workload.turns[m], {}, {}, {}, std::nullopt);
        result.writes.add(Clock::now() - start);
        if (!written) {
            std::fprintf(stderr, "upsert failed: %s\n", written.error().database.detail.c_str());
            std::exit(1);
        }
    }
    for (const std::string& query : workload.queries) {
        const auto start = Clock::now();
        const auto hits = (*database)->queue().read([&](Connection& connection) -> std::expected<long, DatabaseError> {
            long count = 0;
            const auto done = connection.query(
                "SELECT meeting_id, field, idx, snippet(meeting_search, 5, '[', ']', '...', 8) FROM meeting_search "
                "WHERE meeting_search MATCH ? ORDER BY bm25(meeting_search, 0, 0, 0, 0, 2.0, 1.0) LIMIT 20",
                {query}, [&](const Row&) -> std::expected<void, DatabaseError> {
                    ++count;
                    return {};
                });
            if (!done) {
                return std::unexpected(done.error());
            }
            return count;
        });
        result.searches.add(Clock::now() - start);
        if (!hits) {
            std::fprintf(stderr, "search failed: %s\n", hits.error().detail.c_str());
            std::exit(1);
        }
        result.hits += *hits;
    }
    return result;
}

void report(const char* name, const Result& result)
{
    std::printf("%-10s upsert  mean %7.3f ms  p50 %7.3f ms  p95 %7.3f ms  (%zu meetings x 60 turns)\n", name,
                result.writes.mean(), result.writes.percentile(0.5), result.writes.percentile(0.95),
                result.writes.milliseconds.size());
    const std::size_t tenth = result.writes.milliseconds.size() / 10;
    std::printf("%-10s upsert  first tenth %7.3f ms  last tenth %7.3f ms\n", name, result.writes.meanOf(0, tenth),
                result.writes.meanOf(result.writes.milliseconds.size() - tenth, result.writes.milliseconds.size()));
    std::printf("%-10s search  mean %7.3f ms  p50 %7.3f ms  p95 %7.3f ms  (%zu queries, %ld hits)\n", name,
                result.searches.mean(), result.searches.percentile(0.5), result.searches.percentile(0.95),
                result.searches.milliseconds.size(), result.hits);
    const benchlines::Printer bench("meetings_db");
    bench.figure(std::string(name) + "_upsert_p95", result.writes.percentile(0.95), "ms");
    bench.figure(std::string(name) + "_search_p95", result.searches.percentile(0.95), "ms");
}

}  // namespace

int main(int argc, char** argv)
{
    const int meetings = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int searches = argc > 2 ? std::atoi(argv[2]) : 1000;
    const Workload workload = makeWorkload(meetings, searches);
    MeetingsDatabase::DatabaseKey key {};
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = std::uint8_t(i * 31 + 7);
    }
    const Result plaintext = run(workload, nullptr);
    const Result encrypted = run(workload, &key);
    report("plaintext", plaintext);
    report("encrypted", encrypted);
    std::printf("encrypted / plaintext: upsert %.2fx, search %.2fx\n",
                encrypted.writes.mean() / plaintext.writes.mean(),
                encrypted.searches.mean() / plaintext.searches.mean());
    const benchlines::Printer bench("meetings_db");
    bench.ratio("encrypted_upsert", encrypted.writes.mean() / plaintext.writes.mean(), "plaintext database");
    bench.ratio("encrypted_search", encrypted.searches.mean() / plaintext.searches.mean(), "plaintext database");
    return 0;
}
