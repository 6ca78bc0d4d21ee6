// The offline diarizer on one hour, with the stand-in models and one intra-op thread:
//   1. `cluster` of a synthetic prepared hour (1,800 windows, two local speakers each, six voices):
//      CPU seconds of the whole phase and of its agglomerative and VBx stages;
//   2. `process` of one hour of two-voice audio: its CPU time less the CPU time of the same
//      predictions made directly in this process (the reference), and the peak memory;
//   3. our centroid linkage beside python3-fastcluster's on the same matrix (the reference).
// Usage: bench_offline_diarizer [--minutes N]
#include "Support/DiarizerStandIns.h"
#include "Support/OfflineStandIns.h"

#include <FastClusterWrapper/FastClusterWrapper.h>
#include <Vocalbrook/Diarizer/Offline/Clustering/AHCClustering.h>
#include <Vocalbrook/Diarizer/Offline/Clustering/VBxClustering.h>
#include <Vocalbrook/Diarizer/Offline/Core/OfflineDiarizerManager.h>
#include <Vocalbrook/Shared/NumberText.h>
#include <Vocalbrook/Shared/ZeroCopyFeatureProvider.h>

#include "TestFixtures.h"
#include "BenchLines.h"

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace vocalbrook;
using numbertext::fixed;
namespace fs = std::filesystem;
namespace vbt = vocalbrook::testing;

namespace {

double cpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
}

// 1,800 windows of two local speakers drawn from six voices: unit centroids plus noise; rho the
// pair sums scaled to about the norm real PLDA features have (about 12, where the stand-in's are 3).
PreparedDiarization syntheticHour(std::int64_t windows)
{
    std::mt19937_64 generator(42);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<std::vector<double>> voices(6, std::vector<double>(256));
    for (auto& voice : voices) {
        double squares = 0.0;
        for (double& v : voice) {
            v = normal(generator);
            squares += v * v;
        }
        for (double& v : voice) v /= std::sqrt(squares);
    }
    PreparedDiarization prepared;
    prepared.audioSource = std::make_shared<ArrayAudioSampleSource>(std::vector<float>(16000, 0.0f));
    auto& segmentation = prepared.segmentation;
    segmentation.numChunks = windows;
    segmentation.numFrames = 589;
    segmentation.numSpeakers = 3;
    segmentation.frameDuration = 10.0 / 589;
    // The recording is 10 s blocks, block k spoken by voice k mod 6: a window covers the end of one
    // block (local speaker 0) and the start of the next (local speaker 1), or one block whole.
    for (std::int64_t w = 0; w < windows; ++w) {
        const std::int64_t start = 2 * w;
        const std::int64_t block = start / 10;
        const auto boundary = static_cast<std::size_t>(std::lround(static_cast<double>(10 * (block + 1) - start) / 10.0 * 589));
        std::vector<std::vector<float>> weights(589, std::vector<float>(3, 0.0f));
        for (std::size_t f = 0; f < 589; ++f) weights[f][f < boundary ? 0 : 1] = 1.0f;
        segmentation.chunkOffsets.push_back(static_cast<double>(start));
        segmentation.speakerWeights.push_back(std::move(weights));
        for (std::int64_t s = 0; s < (boundary < 589 ? 2 : 1); ++s) {
            const auto& voice = voices[static_cast<std::size_t>(block + s) % 6];
            TimedEmbedding embedding;
            embedding.chunkIndex = w;
            embedding.speakerIndex = s;
            embedding.startFrame = s == 0 ? 0 : static_cast<std::int64_t>(boundary);
            embedding.endFrame = s == 0 ? static_cast<std::int64_t>(std::min<std::size_t>(boundary, 589)) - 1 : 588;
            embedding.startTime = static_cast<double>(start) + segmentation.frameDuration * static_cast<double>(embedding.startFrame);
            embedding.endTime = static_cast<double>(start) + segmentation.frameDuration * static_cast<double>(embedding.endFrame + 1);
            for (const double v : voice) embedding.embedding256.push_back(static_cast<float>(v + 0.02 * normal(generator)));
            for (std::size_t k = 0; k < 128; ++k)
                embedding.rho128.push_back(12.0 * (static_cast<double>(embedding.embedding256[2 * k])
                                                  + static_cast<double>(embedding.embedding256[2 * k + 1])));
            prepared.timedEmbeddings.push_back(std::move(embedding));
        }
    }
    return prepared;
}

std::vector<float> makeAudio(const fs::path& folder, double seconds)
{
    const char* const a[] = {"The quarterly numbers look steady and we keep the plan",
                             "Please send the report to everyone in the morning", "We will meet again on Thursday afternoon"};
    const char* const b[] = {"I think we need a second opinion before the launch", "Could you check the figures again tomorrow",
                             "The customers asked for a shorter setup"};
    std::vector<std::vector<float>> clips;
    for (std::size_t i = 0; i < 3; ++i) {
        clips.push_back(vbt::speak(folder, vbt::Voice::a, a[i]));
        clips.push_back(vbt::speak(folder, vbt::Voice::b, b[i]));
    }
    std::vector<float> samples(static_cast<std::size_t>(seconds * 16000), 0.0f);
    std::size_t position = 16000;
    for (std::size_t turn = 0;; ++turn) {
        const auto& clip = clips[turn % clips.size()];
        if (position + clip.size() > samples.size()) break;
        std::copy(clip.begin(), clip.end(), samples.begin() + static_cast<std::ptrdiff_t>(position));
        position += clip.size() + 16000;
    }
    return samples;
}

// CPU seconds of the predictions `process` makes, made directly: segmentation in batches of 32
// windows, one filter bank per window, one embedding per embedding produced, PLDA in batches of 32.
double predictionSeconds(const OfflineDiarizerModels& models, std::int64_t windows, std::int64_t embeddings)
{
    double spent = 0.0;
    const auto timed = [&](const MLModel& model, const MLFeatureProvider& input) {
        const double start = cpuSeconds();
        auto output = model.prediction(input);
        spent += cpuSeconds() - start;
        if (!output) fail("prediction failed: " + output.error().userMessage());
        return std::move(*output);
    };
    const auto arrayOf = [](std::vector<std::int64_t> shape, float value) {
        auto array = *MLMultiArray::make(std::move(shape), MLMultiArrayDataType::float32);
        array->resetData(value);
        return array;
    };
    const auto single = [](const char* name, const MLMultiArray::Pointer& array) {
        return ZeroCopyDiarizerFeatureProvider({{name, MLFeatureValue::fromMultiArray(array)}});
    };
    for (std::int64_t first = 0; first < windows; first += 32)
        timed(*models.segmentationModel, single("audio", arrayOf({std::min<std::int64_t>(32, windows - first), 1, 160000}, 0.01f)));
    const auto audio = arrayOf({1, 1, 160000}, 0.01f);
    MLMultiArray::Pointer features;
    for (std::int64_t w = 0; w < windows; ++w)
        features = timed(*models.fbankModel, single("audio", audio))->featureValue("fbank_features")->multiArrayValue();
    const auto weights = arrayOf({1, 589}, 1.0f);
    for (std::int64_t e = 0; e < embeddings; ++e)
        timed(*models.embeddingModel, ZeroCopyDiarizerFeatureProvider({{"fbank_features", MLFeatureValue::fromMultiArray(features)},
                                                                       {"weights", MLFeatureValue::fromMultiArray(weights)}}));
    for (std::int64_t first = 0; first < embeddings; first += 32)
        timed(*models.pldaRhoModel, single("embeddings", arrayOf({std::min<std::int64_t>(32, embeddings - first), 256}, 0.1f)));
    return spent;
}

}  // namespace

int main(int argc, char** argv)
{
    double minutes = 60.0;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--minutes") minutes = std::strtod(argv[i + 1], nullptr);
    AppLogger::setMinimumLevel(AppLogger::Level::warning);
    MLModel::setIntraOpThreadLimit(1);
    MLModel::retainFreedRunMemory();  // as the application does
    const vbt::TemporaryFolder folder;
    ModelHub::setOfflineMode(true);
    vbt::writeOfflineBundle(folder / "models");
    const auto models = OfflineDiarizerModels::load(folder / "models");
    if (!models) fail("loading the stand-ins failed: " + userMessage(models.error()));

    // 1. Clustering of a synthetic hour.
    const auto windows = static_cast<std::int64_t>(minutes * 30);
    const PreparedDiarization prepared = syntheticHour(windows);
    OfflineDiarizerManager manager(OfflineDiarizerConfig{});
    manager.initialize(*models);
    double start = cpuSeconds();
    const auto clustered = manager.cluster(prepared);
    const double clusterCpu = cpuSeconds() - start;
    if (!clustered) fail("cluster failed: " + userMessage(clustered.error()));
    std::vector<std::vector<double>> features, rho;
    for (const auto& e : prepared.timedEmbeddings) {
        features.emplace_back(e.embedding256.begin(), e.embedding256.end());
        rho.push_back(e.rho128);
    }
    start = cpuSeconds();
    const auto initial = AHCClustering(AppLogger("OfflineAHC")).cluster(features, 0.6);
    const double ahcCpu = cpuSeconds() - start;
    start = cpuSeconds();
    const auto vbx = VBxClustering(OfflineDiarizerConfig{}, models->pldaPsi, AppLogger("OfflineVBx")).refine(rho, initial);
    const double vbxCpu = cpuSeconds() - start;
    std::set<std::string> speakers;
    for (const auto& s : clustered->segments) speakers.insert(s.speakerId());
    const auto ahcClusters = initial.empty() ? 0 : *std::max_element(initial.begin(), initial.end()) + 1;
    std::printf("cluster of %lld windows, %zu embeddings of six voices: %s s CPU (AHC %s s, %lld clusters; VBx %s s, "
                "%lld speakers after %zu iterations); %zu speakers, %zu segments\n",
                static_cast<long long>(windows), prepared.timedEmbeddings.size(), fixed(clusterCpu, 2).c_str(),
                fixed(ahcCpu, 2).c_str(), static_cast<long long>(ahcClusters), fixed(vbxCpu, 3).c_str(),
                static_cast<long long>(vbx.assignedClusterCount()), vbx.elbos.size(), speakers.size(), clustered->segments.size());
    const benchlines::Printer bench("offline_diarizer");
    bench.figure("cluster_cpu", clusterCpu, "s");

    // 2. process of an hour of audio.
    const auto audio = makeAudio(folder.path(), minutes * 60.0);
    OfflineDiarizerConfig config;
    config.exposeChunkEmbeddings = true;
    OfflineDiarizerManager processing(config);
    processing.initialize(*models);
    start = cpuSeconds();
    const auto processed = processing.process(audio);
    const double processCpu = cpuSeconds() - start;
    if (!processed) fail("process failed: " + userMessage(processed.error()));
    const auto embeddingCount = static_cast<std::int64_t>(processed->chunkEmbeddings->size());
    const double predictions = predictionSeconds(*models, static_cast<std::int64_t>(std::ceil(minutes * 30)), embeddingCount);
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("process of %s min: %s s CPU; the same predictions made directly: %s s CPU\n", fixed(minutes, 1).c_str(),
                fixed(processCpu, 2).c_str(), fixed(predictions, 2).c_str());
    std::printf("  CPU outside predictions: %s s (target at most 30 s); peak resident memory %s MiB (target under 1024)\n",
                fixed(processCpu - predictions, 2).c_str(), fixed(static_cast<double>(usage.ru_maxrss) / 1024.0, 1).c_str());
    bench.figure("cpu_outside_predictions", processCpu - predictions, "s", benchlines::atMost(30),
                 "the same predictions made directly");
    bench.figure("peak_resident", static_cast<double>(usage.ru_maxrss) / 1024.0, "MiB", benchlines::below(1024));

    // 3. Our linkage beside python3-fastcluster's on one matrix: the synthetic embeddings, unit length.
    std::vector<double> flat;
    for (const auto& row : features) {
        double squares = 0.0;
        for (const double v : row) squares += v * v;
        for (const double v : row) flat.push_back(v / std::sqrt(squares));
    }
    const std::size_t n = features.size();
    std::vector<double> linkage(4 * (n - 1));
    start = cpuSeconds();
    if (fastcluster_compute_centroid_linkage(flat.data(), n, 256, linkage.data(), linkage.size()) != 0) fail("linkage failed");
    const double ours = cpuSeconds() - start;
    std::ofstream(folder / "points.f64", std::ios::binary)
        .write(reinterpret_cast<const char*>(flat.data()), static_cast<std::streamsize>(flat.size() * sizeof(double)));
    const auto reference = vbt::runCommand(
        {vbt::python3, "-c",
         "import sys, time, numpy, fastcluster\n"
         "x = numpy.fromfile(sys.argv[1], dtype=numpy.float64).reshape(int(sys.argv[2]), 256)\n"
         "start = time.process_time()\n"
         "fastcluster.linkage_vector(x, method='centroid', metric='euclidean')\n"
         "middle = time.process_time()\n"
         "fastcluster.linkage(x, method='centroid', metric='euclidean', preserve_input=True)\n"
         "print(middle - start, time.process_time() - middle)\n",
         (folder / "points.f64").string(), std::to_string(n)});
    if (reference.exitCode != 0) fail("python3-fastcluster failed");
    // linkage_vector is the same stored-vector algorithm; linkage updates a distance matrix instead.
    char* rest = nullptr;
    const double theirs = std::strtod(reference.output.c_str(), &rest);
    const double matrix = std::strtod(rest, nullptr);
    std::printf("centroid linkage of %zu × 256: ours %s s CPU, python3-fastcluster linkage_vector %s s CPU: %s× "
                "(target at most 2×); its matrix-updating linkage %s s CPU\n",
                n, fixed(ours, 3).c_str(), fixed(theirs, 3).c_str(), fixed(ours / theirs, 2).c_str(), fixed(matrix, 3).c_str());
    bench.ratio("centroid_linkage", ours / theirs, "python3-fastcluster linkage_vector", benchlines::atMost(2));
    ModelHub::setOfflineMode(false);
    return 0;
}
