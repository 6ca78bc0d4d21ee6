// The additional recognisers over long audio on the test model sets made at build time, in one
// run per engine:
//   1. real-time factor of the whole engine and of its front end alone;
//   2. the share of wall time spent outside model predictions and the ratio of the engine's time
//      to the time of its predictions alone, as a plain loop feeding the same tensors would take
//      (the model layer's own tally is the reference);
//   3. the peak anonymous memory after the full length against the peak after ten minutes.
// Usage: bench_extra_asr [--minutes N]   (default 60; ten minutes is always measured first)
#include "Vocalbrook/ASR/Canary/CanaryManager.h"
#include "Vocalbrook/ASR/Paraformer/ParaformerManager.h"
#include "Vocalbrook/ASR/SenseVoice/SenseVoiceManager.h"
#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/MLFeatureProvider.h"
#include "Vocalbrook/Shared/NumberText.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <numbers>
#include <string>

using namespace vocalbrook;
using Clock = std::chrono::steady_clock;
using numbertext::fixed;
namespace fs = std::filesystem;

namespace {

const fs::path kGraphs = VOCALBROOK_EXTRA_ASR_GRAPHS;

long peakAnonymousKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    long peak = 0;
    while (status >> key) {
        if (key == "RssAnon:") {
            status >> value;
            peak = value;
        }
        status.ignore(1 << 12, '\n');
    }
    return peak;
}

std::vector<float> speech(std::size_t samples)
{
    std::vector<float> audio(samples);
    double phase = 0.0;
    for (std::size_t i = 0; i < samples; ++i) {
        const double t = static_cast<double>(i);
        phase += 2.0 * std::numbers::pi * (250.0 + 2800.0 * (0.5 + 0.5 * std::sin(t / 16000.0 * 1.3))) / 16000.0;
        audio[i] = static_cast<float>(0.3 * std::sin(phase) * (0.5 + 0.5 * std::sin(t / 1900.0)));
    }
    return audio;
}

struct Measure {
    double seconds = 0;
    double predictionSeconds = 0;
};

Measure timed(const std::function<void()>& work)
{
    const auto predictionsBefore = MLModel::totalPredictionTime();
    const auto start = Clock::now();
    work();
    return {std::chrono::duration<double>(Clock::now() - start).count(),
            std::chrono::duration<double>(MLModel::totalPredictionTime() - predictionsBefore).count()};
}

void report(const char* engine, double audioSeconds, const Measure& whole, const Measure& frontEnd, long tenMinutes,
            long full, double limit)
{
    const double outside = whole.seconds - whole.predictionSeconds;
    const double ratio = whole.predictionSeconds > 0 ? whole.seconds / whole.predictionSeconds : 0;
    std::printf("%s: real-time factor %s, front end %s (%s), outside predictions %s%%, engine / predictions alone %s (%s %s)\n",
                engine, fixed(whole.seconds / audioSeconds, 4).c_str(), fixed(frontEnd.seconds / audioSeconds, 5).c_str(),
                frontEnd.seconds / audioSeconds < 0.01 ? "under 0.01" : "OVER 0.01",
                fixed(100.0 * outside / whole.seconds, 1).c_str(), fixed(ratio, 3).c_str(), ratio <= limit ? "within" : "OVER",
                fixed(limit, 2).c_str());
    std::printf("%s: anonymous memory %ld kB after ten minutes, %ld kB after the full length (%s%%)\n", engine, tenMinutes,
                full, fixed(tenMinutes > 0 ? 100.0 * static_cast<double>(full - tenMinutes) / static_cast<double>(tenMinutes) : 0, 1).c_str());
}

// The front end alone over the audio in the engine's window size.
// With `lengthInput`, windows are padded to `window` samples and the true count given beside them.
Measure frontEnd(const MLModel& model, const std::string& input, const std::vector<float>& audio, std::size_t window,
                 float scale, const std::string& lengthInput = {})
{
    return timed([&] {
        for (std::size_t start = 0; start < audio.size(); start += window) {
            const std::size_t length = std::min(window, audio.size() - start);
            const std::size_t width = lengthInput.empty() ? length : window;
            auto array = *MLMultiArray::make({1, static_cast<std::int64_t>(width)}, MLMultiArrayDataType::float32);
            auto* values = static_cast<float*>(array->dataPointer());
            for (std::size_t i = 0; i < length; ++i) values[i] = audio[start + i] * scale;
            std::map<std::string, MLFeatureValue, std::less<>> inputs{{input, MLFeatureValue::fromMultiArray(array)}};
            if (!lengthInput.empty()) {
                auto count = *MLMultiArray::make({1}, MLMultiArrayDataType::int32);
                count->setValue(0, static_cast<double>(length));
                inputs.emplace(lengthInput, MLFeatureValue::fromMultiArray(count));
            }
            (void)model.prediction(MLDictionaryFeatureProvider(std::move(inputs)));
        }
    });
}

}  // namespace

int main(int argc, char** argv)
{
    int minutes = 60;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--minutes") minutes = std::max(10, std::atoi(argv[i + 1]));
    }
    AppLogger::setMinimumLevel(AppLogger::Level::error);
    const std::vector<float> tenMinutes = speech(10 * 60 * 16000);
    const std::vector<float> full = speech(static_cast<std::size_t>(minutes) * 60 * 16000);
    const double seconds = static_cast<double>(full.size()) / 16000.0;

    {
        auto models = SenseVoiceModels::load(kGraphs / "sensevoice", SenseVoiceEncoderPrecision::int8);
        if (!models) return std::fprintf(stderr, "SenseVoice: %s\n", describe(models.error()).c_str()), 1;
        SenseVoiceManager manager(*models);
        (void)manager.transcribe(tenMinutes);
        const long ten = peakAnonymousKilobytes();
        const auto whole = timed([&] { (void)manager.transcribe(full); });
        report("SenseVoice", seconds, whole, frontEnd(*models->preprocessor, "waveform", full, SenseVoiceConfig::windowSamples, 32768.0f),
               ten, peakAnonymousKilobytes(), 1.10);
    }
    {
        auto models = ParaformerModels::load(kGraphs / "paraformer", ParaformerPrecision::int8);
        if (!models) return std::fprintf(stderr, "Paraformer: %s\n", describe(models.error()).c_str()), 1;
        ParaformerManager manager(*models);
        (void)manager.transcribe(tenMinutes);
        const long ten = peakAnonymousKilobytes();
        const auto whole = timed([&] { (void)manager.transcribeWithTimestamps(full); });
        report("Paraformer", seconds, whole,
               frontEnd(*models->preprocessor, "waveform", full, ParaformerConfig::windowSamples, 32768.0f), ten,
               peakAnonymousKilobytes(), 1.10);
    }
    {
        auto models = CanaryModels::load(kGraphs / "canary", CanaryPrecision::int8);
        if (!models) return std::fprintf(stderr, "Canary: %s\n", describe(models.error()).c_str()), 1;
        CanaryManager manager(*models, {CanaryConfig::promptEnTranscribePnc.begin(), CanaryConfig::promptEnTranscribePnc.end()});
        (void)manager.transcribe(tenMinutes);
        const long ten = peakAnonymousKilobytes();
        const auto whole = timed([&] { (void)manager.transcribe(full); });
        report("Canary", seconds, whole,
               frontEnd(*models->preprocessor, "audio_signal", full, CanaryConfig::maxSamples, 1.0f, "audio_length"), ten,
               peakAnonymousKilobytes(), 1.20);
    }
    return 0;
}
