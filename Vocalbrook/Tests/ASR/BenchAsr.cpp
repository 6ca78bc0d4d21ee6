// The batch recogniser over an hour of scripted "token in audio" speech, decoded as consecutive
// 15 s windows that carry the decoder state from one to the next, in one run:
//   1. the share of wall time spent outside model predictions (the model layer's own tally is
//      the reference), with and without a language hint (the hint reads the joint's top-K);
//   2. the peak anonymous memory after one hour against the peak after ten minutes.
// Usage: bench_asr [--minutes N]   (default 60; ten minutes is always measured first)
// With BENCH_TIME_MAJOR set, the encoder answers [1, frames, hidden] instead of [1, hidden, frames],
// so that the joint reads each frame where the encoder left it.
#include "ScriptedAsrModels.h"
#include "TestFixtures.h"
#include "BenchLines.h"

#include <Vocalbrook/ASR/Parakeet/SlidingWindow/TDT/AsrManager.h>
#include <Vocalbrook/Shared/AppLogger.h>
#include <Vocalbrook/Shared/MLModel.h>
#include <Vocalbrook/Shared/NumberText.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

using namespace vocalbrook;
using Clock = std::chrono::steady_clock;
using numbertext::fixed;

namespace {

constexpr int kWindow = 240000;
constexpr int kWindowFrames = 188;

// RssAnon of /proc/self/status, in kB.
long anonymousKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "RssAnon:") {
            status >> value;
            return value;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

// Window w: a token every third frame, ids varying with the window, with top-K candidates.
std::vector<float> windowAudio(int w)
{
    std::vector<testing::ScriptedToken> script;
    for (int frame = 1; frame < kWindowFrames - 1; frame += 3) {
        const int token = 1 + (w * 7 + frame) % 4000;
        script.emplace_back(frame, token, 2, 0.9f, 0, std::vector<int>{token, token + 1, token + 2, 8192},
                            std::vector<float>{4.0f, 2.0f, 1.0f, 0.5f});
    }
    return testing::scriptedAudio(kWindow, script);
}

struct Run {
    double wallSeconds = 0.0;
    double modelSeconds = 0.0;
    long peakAnonymousKilobytes = 0;
    std::size_t tokens = 0;
};

Run decode(AsrManager& manager, int windows, std::optional<Language> language)
{
    auto state = TdtDecoderState::make(2);
    if (!state) std::abort();
    Run run;
    const auto modelBefore = MLModel::totalPredictionTime();
    Clock::duration wall{};
    for (int w = 0; w < windows; ++w) {
        const std::vector<float> audio = windowAudio(w);  // making the audio is not the recogniser's time
        WindowDecodeOptions options;
        options.originalLength = kWindow;
        options.globalFrameOffset = w * kWindow / 1280;
        options.language = language;
        const auto start = Clock::now();
        const auto decoded = manager.executeMLInferenceWithTimings(audio, options, *state);
        wall += Clock::now() - start;
        if (!decoded) {
            std::fprintf(stderr, "window %d failed: %s\n", w, decoded.error().userMessage().c_str());
            std::exit(1);
        }
        run.tokens += decoded->hypothesis.ySequence.size();
        run.peakAnonymousKilobytes = std::max(run.peakAnonymousKilobytes, anonymousKilobytes());
    }
    run.wallSeconds = std::chrono::duration<double>(wall).count();
    run.modelSeconds = std::chrono::duration<double>(MLModel::totalPredictionTime() - modelBefore).count();
    return run;
}

void report(const char* name, const char* figure, const Run& run, double audioMinutes)
{
    const double outside = (run.wallSeconds - run.modelSeconds) / run.wallSeconds;
    std::printf("%-28s %6s min audio  wall %8s s  in models %8s s  outside models %6s %%  tokens %zu  "
                "peak anon %ld kB\n",
                name, fixed(audioMinutes, 0).c_str(), fixed(run.wallSeconds, 3).c_str(),
                fixed(run.modelSeconds, 3).c_str(), fixed(100.0 * outside, 2).c_str(), run.tokens,
                run.peakAnonymousKilobytes);
    const benchlines::Printer bench("asr");
    bench.figure(std::string(figure) + "_outside_predictions", 100.0 * outside, "%", benchlines::below(5),
                 "the model layer's own tally");
    bench.figure(std::string(figure) + "_wall", run.wallSeconds, "s");
}

}  // namespace

int main(int argc, char** argv)
{
    int minutes = 60;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--minutes") minutes = std::max(10, std::atoi(argv[i + 1]));
    }
    AppLogger::setMinimumLevel(AppLogger::Level::warning);
    // The scripted graphs are a few element-wise steps: the runtime's worker threads would only
    // spin between predictions and take the core from the decoder.
    MLModel::setIntraOpThreadLimit(1);
    MLModel::retainFreedRunMemory();  // as the application does
    testing::TemporaryFolder folder;
    testing::ScriptedModelOptions options;
    options.topK = 4;
    options.timeMajorEncoder = std::getenv("BENCH_TIME_MAJOR") != nullptr;
    testing::writeScriptedModelSet(folder / "ultra", AsrModelVersion::ultra, options);
    auto models = AsrModels::loadLocal(folder / "ultra", AsrModelVersion::ultra);
    if (!models) {
        std::fprintf(stderr, "%s\n", models.error().userMessage().c_str());
        return 1;
    }
    AsrManager manager(ASRConfig::defaultConfig(), *models);
    decode(manager, 4, std::nullopt);  // warm the runtime and the array cache

    const int tenMinutes = 10 * 60 / 15;
    const int full = minutes * 60 / 15;
    const Run shortRun = decode(manager, tenMinutes, std::nullopt);
    report("no hint, 10 min", "no_hint_10_min", shortRun, 10);
    const Run longRun = decode(manager, full, std::nullopt);
    report("no hint", "no_hint", longRun, minutes);
    const Run hinted = decode(manager, full, Language::english);
    report("language hint (top-K read)", "language_hint", hinted, minutes);
    std::printf("peak anonymous memory, %d min ÷ 10 min: %s\n", minutes,
                fixed(static_cast<double>(longRun.peakAnonymousKilobytes) / static_cast<double>(shortRun.peakAnonymousKilobytes), 3)
                    .c_str());
    benchlines::Printer("asr").ratio(
        "peak_anonymous_memory",
        static_cast<double>(longRun.peakAnonymousKilobytes) / static_cast<double>(shortRun.peakAnonymousKilobytes),
        "the peak after ten minutes");
    return 0;
}
