// Find in a 3,000-turn transcript beside a plain UTF-16 search of the same text, typing a
// corrected form beside a fresh phrase scan of that transcript, styling a 50 KB summary beside
// parsing it alone with cmark-gfm, and a
// one-hour sealed 48 kHz stereo WAV through the audio source beside libsndfile on the plain
// file, with the source's peak resident-memory growth. Compare the figures within one run.
// The hour benchmarks print every repetition: each is a fresh source (or file), and the first
// row is the first pass of the process, which is what a user meets when playback starts.
#include "Audio/Store/RecordingReader.h"
#include "Meetings/Detail/MeetingDocumentFindModel.h"
#include "Meetings/Detail/SummaryMarkdownStyler.h"
#include "Meetings/Playback/MeetingAudioSource.h"
#include "StoreTestSupport.h"
#include "TemporaryFolder.h"
#include "Vault/SealedArtifactFile.h"

#include "BenchLinesGoogle.h"

#include <benchmark/benchmark.h>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <sndfile.h>

#include <fstream>
#include <memory>
#include <random>
#include <string_view>

using namespace storetest;

namespace {

std::vector<MeetingDetailContent::Turn> transcript()
{
    std::mt19937 random(11);
    std::vector<MeetingDetailContent::Turn> turns;
    for (int t = 0; t < 3000; ++t) {
        MeetingDetailContent::Turn turn;
        turn.id = t;
        turn.speaker = "Speaker " + std::to_string(t % 5);
        turn.showsSpeaker = true;
        for (int w = 0; w < 40; ++w) {
            const int length = 3 + int(random() % 7);
            for (int i = 0; i < length; ++i) {
                turn.text += char('a' + random() % 26);
            }
            turn.text += w % 17 == 16 ? " budget " : " ";
        }
        turns.push_back(std::move(turn));
    }
    return turns;
}

void BM_FindInTranscript(benchmark::State& state)
{
    MeetingDocumentFindModel find;
    find.setScope(MeetingDocumentFindScope::transcript);
    find.replaceDocument(std::nullopt, transcript(), {});
    int flip = 0;
    for (auto _ : state) {
        find.setQuery(flip++ % 2 ? "Budget" : "budget");  // a changed query searches again
        benchmark::DoNotOptimize(find.matches().size());
    }
    state.counters["matches"] = double(find.matches().size());
}
BENCHMARK(BM_FindInTranscript)->Unit(benchmark::kMillisecond);

// The reference: exact UTF-16 search of the same turns, no collation.
void BM_PlainUtf16Search(benchmark::State& state)
{
    std::vector<std::u16string> texts;
    for (const auto& turn : transcript()) {
        texts.emplace_back(turn.text.begin(), turn.text.end());  // ASCII
    }
    const std::u16string query = u"budget";
    for (auto _ : state) {
        std::size_t count = 0;
        for (const auto& text : texts) {
            for (std::size_t at = text.find(query); at != std::u16string::npos; at = text.find(query, at + query.size())) {
                ++count;
            }
        }
        benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(BM_PlainUtf16Search)->Unit(benchmark::kMillisecond);

// Find and correct over the same transcript: typing the corrected form re-filters the cached
// phrase scan, beside a changed phrase, which scans every turn again.
MeetingDocumentFindModel correcting()
{
    MeetingDocumentFindModel find;
    find.replaceDocument(std::nullopt, transcript(), {});
    find.setCorrectionAvailable(true);
    find.setScope(MeetingDocumentFindScope::transcript);
    find.setQuery("budget");
    find.requestCorrecting();
    return find;
}

void BM_CorrectFormTyping(benchmark::State& state)
{
    MeetingDocumentFindModel find = correcting();
    int flip = 0;
    for (auto _ : state) {
        find.setCorrectForm(flip++ % 2 ? "Budget" : "Budge");
        benchmark::DoNotOptimize(find.matches().size());
    }
}
BENCHMARK(BM_CorrectFormTyping)->Unit(benchmark::kMillisecond);

void BM_CorrectionPhraseScan(benchmark::State& state)
{
    MeetingDocumentFindModel find = correcting();
    int flip = 0;
    for (auto _ : state) {
        find.setQuery(flip++ % 2 ? "Budget" : "budget");
        benchmark::DoNotOptimize(find.matches().size());
    }
    state.counters["matches"] = double(find.matches().size());
}
BENCHMARK(BM_CorrectionPhraseScan)->Unit(benchmark::kMillisecond);

// About 50 KB of the Markdown summaries hold: headings, emphasis, linked stamps, lists, task
// boxes, quotes, code and tables.
std::string summary()
{
    std::string out;
    for (int section = 0; out.size() < 50'000; ++section) {
        const std::string n = std::to_string(section);
        out += "## Topic " + n + "\n\nThe team **agreed** to *revisit* the `budget` at [\\[12:" + std::to_string(10 + section % 50)
            + "\\]](tallyhollow://transcript?t=" + std::to_string(720 + section) + ") and ~~drop~~ keep the plan.\n"
            + "Second line of the paragraph with a [link](https://example.com/" + n + ").\n\n"
            + "- first point of topic " + n + "\n  - nested detail\n- [ ] open task\n- [x] done task\n\n"
            + "1. step one\n2. step two\n\n> A quoted remark about topic " + n + ".\n\n"
            + "```\ncode line one\ncode line two\n```\n\n"
            + "| Owner | Task | Due |\n|---|:---:|---:|\n| Ann | review " + n + " | Friday |\n| Bo | ship | Monday |\n\n---\n\n";
    }
    return out;
}

void BM_StyleSummary(benchmark::State& state)
{
    const std::string markdown = summary();
    for (auto _ : state) {
        benchmark::DoNotOptimize(SummaryMarkdownStyler::attributedText(markdown));
    }
    state.counters["KB"] = double(markdown.size()) / 1000.0;
}
BENCHMARK(BM_StyleSummary)->Unit(benchmark::kMillisecond);

// The reference: cmark-gfm with the same extensions parsing the same text, nothing styled.
void BM_ParseSummaryWithCmarkAlone(benchmark::State& state)
{
    const std::string markdown = summary();
    cmark_gfm_core_extensions_ensure_registered();
    for (auto _ : state) {
        const std::unique_ptr<cmark_parser, decltype(&cmark_parser_free)> parser(cmark_parser_new(CMARK_OPT_VALIDATE_UTF8),
                                                                                 &cmark_parser_free);
        cmark_parser_attach_syntax_extension(parser.get(), cmark_find_syntax_extension("table"));
        cmark_parser_attach_syntax_extension(parser.get(), cmark_find_syntax_extension("strikethrough"));
        cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
        const std::unique_ptr<cmark_node, decltype(&cmark_node_free)> root(cmark_parser_finish(parser.get()),
                                                                           &cmark_node_free);
        benchmark::DoNotOptimize(root.get());
    }
}
BENCHMARK(BM_ParseSummaryWithCmarkAlone)->Unit(benchmark::kMillisecond);

struct HourRecording {
    TemporaryFolder folder;
    VaultRootKey key = VaultRootKey::generate();
    fs::path plain = folder / "hour.wav";
    fs::path sealed = folder / "hour.wav.sealed";
    HourRecording()
    {
        if (shell("sox -q -n -r 48000 -c 2 -b 16 " + quoted(plain) + " synth 3600 sine 440 sine 550") != 0
            || !SealedRecordingWriter::seal(plain, sealed, key)) {
            throw std::runtime_error("could not make the hour recording");
        }
    }
};

HourRecording& hour()
{
    static HourRecording recording;  // made once per run: about 700 MB twice
    return recording;
}

long statusKiB(std::string_view field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field)) {
            return std::stol(line.substr(field.size()));
        }
    }
    return 0;
}

// The resident peak starts again from the present size, so a pass's transient buffers count.
bool resetResidentPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}

void BM_SealedHourThroughSource(benchmark::State& state)
{
    auto& recording = hour();
    long growth = 0;
    PlanarAudioBuffer block;
    for (auto _ : state) {
        const bool peakReset = resetResidentPeak();
        const long before = statusKiB("VmRSS:");
        auto source = MeetingAudioSource::open(std::move(RecordingReader::open(recording.sealed, recording.key).value()));
        std::int64_t frames = 0;
        while (const std::int64_t got = (*source)->readInto(24'000, block).value()) {
            frames += got;
        }
        growth = std::max(growth, statusKiB(peakReset ? "VmHWM:" : "VmRSS:") - before);
        if (frames != 3600LL * 48'000) {
            state.SkipWithError("the source did not deliver the whole hour");
        }
    }
    state.counters["rss_growth_MiB"] = double(growth) / 1024.0;
}
BENCHMARK(BM_SealedHourThroughSource)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

void BM_PlainHourThroughLibsndfile(benchmark::State& state)
{
    auto& recording = hour();
    std::vector<float> block(24'000 * 2);
    for (auto _ : state) {
        SF_INFO info {};
        SNDFILE* file = sf_open(recording.plain.c_str(), SFM_READ, &info);
        std::int64_t frames = 0;
        for (sf_count_t got; (got = sf_readf_float(file, block.data(), 24'000)) > 0;) {
            frames += got;
        }
        sf_close(file);
        benchmark::DoNotOptimize(frames);
    }
}
BENCHMARK(BM_PlainHourThroughLibsndfile)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

}  // namespace

int main(int argc, char** argv)
{
    return benchlines::runGoogleBenchmarks("meeting_detail", argc, argv);
}
