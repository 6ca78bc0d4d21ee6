// The chunked diarizer on one hour of two-voice audio, with the stand-in models and one intra-op
// thread, and the diarization error rate of a one-hour pair:
//   1. CPU seconds the diarizer spends outside model predictions: its whole CPU time less the CPU
//      time of the same predictions run directly in this process (the reference);
//   2. the time of one DER computation at 10 ms frames against filling one frame-activity matrix of
//      the same size (the reference).
// Usage: bench_diarizer_core [--minutes N]
#include "Support/DiarizerStandIns.h"

#include <Vocalbrook/Diarizer/Core/DiarizerManager.h>
#include <Vocalbrook/Diarizer/DiarizationDER.h>
#include <Vocalbrook/Diarizer/Segmentation/SegmentationProcessor.h>
#include <Vocalbrook/Shared/ANEMemoryOptimizer.h>
#include <Vocalbrook/Shared/AppLogger.h>
#include <Vocalbrook/Shared/NumberText.h>
#include <Vocalbrook/Shared/ZeroCopyFeatureProvider.h>

#include "TestFixtures.h"
#include "BenchLines.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

using namespace vocalbrook;
using numbertext::fixed;
namespace fs = std::filesystem;
using vocalbrook::testing::Voice;

namespace {

double cpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double wallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

const char* const kSentencesA[] = {
    "The quarterly numbers look steady and we keep the plan",
    "Please send the report to everyone in the morning",
    "We will meet again on Thursday afternoon",
    "The budget for the second half is already approved",
    "I would like to hear what the team thinks first",
    "Let us move the review to next week",
};
const char* const kSentencesB[] = {
    "I think we need a second opinion before the launch",
    "Could you check the figures again tomorrow",
    "The customers asked for a shorter setup",
    "That sounds fine to me as long as we test it",
    "We should write down the open questions",
    "My team can take the first draft",
};

struct Recording {
    std::vector<float> samples;
    std::vector<DERSpeakerSegment> reference;
};

// Turns of A and B, one after the other with a second of silence between, until `seconds`.
Recording makeHour(const fs::path& folder, double seconds)
{
    std::vector<std::vector<float>> a, b;
    for (const char* text : kSentencesA) a.push_back(vocalbrook::testing::speak(folder, Voice::a, text));
    for (const char* text : kSentencesB) b.push_back(vocalbrook::testing::speak(folder, Voice::b, text));
    Recording recording;
    const auto total = static_cast<std::size_t>(seconds * 16000);
    recording.samples.assign(total, 0.0f);
    std::size_t position = 16000;
    for (std::size_t turn = 0;; ++turn) {
        const bool isA = turn % 2 == 0;
        const auto& clip = isA ? a[(turn / 2) % a.size()] : b[(turn / 2) % b.size()];
        if (position + clip.size() > total) break;
        std::copy(clip.begin(), clip.end(), recording.samples.begin() + static_cast<std::ptrdiff_t>(position));
        recording.reference.push_back({isA ? "A" : "B", static_cast<double>(position) / 16000,
                                       static_cast<double>(position + clip.size()) / 16000});
        position += clip.size() + 16000;
    }
    return recording;
}

// CPU seconds of the predictions the diarizer makes on this audio, made directly: one
// segmentation per chunk, one embedding per local speaker whose overlap-free mask sums to at
// least the configured minimum.
double predictionSeconds(const DiarizerModels& models, const std::vector<float>& samples, float minActiveFrames)
{
    const ANEMemoryOptimizer memory;
    double spent = 0.0;
    const auto timedPrediction = [&](const MLModel& model, const MLFeatureProvider& input) {
        const double start = cpuSeconds();
        auto output = model.prediction(input);
        spent += cpuSeconds() - start;
        if (!output) {
            std::fprintf(stderr, "prediction failed: %s\n", output.error().userMessage().c_str());
            std::exit(1);
        }
        return std::move(*output);
    };
    for (std::size_t start = 0; start < samples.size(); start += 160'000) {
        const std::size_t count = std::min<std::size_t>(160'000, samples.size() - start);
        const std::span<const float> chunk(samples.data() + start, count);
        auto audio = *memory.createAlignedArray({1, 1, 160'000}, MLMultiArrayDataType::float32);
        memory.optimizedCopy(chunk, *audio, 0, true);
        const auto segmented = timedPrediction(
            *models.segmentationModel, ZeroCopyDiarizerFeatureProvider({{"audio", MLFeatureValue::fromMultiArray(audio)}}));
        const auto output = segmented->featureValue("segments")->multiArrayValue();
        const std::int64_t frames = output->shape()[1];
        SegmentationScores scores(1, std::vector<std::vector<float>>(static_cast<std::size_t>(frames)));
        for (std::int64_t j = 0; j < frames; ++j)
            for (std::int64_t k = 0; k < 7; ++k) scores[0][static_cast<std::size_t>(j)].push_back(static_cast<float>((*output)[j * 7 + k]));
        const auto activity = SegmentationProcessor::powersetConversionFallback(scores)->front();

        auto waveform = *memory.createAlignedArray({3, 160'000}, MLMultiArrayDataType::float32);
        memory.optimizedCopy(chunk, *waveform, 0, false);
        for (std::size_t s = 0; s < 3; ++s) {
            auto mask = *memory.createAlignedArray({3, frames}, MLMultiArrayDataType::float32);
            float sum = 0.0f;
            for (std::int64_t j = 0; j < frames; ++j) {
                const auto& frame = activity[static_cast<std::size_t>(j)];
                if (frame[0] + frame[1] + frame[2] >= 2.0f) continue;
                mask->setValue(j, frame[s]);
                sum += frame[s];
            }
            if (sum < minActiveFrames) continue;
            timedPrediction(*models.embeddingModel,
                            ZeroCopyDiarizerFeatureProvider({{"waveform", MLFeatureValue::fromMultiArray(waveform)},
                                                             {"mask", MLFeatureValue::fromMultiArray(mask)}}));
        }
    }
    return spent;
}

}  // namespace

int main(int argc, char** argv)
{
    double minutes = 60.0;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--minutes") minutes = std::strtod(argv[i + 1], nullptr);
    const double seconds = minutes * 60.0;
    AppLogger::setMinimumLevel(AppLogger::Level::warning);
    MLModel::setIntraOpThreadLimit(1);

    const vocalbrook::testing::TemporaryFolder folder;
    vocalbrook::testing::writeStandInModels(folder.path());
    const auto models = DiarizerModels::load(folder / "pyannote_segmentation.mlmodelc", folder / "wespeaker_v2.mlmodelc");
    if (!models) {
        std::fprintf(stderr, "loading the stand-ins failed: %s\n", userMessage(models.error()).c_str());
        return 1;
    }
    const Recording recording = makeHour(folder.path(), seconds);
    std::printf("audio: %s min of two voices, %zu turns; one intra-op thread\n", fixed(minutes, 1).c_str(),
                recording.reference.size());

    DiarizerManager manager;
    manager.initialize(*models);
    const double wallStart = wallSeconds();
    const double cpuStart = cpuSeconds();
    const auto result = manager.performCompleteDiarization(recording.samples);
    const double diarizerCpu = cpuSeconds() - cpuStart;
    const double diarizerWall = wallSeconds() - wallStart;
    if (!result) {
        std::fprintf(stderr, "diarization failed: %s\n", userMessage(result.error()).c_str());
        return 1;
    }
    const double predictionsCpu = predictionSeconds(*models, recording.samples, manager.config().minActiveFramesCount);
    const double outside = diarizerCpu - predictionsCpu;
    std::printf("chunked diarizer: %s s wall, %s s CPU; the same predictions made directly: %s s CPU\n",
                fixed(diarizerWall, 2).c_str(), fixed(diarizerCpu, 2).c_str(), fixed(predictionsCpu, 2).c_str());
    std::printf("  CPU outside predictions: %s s (target under 5 s), %s of the prediction CPU\n",
                fixed(outside, 2).c_str(), fixed(outside / predictionsCpu, 3).c_str());
    const benchlines::Printer bench("diarizer_core");
    bench.figure("cpu_outside_predictions", outside, "s", benchlines::below(5), "the same predictions made directly");

    std::vector<DERSpeakerSegment> hypothesis;
    for (const auto& segment : result->segments)
        hypothesis.push_back({segment.speakerId(), segment.startTimeSeconds(), segment.endTimeSeconds()});
    const double derStart = cpuSeconds();
    const DERResult der = DiarizationDER::compute(recording.reference, hypothesis, 0.01, 0.0);
    const double derSeconds = cpuSeconds() - derStart;

    // Reference: one pass filling a frame-activity matrix of the same size from the reference.
    const double fillStart = cpuSeconds();
    const auto frames = static_cast<std::size_t>(seconds / 0.01) + 1;
    std::vector<char> activity(frames * 2, 0);
    for (const auto& segment : recording.reference)
        for (auto f = static_cast<std::size_t>(segment.start / 0.01); f < static_cast<std::size_t>(segment.end / 0.01) && f < frames; ++f)
            activity[f * 2 + (segment.speaker == "A" ? 0 : 1)] = 1;
    const double fillSeconds = cpuSeconds() - fillStart;
    std::printf("DER at 10 ms frames: %s s CPU (target under 1 s), %s times one activity-matrix fill (%s s)\n",
                fixed(derSeconds, 3).c_str(), fixed(derSeconds / fillSeconds, 1).c_str(), fixed(fillSeconds, 4).c_str());
    bench.figure("der_cpu", derSeconds, "s", benchlines::below(1));
    bench.ratio("der_cpu", derSeconds / fillSeconds, "one activity-matrix fill");
    std::printf("  stand-in result: DER %s (miss %s s, false alarm %s s, confusion %s s of %s s), %zu segments\n",
                fixed(der.der, 4).c_str(), fixed(der.miss, 1).c_str(), fixed(der.falseAlarm, 1).c_str(),
                fixed(der.confusion, 1).c_str(), fixed(der.totalRefSpeech, 1).c_str(), result->segments.size());
    return activity.empty() ? 1 : 0;
}
