// The model layer against ONNX Runtime itself, in one run:
//   1. the layer's own cost per prediction (feature lookup, name map, int32 → int64 and shape
//      conversion, wrapping inputs and outputs) as a fraction of the runtime's Run on the same
//      graph and inputs: the published Silero step graph, and the 4096-sample built-in wrapper
//      against eight Runs;
//   2. the real-time factor of the Silero voice-activity model over an hour of audio;
//   3. the start-up time of a test process that links the model runtime, against one that does not.
// Usage: bench_model_layer [--minutes N] [--rounds N]
// The runtime's own API is used here only, as the reference the layer is measured against.
#include "BenchLines.h"

#include "Vocalbrook/Shared/OnnxSessionOptions.h"
#include <Vocalbrook/Shared/AppLogger.h>
#include <Vocalbrook/Shared/MLModel.h>
#include <Vocalbrook/Shared/NumberText.h>
#include <Vocalbrook/VAD/VadManager.h>

#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;
using namespace vocalbrook;
using numbertext::fixed;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

class ScratchFolder {
public:
    ScratchFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "bench_model_layer-XXXXXX").string();
        if (::mkdtemp(pattern.data())) m_path = pattern;
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        if (!m_path.empty()) fs::remove_all(m_path, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

MLMultiArray::Pointer filled(std::vector<std::int64_t> shape, MLMultiArrayDataType type, double value)
{
    auto array = MLMultiArray::make(std::move(shape), type);
    if (!array) std::exit(1);
    (*array)->resetData(value);
    return *array;
}

// CPU seconds of the calling thread: with one intra-op thread all of a prediction runs here, and
// other work on the machine does not count.
double threadSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Per-call CPU seconds of `first` and `second`, measured in alternating blocks so that a change in
// the machine's state hits both alike.
std::pair<double, double> alternate(int rounds, int callsPerBlock, const std::function<void()>& first,
                                    const std::function<void()>& second)
{
    for (int i = 0; i < callsPerBlock; ++i) {
        first();
        second();
    }
    std::vector<double> a, b;
    for (int round = 0; round < rounds; ++round) {
        double start = threadSeconds();
        for (int i = 0; i < callsPerBlock; ++i) first();
        a.push_back((threadSeconds() - start) / callsPerBlock);
        start = threadSeconds();
        for (int i = 0; i < callsPerBlock; ++i) second();
        b.push_back((threadSeconds() - start) / callsPerBlock);
    }
    return {median(a), median(b)};
}

Ort::Session referenceSession(Ort::Env& environment, const fs::path& graph, int threads)
{
    Ort::SessionOptions options = vocalbrook::onnxSessionOptions(threads);
    return Ort::Session(environment, graph.c_str(), options);
}

void layerOverhead(const fs::path& folder, int rounds)
{
    // One intra-op thread for both, so that the calling thread's CPU time is the whole cost.
    const int savedLimit = MLModel::intraOpThreadLimit();
    MLModel::setIntraOpThreadLimit(1);
    // The Silero step under the package's feature names: the sample rate comes as int32 [1] and
    // reaches the graph as an int64 scalar.
    const fs::path step = folder / "SileroStep.mlmodelc";
    fs::create_directories(step);
    fs::copy_file(VOCALBROOK_SILERO_V5_MODEL, step / MLModel::programFileName);
    std::ofstream(step / MLModel::descriptionFileName) << R"({
  "inputs": [{"name": "audio", "dataType": "float32", "shape": [1, 576]},
             {"name": "recurrent_state", "dataType": "float32", "shape": [2, 1, 128]},
             {"name": "sample_rate", "dataType": "int32", "shape": [1]}],
  "outputs": [{"name": "probability", "dataType": "float32"}, {"name": "next_state", "dataType": "float32"}],
  "graphNames": {"audio": "input", "recurrent_state": "state", "sample_rate": "sr",
                 "probability": "output", "next_state": "stateN"}})";
    const auto model = MLModel::load(step);
    if (!model) {
        std::fprintf(stderr, "%s\n", model.error().userMessage().c_str());
        std::exit(1);
    }
    const int threads = (*model)->intraOpThreads();

    const auto audio = filled({1, 576}, MLMultiArrayDataType::float32, 0.0);
    std::mt19937 generator(3);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    for (std::int64_t i = 0; i < 576; ++i) audio->setValue(i, noise(generator));
    const auto state = filled({2, 1, 128}, MLMultiArrayDataType::float32, 0.0);
    const auto rate = filled({1}, MLMultiArrayDataType::int32, 16000);
    std::map<std::string, MLFeatureValue, std::less<>> features;
    features.emplace("audio", MLFeatureValue::fromMultiArray(audio));
    features.emplace("recurrent_state", MLFeatureValue::fromMultiArray(state));
    features.emplace("sample_rate", MLFeatureValue::fromMultiArray(rate));
    const MLDictionaryFeatureProvider input(std::move(features));

    Ort::Env environment(ORT_LOGGING_LEVEL_WARNING, "bench");
    Ort::Session session = referenceSession(environment, step / MLModel::programFileName, threads);
    const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
    const std::int64_t audioShape[] = {1, 576};
    const std::int64_t stateShape[] = {2, 1, 128};
    std::int64_t sampleRate = 16000;
    std::vector<Ort::Value> values;
    values.push_back(Ort::Value::CreateTensor<float>(memory, static_cast<float*>(audio->dataPointer()), 576,
                                                     audioShape, 2));
    values.push_back(Ort::Value::CreateTensor<float>(memory, static_cast<float*>(state->dataPointer()), 256,
                                                     stateShape, 3));
    values.push_back(Ort::Value::CreateTensor<std::int64_t>(memory, &sampleRate, 1, nullptr, 0));
    const char* inputNames[] = {"input", "state", "sr"};
    const char* outputNames[] = {"output", "stateN"};

    bool failed = false;
    const auto layerCall = [&] {
        const auto output = (*model)->prediction(input);
        failed = failed || !output;
    };
    const auto runtimeCall = [&] {
        auto outputs = session.Run(Ort::RunOptions{nullptr}, inputNames, values.data(), 3, outputNames, 2);
        failed = failed || outputs.size() != 2;
    };
    const auto [layer, runtime] = alternate(rounds, 200, layerCall, runtimeCall);

    // The built-in wrapper: one 4096-sample chunk against the eight Runs it makes.
    const fs::path chunkFolder = folder / "silero-vad-unified-256ms-v6.2.1.mlmodelc";
    fs::create_directories(chunkFolder);
    fs::copy_file(VOCALBROOK_SILERO_V5_MODEL, chunkFolder / MLModel::programFileName);
    std::ofstream(chunkFolder / MLModel::descriptionFileName) << R"({
  "inputs": [{"name": "audio_input", "shape": [1, 4160]}, {"name": "hidden_state", "shape": [1, 128]},
             {"name": "cell_state", "shape": [1, 128]}],
  "outputs": [{"name": "vad_output"}, {"name": "new_hidden_state"}, {"name": "new_cell_state"}],
  "program": {"builtin": "sileroVad"}})";
    const auto chunkModel = MLModel::load(chunkFolder);
    if (!chunkModel) std::exit(1);
    const auto chunkAudio = filled({1, 4160}, MLMultiArrayDataType::float32, 0.0);
    for (std::int64_t i = 0; i < 4160; ++i) chunkAudio->setValue(i, noise(generator));
    std::map<std::string, MLFeatureValue, std::less<>> chunkFeatures;
    chunkFeatures.emplace("audio_input", MLFeatureValue::fromMultiArray(chunkAudio));
    chunkFeatures.emplace("hidden_state", MLFeatureValue::fromMultiArray(filled({1, 128}, MLMultiArrayDataType::float32, 0)));
    chunkFeatures.emplace("cell_state", MLFeatureValue::fromMultiArray(filled({1, 128}, MLMultiArrayDataType::float32, 0)));
    const MLDictionaryFeatureProvider chunkInput(std::move(chunkFeatures));
    std::vector<float> stateValues(256, 0.0f);
    const auto chunkLayerCall = [&] { failed = failed || !(*chunkModel)->prediction(chunkInput); };
    const auto chunkRuntimeCall = [&] {
        for (int s = 0; s < 8; ++s) {
            std::vector<Ort::Value> stepValues;
            stepValues.push_back(Ort::Value::CreateTensor<float>(
                memory, static_cast<float*>(chunkAudio->dataPointer()) + s * 512, 576, audioShape, 2));
            stepValues.push_back(Ort::Value::CreateTensor<float>(memory, stateValues.data(), 256, stateShape, 3));
            stepValues.push_back(Ort::Value::CreateTensor<std::int64_t>(memory, &sampleRate, 1, nullptr, 0));
            auto outputs = session.Run(Ort::RunOptions{nullptr}, inputNames, stepValues.data(), 3, outputNames, 2);
            std::copy_n(outputs[1].GetTensorData<float>(), 256, stateValues.begin());
        }
    };
    const auto [chunkLayer, chunkRuntime] = alternate(rounds, 25, chunkLayerCall, chunkRuntimeCall);
    if (failed) {
        std::fprintf(stderr, "a prediction failed\n");
        std::exit(1);
    }
    MLModel::setIntraOpThreadLimit(savedLimit);

    std::printf("Layer overhead (CPU time per call, intra-op threads %d, median of %d alternating blocks)\n", threads,
                rounds);
    std::printf("  Silero step   layer %s us  runtime Run %s us  overhead %s %%\n", fixed(layer * 1e6, 2).c_str(),
                fixed(runtime * 1e6, 2).c_str(), fixed((layer - runtime) / runtime * 100, 2).c_str());
    std::printf("  Silero chunk  layer %s us  8 runtime Runs %s us  overhead %s %%\n",
                fixed(chunkLayer * 1e6, 2).c_str(), fixed(chunkRuntime * 1e6, 2).c_str(),
                fixed((chunkLayer - chunkRuntime) / chunkRuntime * 100, 2).c_str());
    const benchlines::Printer bench("model_layer");
    bench.figure("silero_step_overhead", (layer - runtime) / runtime * 100, "%", std::nullopt, "runtime Run");
    bench.figure("silero_chunk_overhead", (chunkLayer - chunkRuntime) / chunkRuntime * 100, "%", std::nullopt,
                 "8 runtime Runs");
}

void sileroRealTimeFactor(const fs::path& folder, double minutes)
{
    const fs::path chunkFolder = folder / "silero-vad-unified-256ms-v6.2.1.mlmodelc";
    const auto model = MLModel::load(chunkFolder);
    if (!model) std::exit(1);
    // Speech-like content: two tones with a slow swell and pauses, over noise. The model's cost
    // does not depend on what it hears.
    const auto count = static_cast<std::size_t>(minutes * 60 * VadManager::sampleRate);
    std::vector<float> samples(count);
    std::mt19937 generator(5);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / VadManager::sampleRate;
        const double swell = std::max(0.0, std::sin(2 * std::numbers::pi * 0.3 * t));
        samples[i] = static_cast<float>(swell * 0.2
                                            * (std::sin(2 * std::numbers::pi * 180 * t)
                                               + 0.5 * std::sin(2 * std::numbers::pi * 720 * t)))
                     + noise(generator);
    }
    VadManager manager(VadConfig{}, *model);
    const auto start = Clock::now();
    const auto results = manager.process(samples);
    const double elapsed = secondsSince(start);
    if (!results) std::exit(1);
    std::size_t voiced = 0;
    for (const VadResult& result : *results) voiced += result.isVoiceActive ? 1 : 0;
    std::printf("Silero voice activity over %s min of audio: %s s, real-time factor %s (%zu chunks, %zu voiced)\n",
                fixed(minutes, 1).c_str(), fixed(elapsed, 2).c_str(), fixed(elapsed / (minutes * 60), 5).c_str(),
                results->size(), voiced);
    benchlines::Printer("model_layer").figure("silero_vad_real_time_factor", elapsed / (minutes * 60), "x_real_time");
}

double startupSeconds(const std::string& executable)
{
    std::vector<double> times;
    for (int i = 0; i < 11; ++i) {
        std::vector<char*> argv = {const_cast<char*>(executable.c_str()), const_cast<char*>("--gtest_list_tests"),
                                   nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const auto start = Clock::now();
        const int spawned = ::posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) return -1;
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
        times.push_back(secondsSince(start));
    }
    return median(times);
}

void startupTimes()
{
    const double withRuntime = startupSeconds(VOCALBROOK_MODEL_TESTS);
    const double without = startupSeconds(VOCALBROOK_FOUNDATION_TESTS);
    if (withRuntime < 0 || without < 0) {
        std::printf("Start-up: build VocalbrookModelTests and VocalbrookSharedTests first\n");
        return;
    }
    std::printf("Start-up of a test process (--gtest_list_tests, median of 11)\n");
    std::printf("  with the model runtime    %s ms  (VocalbrookModelTests)\n", fixed(withRuntime * 1e3, 1).c_str());
    std::printf("  without                   %s ms  (VocalbrookSharedTests)\n", fixed(without * 1e3, 1).c_str());
    std::printf("  the runtime's share       %s ms\n", fixed((withRuntime - without) * 1e3, 1).c_str());
    benchlines::Printer("model_layer").figure("runtime_start_up_share", (withRuntime - without) * 1e3, "ms");
}

}  // namespace

int main(int argc, char** argv)
{
    benchlines::requirePath("model_layer", VOCALBROOK_SILERO_V5_MODEL, "Silero model");
    double minutes = 60;
    int rounds = 31;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--minutes") minutes = std::atof(argv[i + 1]);
        if (flag == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    AppLogger::setMinimumLevel(AppLogger::Level::warning);
    ScratchFolder folder;
    layerOverhead(folder.path(), rounds);
    sileroRealTimeFactor(folder.path(), minutes);
    startupTimes();
    return 0;
}
