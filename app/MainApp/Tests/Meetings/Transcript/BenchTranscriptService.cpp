// A four-hour meeting (6,000 turns, 300 earlier corrections) in an encrypted database: planning
// an all-matches correction in memory, and storing it beside an upsert of the same meeting in
// the same run, so a busy machine does not distort the ratio.
//
//   bench_transcript_service [rounds=5]

#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/Transcript/CorrectionPlanning.h"
#include "TemporaryFolder.h"
#include "BenchLines.h"

#include <algorithm>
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

double median(std::vector<double> values)
{
    std::ranges::sort(values);
    return values.empty() ? 0 : values[values.size() / 2];
}

constexpr int turnCount = 6000;
constexpr int correctionCount = 300;

// Every 20th turn carries an earlier correction at its start; every 7th mentions the phrase.
MeetingTranscriptSnapshot meeting()
{
    MeetingTranscriptSnapshot snapshot;
    snapshot.row.id = "M1";
    snapshot.row.slug = "four-hours";
    snapshot.row.title = "Four hours";
    for (int i = 0; i < turnCount; ++i) {
        const bool corrected = i % (turnCount / correctionCount) == 0;
        std::string raw = std::string(corrected ? "teh" : "the") + " team discussed the rollout plan for turn "
            + std::to_string(i) + (i % 7 == 0 ? " and cooper netties again" : " and nothing else");
        std::string text = raw;
        if (corrected) {
            text.replace(0, 3, "the");
            TranscriptCorrectionRow row;
            row.id = "C" + std::to_string(i);
            row.meetingID = "M1";
            row.turnIndex = i;
            row.originalText = "teh";
            row.replacementText = "the";
            row.sourceUTF16Length = 3;
            row.correctedUTF16Length = 3;
            snapshot.corrections.push_back(row);
        }
        snapshot.turns.push_back({"M1", i, double(i) * 2.4, i % 2 ? "Ben" : "Ann", raw, text});
    }
    snapshot.row.transcriptMD = "transcript";
    return snapshot;
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    TemporaryFolder folder;
    MeetingsDatabase::DatabaseKey key {};
    key.fill(0x42);
    auto opened = MeetingsDatabase::open(folder / "meetings.sqlite", &key);
    if (!opened) {
        std::fprintf(stderr, "open failed\n");
        return 1;
    }
    const auto database = *opened;
    const MeetingTranscriptSnapshot snapshot = meeting();
    if (!database->upsert(snapshot.row, {}, snapshot.turns, snapshot.corrections, {}, {}, std::nullopt)) {
        std::fprintf(stderr, "fill failed\n");
        return 1;
    }
    const std::size_t firstMention = 7;
    const auto at = std::int64_t(snapshot.turns[firstMention].text.find("cooper netties"));  // ASCII: bytes are units
    const MeetingTranscriptCorrectionRequest request {
        snapshot.row.slug, std::int64_t(firstMention), "cooper netties", Utf16Range {at, at + 14}, "Kubernetes", false, true};

    std::vector<double> plans, writes, upserts;
    std::size_t places = 0;
    for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        const auto plan = correctionplanning::makeCorrectionPlan(snapshot, request, {});
        plans.push_back(millisecondsSince(start));
        if (!plan) {
            std::fprintf(stderr, "plan failed: %s\n", plan.error().errorDescription().toStdString().c_str());
            return 1;
        }
        places = plan->others.size() + 1;
        const auto rows = plan->correctionRows();

        start = Clock::now();
        const auto written = database->replaceTranscript(snapshot.row.slug, plan->transcript, plan->turns, rows,
                                                         std::nullopt, true, {});
        writes.push_back(millisecondsSince(start));
        if (!written || !*written) {
            std::fprintf(stderr, "write failed\n");
            return 1;
        }
        start = Clock::now();
        const auto upserted = database->upsert(snapshot.row, {}, snapshot.turns, snapshot.corrections, {}, {}, std::nullopt);
        upserts.push_back(millisecondsSince(start));
        if (!upserted) {
            std::fprintf(stderr, "upsert failed\n");
            return 1;
        }
    }
    std::printf("meeting: %d turns, %d corrections; all-matches correction of %zu places (median of %d rounds)\n",
                turnCount, correctionCount, places, rounds);
    std::printf("plan:   %8.2f ms (target under 200)\n", median(plans));
    std::printf("write:  %8.2f ms\nupsert: %8.2f ms\nwrite/upsert: %.2f (target at most 1.5)\n", median(writes),
                median(upserts), median(writes) / median(upserts));
    const benchlines::Printer bench("transcript_service");
    bench.figure("plan", median(plans), "ms", benchlines::below(200));
    bench.figure("write", median(writes), "ms");
    bench.ratio("write", median(writes) / median(upserts), "upsert of the same meeting", benchlines::atMost(1.5));
    return 0;
}
