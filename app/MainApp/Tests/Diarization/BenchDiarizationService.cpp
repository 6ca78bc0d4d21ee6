// Labelling a one-hour two-track transcript (1,500 segments, 12,000 words, 1,000 turns per
// track) against the reference of merging the same two transcripts into one time line; and a
// one-hour automatic offline diarization on the stand-in models with the refinement pass against
// the same run without it (counters: ratio, model loads). The hour can be shortened:
// bench_diarization_service --seconds=600
#include "Diarization/BrookDiarizer.h"
#include "Diarization/DiarizationProcess.h"
#include "StandInPinnedRuntime.h"
#include "TemporaryFolder.h"

#include "../../../../Vocalbrook/Tests/Diarizer/Support/DiarizerStandIns.h"
#include "../../../../Vocalbrook/Tests/Diarizer/Support/OfflineStandIns.h"

#include <TestFixtures.h>
#include <Vocalbrook/Shared/AudioSampleSource.h>
#include <Vocalbrook/Shared/Download/ModelHub.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>

#include "BenchLinesGoogle.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>

namespace {

using Clock = std::chrono::steady_clock;
namespace vbt = vocalbrook::testing;
namespace DP = DiarizationProcess;

double g_seconds = 3600.0;

struct TwoTracks {
    std::vector<TimestampedSegment> app, mic;
    DiarizationResult appTurns, micTurns;
};

// 750 segments of 8 words per track over the hour; 1,000 turns per track of two speakers.
TwoTracks transcript()
{
    TwoTracks tracks;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> jitter(0.0, 0.3);
    for (auto* side : {&tracks.app, &tracks.mic}) {
        for (int i = 0; i < 750; ++i) {
            TimestampedSegment segment;
            segment.start = i * 4.8 + jitter(random);
            double t = segment.start;
            for (int w = 0; w < 8; ++w) {
                segment.words.push_back({"word", t, t + 0.25, 0.9f});
                t += 0.3;
            }
            segment.end = t;
            segment.text = "word word word word word word word word";
            side->push_back(std::move(segment));
        }
    }
    for (auto* turns : {&tracks.appTurns, &tracks.micTurns}) {
        std::vector<DiarizationResult::Segment> segments;
        for (int i = 0; i < 1000; ++i) segments.push_back({i * 3.6, i * 3.6 + 3.4, i % 3 ? "S1" : "S2"});
        *turns = BrookDiarizer::buildResult(std::move(segments), std::nullopt);
    }
    return tracks;
}

void BM_LabelOneHourTwoTracks(benchmark::State& state)
{
    const auto tracks = transcript();
    const auto cached = DP::mergeDualSourceSegments(tracks.app, tracks.mic, 0.0, "Me");
    double labelling = 0.0, reference = 0.0;
    for (auto _ : state) {
        auto start = Clock::now();
        auto merged = DP::mergeDualSourceSegments(tracks.app, tracks.mic, 0.0, "Me");
        reference += std::chrono::duration<double>(Clock::now() - start).count();
        benchmark::DoNotOptimize(merged);
        start = Clock::now();
        auto labelled = DP::labelSegments(DP::DualTrack{cached, "Me", tracks.appTurns, tracks.micTurns, true}, {});
        labelling += std::chrono::duration<double>(Clock::now() - start).count();
        benchmark::DoNotOptimize(labelled);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["label_s"] = labelling / n;
    state.counters["merge_reference_s"] = reference / n;
    state.counters["ratio"] = labelling / reference;
}
BENCHMARK(BM_LabelOneHourTwoTracks)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_OneHourAutomaticWithAndWithoutRefinement(benchmark::State& state)
{
    TemporaryFolder folder;
    vocalbrook::ModelHub::setOfflineMode(true);
    vbt::writeOfflineBundle(folder / "install" / "models");
    std::filesystem::create_directories(folder / "scratch");
    vocalbrook::AudioSourceFactory::setDefaultTemporaryDirectory(folder / "scratch");
    const auto meeting = vbt::makeTwoVoiceRecording(
        folder.path(),
        {{vbt::Voice::a, 1.0, "good morning everyone, thank you for joining the weekly planning meeting"},
         {vbt::Voice::b, 9.0, "thanks, I have two updates on the release schedule and the budget"},
         {vbt::Voice::a, 17.0, "please go ahead with the release schedule first, then the budget"},
         {vbt::Voice::b, 25.0, "the release moves one week because testing found three problems"}},
        33.0);
    std::vector<float> hour;
    while (hour.size() < static_cast<std::size_t>(g_seconds * 16000))
        hour.insert(hour.end(), meeting.samples.begin(), meeting.samples.end());
    hour.resize(static_cast<std::size_t>(g_seconds * 16000));
    vbt::writeFloats(folder / "hour.f32", hour);
    vbt::runCommand({"sox", "-t", "f32", "-r", "16000", "-c", "1", (folder / "hour.f32").string(), (folder / "hour.wav").string()});

    const auto timed = [&](bool refine, int& loads) {
        auto runtime = std::make_shared<StandInPinnedRuntime>();
        runtime->add("brook.offline.diarization", {folder / "install", "models"});
        OfflineDiarizerTuning tuning;
        tuning.autoRefineEnabled = refine;
        BrookDiarizer diarizer(DiarizerMode::offline, tuning, runtime);
        QCoro::waitFor(diarizer.prepare(SpeakerCountConstraint::automatic()));
        const auto start = Clock::now();
        const CancellationToken goesOn;
        const auto result = QCoro::waitFor(diarizer.run(folder / "hour.wav", SpeakerCountConstraint::automatic(), "", goesOn));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        loads = runtime->installs();
        if (!result) state.SkipWithError(userMessage(result.error()).c_str());
        return seconds;
    };
    for (auto _ : state) {
        int plainLoads = 0, refinedLoads = 0;
        const double plain = timed(false, plainLoads);
        const double refined = timed(true, refinedLoads);
        state.counters["plain_s"] = plain;
        state.counters["refined_s"] = refined;
        state.counters["ratio"] = refined / plain;
        state.counters["refined_model_loads"] = refinedLoads;
    }
    vocalbrook::ModelHub::setOfflineMode(false);
}
BENCHMARK(BM_OneHourAutomaticWithAndWithoutRefinement)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--seconds=", 10) == 0) g_seconds = std::stod(argv[i] + 10);
    }
    return benchlines::runGoogleBenchmarks("diarization_service", argc, argv);
}
