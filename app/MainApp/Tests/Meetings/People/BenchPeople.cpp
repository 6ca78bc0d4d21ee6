// Saved-voice writes and forgetting a person, on an encrypted and a plaintext meetings
// database in one run, so the cost of encryption shows as a ratio on a shared machine.
//
//   bench_people [voices=200] [confirmations=20] [meetings=2000] [naming=500]

#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/People/SpeakerErasure.h"
#include "Meetings/People/SpeakerProfiles.h"
#include "Support/Database/DatabaseQueue.h"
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

double milliseconds(Clock::duration elapsed)
{
    return std::chrono::duration<double, std::milli>(elapsed).count();
}

double median(std::vector<double> values)
{
    std::ranges::sort(values);
    return values.empty() ? 0 : values[values.size() / 2];
}

std::shared_ptr<MeetingsDatabase> open(const TemporaryFolder& folder, bool encrypted)
{
    MeetingsDatabase::DatabaseKey key {};
    key.fill(0x42);
    auto database = MeetingsDatabase::open(folder / "meetings.sqlite", encrypted ? &key : nullptr);
    if (!database) {
        std::fprintf(stderr, "open failed: %s\n", database.error().userMessage().c_str());
        std::exit(1);
    }
    return *database;
}

jsonenc::Timestamp now()
{
    return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

struct MutationTimes {
    double mutation = 0;
    double wholeRewrite = 0;  // the reference: the same change written as a whole new list
};

// Medians of 15 mutations that change one voice of a full list.
MutationTimes mutationMilliseconds(MeetingsDatabase& database, int voices, int confirmations)
{
    std::vector<StoredSpeaker> speakers;
    for (int v = 0; v < voices; ++v) {
        StoredSpeaker speaker;
        speaker.name = "Voice " + std::to_string(v);
        speaker.isSynthetic = true;
        speaker.embeddings.assign(3, Embedding(256, 0.25F));
        speaker.centroid = Embedding(256, 0.5F);
        for (int c = 0; c < confirmations; ++c) {
            speaker.confirmations.push_back(
                {"m" + std::to_string(c) + "|S1", "m" + std::to_string(c), "S1", Embedding(256, 0.125F), 12, now()});
        }
        speakers.push_back(std::move(speaker));
    }
    const SpeakerProfileWriteContext context {{}, {}, {}, now(), {}};
    if (!people::replaceSpeakerProfiles(database, speakers, WorkspaceID::personal(), context)) {
        std::exit(1);
    }
    std::vector<double> times;
    std::vector<double> wholeTimes;
    for (int round = 0; round < 15; ++round) {
        const auto change = [&](std::vector<StoredSpeaker>& list) {
            list[std::size_t(round) % list.size()].useCount += 1;
        };
        auto start = Clock::now();
        const auto done = people::mutateSpeakerProfiles(database, WorkspaceID::personal(), context, change);
        times.push_back(milliseconds(Clock::now() - start));
        start = Clock::now();
        const auto whole = database.queue().write([&](Connection& connection) -> std::expected<void, DatabaseError> {
            auto list = people::readProfiles(WorkspaceID::personal(), connection);
            if (!list) {
                return std::unexpected(list.error());
            }
            change(*list);
            return people::writeProfiles(*list, WorkspaceID::personal(), connection, context);
        });
        wholeTimes.push_back(milliseconds(Clock::now() - start));
        if (!done || !whole) {
            std::exit(1);
        }
    }
    return {median(times), median(wholeTimes)};
}

double forgettingMilliseconds(MeetingsDatabase& database, int meetings, int naming)
{
    for (int m = 0; m < meetings; ++m) {
        MeetingRow row;
        row.id = "M" + std::to_string(m);
        row.slug = "meeting-" + std::to_string(m);
        row.title = "Meeting";
        row.startedAt = row.createdAt = row.updatedAt = now();
        row.protocolMD = m < naming ? "Ann reviewed the plan with Bob." : "Bob reviewed the plan.";
        std::vector<TranscriptTurnRow> turns;
        for (int t = 0; t < 40; ++t) {
            const std::string speaker = (m < naming && t % 2 == 0) ? "Ann" : "Bob";
            turns.push_back({row.id, t, double(t) * 5, speaker, "Some words spoken here", "Some words spoken here"});
        }
        if (!database.upsert(row, {}, turns, {}, {}, {}, std::nullopt)) {
            std::exit(1);
        }
    }
    const auto start = Clock::now();
    const auto outcome = people::forgetSpeaker(database, "Ann", WorkspaceID::personal(), now());
    const double elapsed = milliseconds(Clock::now() - start);
    if (!outcome || outcome->meetingsRewritten != naming) {
        std::fprintf(stderr, "forgetting did not rewrite %d meetings\n", naming);
        std::exit(1);
    }
    return elapsed;
}

}  // namespace

int main(int argc, char** argv)
{
    const int voices = argc > 1 ? std::atoi(argv[1]) : 200;
    const int confirmations = argc > 2 ? std::atoi(argv[2]) : 20;
    const int meetings = argc > 3 ? std::atoi(argv[3]) : 2000;
    const int naming = argc > 4 ? std::atoi(argv[4]) : 500;

    MutationTimes mutation[2] = {};
    double forgetting[2] = {};
    for (const bool encrypted : {false, true}) {
        TemporaryFolder folder;
        auto database = open(folder, encrypted);
        mutation[encrypted] = mutationMilliseconds(*database, voices, confirmations);
        forgetting[encrypted] = forgettingMilliseconds(*database, meetings, naming);
    }
    std::printf("mutation of %d voices x %d confirmations: plaintext %.1f ms, encrypted %.1f ms, ratio %.2f\n", voices,
                confirmations, mutation[0].mutation, mutation[1].mutation, mutation[1].mutation / mutation[0].mutation);
    std::printf("  the same change as a whole rewrite: plaintext %.1f ms, encrypted %.1f ms "
                "(mutation / rewrite, encrypted: %.2f)\n",
                mutation[0].wholeRewrite, mutation[1].wholeRewrite, mutation[1].mutation / mutation[1].wholeRewrite);
    std::printf("forgetting a name in %d of %d meetings: plaintext %.0f ms, encrypted %.0f ms, ratio %.2f\n", naming,
                meetings, forgetting[0], forgetting[1], forgetting[1] / forgetting[0]);
    const benchlines::Printer bench("people");
    bench.figure("mutation_encrypted", mutation[1].mutation, "ms");
    bench.ratio("mutation_encrypted", mutation[1].mutation / mutation[0].mutation, "plaintext database");
    bench.ratio("mutation_over_rewrite", mutation[1].mutation / mutation[1].wholeRewrite, "the same change as a whole rewrite");
    bench.figure("forget_encrypted", forgetting[1], "ms");
    bench.ratio("forget_encrypted", forgetting[1] / forgetting[0], "plaintext database");
    return 0;
}
