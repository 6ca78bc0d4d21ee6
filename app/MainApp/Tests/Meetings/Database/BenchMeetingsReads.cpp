// Reads that must stay cheap as the library grows: keyset paging of working audio (every page
// should cost the same, first or last) and a workspace's meeting list beside a whole-library
// scan. Ratios within one run, so a busy machine does not distort them.
//
//   bench_meetings_reads [meetings=5000]

#include "Meetings/Database/MeetingsDatabase.h"
#include "TemporaryFolder.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double mean(const std::vector<double>& values, std::size_t begin, std::size_t end)
{
    double sum = 0;
    for (std::size_t i = begin; i < end; ++i) {
        sum += values[i];
    }
    return end > begin ? sum / double(end - begin) : 0;
}

std::expected<void, DatabaseError> fill(Connection& connection, int meetings)
{
    for (int m = 0; m < meetings; ++m) {
        char id[16];
        std::snprintf(id, sizeof id, "M%06d", m);
        const std::string meetingID = id;
        const std::string workspace = m % 2 ? "work" : "personal";
        const auto inserted = connection.run(
            "INSERT INTO meeting (id, slug, title, started_at, completed_at, origin, created_at, updated_at,"
            " workspace_id) VALUES (?, ?, 'Meeting', ?, ?, 'pipeline', ?, ?, ?)",
            {meetingID, "slug-" + meetingID, std::string("2024-01-01 00:00:00.000"),
             std::string("2024-01-01 01:00:00.000"), std::string("2024-01-01 01:00:00.000"),
             std::string("2024-01-01 01:00:00.000"), workspace});
        if (!inserted) {
            return std::unexpected(inserted.error());
        }
        for (const char* kind : {"mix16k", "app16k", "mic16k", "mix"}) {
            const auto file = connection.run("INSERT INTO artifact (meeting_id, kind, rel_path) VALUES (?, ?, ?)",
                                             {meetingID, std::string(kind), meetingID + "/" + kind + ".wav"});
            if (!file) {
                return std::unexpected(file.error());
            }
        }
    }
    return {};
}

}  // namespace

int main(int argc, char** argv)
{
    const int meetings = argc > 1 ? std::atoi(argv[1]) : 5000;
    TemporaryFolder folder;
    auto database = MeetingsDatabase::open(folder / "meetings.sqlite", nullptr);
    if (!database) {
        std::fprintf(stderr, "open failed\n");
        return 1;
    }
    auto& db = **database;
    (void)db.queue().withConnection([](Connection& c) {
        return c.execute("INSERT INTO workspace VALUES ('work', 'Work', 'blue', 1, '2024-01-01 00:00:00.000',"
                         " '2024-01-01 00:00:00.000')");
    });
    if (const auto filled = db.queue().write([&](Connection& c) { return fill(c, meetings); }); !filled) {
        std::fprintf(stderr, "fill failed: %s\n", filled.error().detail.c_str());
        return 1;
    }

    std::vector<double> pageTimes;
    std::optional<MeetingsDatabase::WorkingAudioCursor> cursor;
    for (;;) {
        const auto start = Clock::now();
        const auto page = db.workingAudioCandidates(cursor, 100);
        pageTimes.push_back(millisecondsSince(start));
        if (!page || page->empty()) {
            break;
        }
        const ArtifactRow& last = page->back().artifact;
        cursor = MeetingsDatabase::WorkingAudioCursor {last.meetingID, std::string(toString(last.kind)), last.relPath};
    }
    const std::size_t pages = pageTimes.size();
    const std::size_t slice = std::min<std::size_t>(10, pages / 3);
    const double first = mean(pageTimes, 1, slice + 1);  // page 0 warms the cache and the statement
    const double lastPages = mean(pageTimes, pages - slice, pages);
    std::printf("working audio: %zu pages of 100; first %.3f ms, last %.3f ms, last/first %.2f\n", pages, first,
                lastPages, first > 0 ? lastPages / first : 0);

    const auto listStart = Clock::now();
    const auto listed = db.allMeetings(WorkspaceID {"work"});
    const double list = millisecondsSince(listStart);
    const auto scanStart = Clock::now();
    const auto withAudio = db.meetingsWithAudio();
    const double scan = millisecondsSince(scanStart);
    std::printf("workspace list: %zu meetings in %.2f ms; meetings with audio (whole library): %.2f ms\n",
                listed ? listed->size() : 0, list, scan);
    return 0;
}
