// Reads that must stay cheap as the library grows: keyset paging of working audio, where a page
// should cost the same in a small library and in one ten times larger, and a workspace's
// meeting list beside a whole-library scan. Ratios within one run, so a busy machine does not
// distort them.
//
//   bench_meetings_reads [small=2000] [large=20000] [walks=5]

#include "Meetings/Database/MeetingsDatabase.h"
#include "TemporaryFolder.h"
#include "BenchLines.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numeric>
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

// Every meeting has its three working copies and its mix unless `workingFrom` says only the
// newest meetings still have them (a library the clean-up has mostly gone through). Some files
// have a begun removal, some an external copy, so both sources of candidates and every rule run.
std::expected<void, DatabaseError> fill(Connection& connection, int meetings, int workingFrom)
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
        const bool working = m >= workingFrom;
        for (const char* kind : {"mix16k", "app16k", "mic16k", "mix"}) {
            if (!working && std::string_view(kind) != "mix") {
                continue;
            }
            const auto file = connection.run("INSERT INTO artifact (meeting_id, kind, rel_path) VALUES (?, ?, ?)",
                                             {meetingID, std::string(kind), meetingID + "/" + kind + ".wav"});
            if (!file) {
                return std::unexpected(file.error());
            }
        }
        if (working && m % 50 == 0) {
            const auto journal = connection.run(
                "INSERT INTO audio_transfer (meeting_id, kind, rel_path, direction) VALUES (?, 'mix16k', ?, 'cleanup')",
                {meetingID, meetingID + "/mix16k.wav"});
            if (!journal) {
                return std::unexpected(journal.error());
            }
        }
        if (working && m % 40 == 0) {
            const auto copy = connection.run("INSERT INTO audio_external_copy VALUES (?, 'mic16k', ?, 's3', 'k')",
                                             {meetingID, meetingID + "/mic16k.wav"});
            if (!copy) {
                return std::unexpected(copy.error());
            }
        }
    }
    return {};
}

struct Library {
    TemporaryFolder folder;
    std::shared_ptr<MeetingsDatabase> database;
};

std::unique_ptr<Library> library(int meetings, int workingFrom)
{
    auto made = std::make_unique<Library>();
    auto database = MeetingsDatabase::open(made->folder / "meetings.sqlite", nullptr);
    if (!database) {
        std::fprintf(stderr, "open failed\n");
        return nullptr;
    }
    made->database = *database;
    (void)made->database->queue().withConnection([](Connection& c) {
        return c.execute("INSERT INTO workspace VALUES ('work', 'Work', 'blue', 1, '2024-01-01 00:00:00.000',"
                         " '2024-01-01 00:00:00.000')");
    });
    const auto filled =
        made->database->queue().write([&](Connection& c) { return fill(c, meetings, workingFrom); });
    if (!filled) {
        std::fprintf(stderr, "fill failed: %s\n", filled.error().detail.c_str());
        return nullptr;
    }
    return made;
}

struct Paging {
    std::size_t pages = 0;
    double perPage = 0;    // every page but the first, which warms the cache
    double firstTen = 0;   // pages 1 to 10
    double lastTen = 0;
    double wholeWalk = 0;  // every page, as one reconciliation costs
};

// Reads every page of 100 the way the clean-up does.
Paging walk(MeetingsDatabase& db)
{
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
    const std::size_t slice = std::min<std::size_t>(10, pages > 1 ? pages - 1 : 0);
    return {pages, mean(pageTimes, 1, pages), mean(pageTimes, 1, slice + 1), mean(pageTimes, pages - slice, pages),
            std::accumulate(pageTimes.begin(), pageTimes.end(), 0.0)};
}

void report(const char* name, int meetings, const Paging& p)
{
    std::printf("%-8s %9d %6zu %13.3f %10.3f %10.3f %11.1f\n", name, meetings, p.pages, p.perPage, p.firstTen,
                p.lastTen, p.wholeWalk);
}

// The median of several walks, taken in turns with the other libraries, so a burst of load
// on a shared machine lands on one walk of each rather than on one library.
Paging median(std::vector<Paging> walks)
{
    std::ranges::sort(walks, {}, &Paging::perPage);
    return walks[walks.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    const int small = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int large = argc > 2 ? std::atoi(argv[2]) : 20000;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;

    const auto smallLibrary = library(small, 0);
    const auto largeLibrary = library(large, 0);
    // The same library after most working copies are gone: candidates only in the newest 1%,
    // so the first page steps over every older meeting's files.
    const auto cleanedLibrary = library(large, large - large / 100);
    if (!smallLibrary || !largeLibrary || !cleanedLibrary) {
        return 1;
    }
    std::vector<Paging> smallWalks, largeWalks, cleanedWalks;
    for (int round = 0; round < rounds; ++round) {
        smallWalks.push_back(walk(*smallLibrary->database));
        largeWalks.push_back(walk(*largeLibrary->database));
        cleanedWalks.push_back(walk(*cleanedLibrary->database));
    }
    const Paging smallPaging = median(smallWalks);
    const Paging largePaging = median(largeWalks);
    const Paging cleanedPaging = median(cleanedWalks);

    std::printf("working audio, pages of 100 (ms, median of %d walks)\n", rounds);
    std::printf("%-8s %9s %6s %13s %10s %10s %11s\n", "library", "meetings", "pages", "per page", "first 10",
                "last 10", "whole walk");
    report("small", small, smallPaging);
    report("large", large, largePaging);
    report("cleaned", large, cleanedPaging);
    std::printf("per page, large/small: %.2f (meetings %.0fx)\n",
                smallPaging.perPage > 0 ? largePaging.perPage / smallPaging.perPage : 0, double(large) / small);
    const benchlines::Printer bench("meetings_reads");
    bench.ratio("page_large_over_small", smallPaging.perPage > 0 ? largePaging.perPage / smallPaging.perPage : 0,
                "a page in the small library");

    auto& db = *largeLibrary->database;
    const auto listStart = Clock::now();
    const auto listed = db.allMeetings(WorkspaceID {"work"});
    const double list = millisecondsSince(listStart);
    const auto scanStart = Clock::now();
    const auto withAudio = db.meetingsWithAudio();
    const double scan = millisecondsSince(scanStart);
    std::printf("workspace list: %zu meetings in %.2f ms; meetings with audio (whole library): %.2f ms\n",
                listed ? listed->size() : 0, list, scan);
    bench.figure("workspace_list", list, "ms");
    bench.ratio("workspace_list", list / scan, "whole-library scan of meetings with audio");
    return 0;
}
