// The Dictionary pass on a four-hour transcript beside the plain candidate walk (same output),
// and deleting one meeting from libraries of 1,000 and 10,000 meetings, encrypted beside
// plaintext. Compare the figures within one run.
#include "Cleanup/TerminologyApplier.h"
#include "Cleanup/TerminologyTranscriptProcessor.h"
#include "Cleanup/TranscriptTurnRenderer.h"
#include "Cleanup/Utf16Text.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/Operations/MeetingPurge.h"
#include "Ops/OpsDatabase.h"
#include "TemporaryFolder.h"

#include "BenchLinesGoogle.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

// 1,000 terms with three spellings each, and 3,000 turns of about 40 words, one in ten words
// a spelling.
struct DictionaryWorkload {
    std::vector<TerminologyEntry> entries;
    std::string transcript;

    DictionaryWorkload()
    {
        std::mt19937 random(7);
        const auto word = [&](int length) {
            std::string text;
            for (int i = 0; i < length; ++i) {
                text += static_cast<char>('a' + random() % 26);
            }
            return text;
        };
        std::vector<std::string> spellings;
        for (int t = 0; t < 1000; ++t) {
            TerminologyEntry entry {"E" + std::to_string(t), "Term" + std::to_string(t), {}};
            for (int v = 0; v < 3; ++v) {
                std::string spelling = v == 2 ? word(5) + " " + word(6) : word(4 + v * 3);
                entry.variants.push_back({entry.id + "-" + std::to_string(v), spelling});
                spellings.push_back(spelling);
            }
            entries.push_back(std::move(entry));
        }
        std::vector<std::string> lines;
        for (int turn = 0; turn < 3000; ++turn) {
            std::string text;
            for (int w = 0; w < 40; ++w) {
                text += w > 0 ? " " : "";
                text += random() % 10 == 0 ? spellings[random() % spellings.size()] : word(2 + static_cast<int>(random() % 8));
            }
            lines.push_back(TranscriptTurnRenderer::render(turn * 4.8, turn % 2 ? "Speaker 1" : "Speaker 2", text));
        }
        for (std::size_t i = 0; i < lines.size(); ++i) {
            transcript += (i ? "\n" : "") + lines[i];
        }
    }
};

const DictionaryWorkload& workload()
{
    static const DictionaryWorkload shared;
    return shared;
}

// The reference: at every unit, every candidate in order until one is accepted.
std::string literalWalk(const TerminologyApplier& applier, std::string_view text)
{
    using Unit = TerminologyApplier::NormalizedUnit;
    const std::u16string input = utf16text::fromUtf8(text);
    const std::vector<Unit> units = TerminologyApplier::normalizedSource(input);
    const auto candidates = applier.candidates();
    std::u16string output;
    std::size_t cursor = 0;
    for (std::size_t a = 0; a < units.size();) {
        bool matched = false;
        for (const auto& candidate : candidates) {
            const std::size_t length = candidate.characters.size();
            if (a + length > units.size()) {
                continue;
            }
            bool equal = true;
            for (std::size_t i = 0; i < length && equal; ++i) {
                equal = candidate.characters[i] == units[a + i].character;
            }
            if (!equal || (a > 0 && candidate.firstIsWord && units[a - 1].isWord)
                || (a + length < units.size() && candidate.lastIsWord && units[a + length].isWord)) {
                continue;
            }
            const auto lower = static_cast<std::size_t>(units[a].sourceLower);
            const auto upper = static_cast<std::size_t>(units[a + length - 1].sourceUpper);
            if (utf16text::canonicallyEqual(std::u16string_view(input).substr(lower, upper - lower), candidate.canonical16)) {
                continue;
            }
            output.append(input, cursor, lower - cursor);
            output += candidate.canonical16;
            cursor = upper;
            std::size_t next = a + length;
            while (next < units.size() && static_cast<std::size_t>(units[next].sourceLower) < upper) {
                ++next;
            }
            a = next;
            matched = true;
            break;
        }
        if (!matched) {
            ++a;
        }
    }
    output.append(input, cursor, std::u16string::npos);
    return utf16text::toUtf8(output);
}

void BM_DictionaryPassShipped(benchmark::State& state)
{
    const auto& work = workload();
    for (auto _ : state) {
        benchmark::DoNotOptimize(TerminologyTranscriptProcessor::apply(work.transcript, work.entries));
    }
}
BENCHMARK(BM_DictionaryPassShipped)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DictionaryPassLiteralWalk(benchmark::State& state)
{
    const auto& work = workload();
    const auto shipped = TerminologyTranscriptProcessor::apply(work.transcript, work.entries);
    const TerminologyApplier applier(work.entries);
    std::size_t differing = 0;
    for (auto _ : state) {
        differing = 0;
        for (const auto& turn : shipped.turns) {
            differing += literalWalk(applier, turn.rawText) == turn.text ? 0 : 1;
        }
    }
    state.counters["differing_turns"] = static_cast<double>(differing);  // must be 0
    std::size_t replacements = 0;
    for (const auto& turn : shipped.turns) {
        replacements += turn.replacements.size();
    }
    state.counters["replacements"] = static_cast<double>(replacements);
}
BENCHMARK(BM_DictionaryPassLiteralWalk)->Unit(benchmark::kMillisecond)->Iterations(1);

// A library of `count` meetings, each with files, turns and a summary; one meeting is deleted
// per iteration.
void deleteOneMeeting(benchmark::State& state, bool encrypted)
{
    const auto count = static_cast<int>(state.range(0));
    TemporaryFolder folder;
    const MeetingsDatabase::DatabaseKey key {1, 2, 3};
    auto db = MeetingsDatabase::open(folder / "meetings.sqlite", encrypted ? &key : nullptr).value();
    auto ops = OpsDatabase::open(folder / "ops.sqlite").value();
    std::ignore = db->queue().write([&](Connection& connection) -> std::expected<void, MeetingsDatabaseError> {
        for (int i = 0; i < count; ++i) {
            MeetingRow row;
            row.id = "ID-" + std::to_string(i);
            row.slug = "meeting-" + std::to_string(i);
            row.title = "Meeting";
            row.opsKey = std::string(24, 'a') + std::to_string(10'000'000 + i);
            row.protocolMD = "# Summary\nDecisions and actions.";
            std::vector<ArtifactRow> artifacts(3);
            const ArtifactKind kinds[] = {ArtifactKind::transcript, ArtifactKind::mix, ArtifactKind::mix16k};
            for (int k = 0; k < 3; ++k) {
                artifacts[k].meetingID = row.id;
                artifacts[k].kind = kinds[k];
                artifacts[k].relPath = row.slug + "/" + std::to_string(k);
            }
            std::vector<TranscriptTurnRow> turns(20);
            for (int t = 0; t < 20; ++t) {
                turns[t] = TranscriptTurnRow {row.id, t, t * 10.0, "Me", "some words of the turn", "some words of the turn"};
            }
            if (auto stored = MeetingsDatabase::upsert(connection, row, artifacts, turns, {}, {}, {}, std::nullopt); !stored) {
                return std::unexpected(stored.error());
            }
        }
        return {};
    });
    int next = 0;
    for (auto _ : state) {
        const auto outcome = MeetingPurge::purge(MeetingPurgeRequest {"meeting-" + std::to_string(next++), db, ops,
                                                                      folder / "Meetings", {}, MeetingPurge::removeFile, {}});
        if (outcome.meetingNotRemoved || outcome.registryUnreadable) {
            state.SkipWithError("the meeting was not deleted");
        }
    }
}

void BM_DeleteMeetingEncrypted(benchmark::State& state)
{
    deleteOneMeeting(state, true);
}
void BM_DeleteMeetingPlaintext(benchmark::State& state)
{
    deleteOneMeeting(state, false);
}
BENCHMARK(BM_DeleteMeetingEncrypted)->Arg(1000)->Arg(10000)->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeleteMeetingPlaintext)->Arg(1000)->Arg(10000)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    // The walk gives the same turns as the pass, or its time means nothing.
    return benchlines::runGoogleBenchmarks(
        "meeting_ops", argc, argv,
        {{"DictionaryPassLiteralWalk.differing_turns",
          {.unit = "turns", .target = benchlines::atMost(0), .reference = "the Dictionary pass"}}});
}
