// The built-in programs the public model sets need, per hour of audio, and the cost of the
// digest checks and the assembly of the Parakeet v3 set at its published file sizes.
// Usage: bench_real_models [--minutes N]
// Each figure comes with a reference measured in the same run, and the ratio between them:
//   log-mel with per-band normalisation   vs the plain log-mel spectrogram of the same audio
//   speaker filter bank (ten-second windows) vs the plain log-mel spectrogram of the same audio
//   PLDA per embedding                    vs an affine 256 → 128 map of the same embeddings
//   digests and assembly                  vs reading the same files once
// The v3 encoder is a sparse file of the published size (it is only linked, never parsed); the
// decoder and joiner are the tests' tiny graphs, grown to their published sizes would not parse.
#include "BenchLines.h"

#include <Vocalbrook/Shared/AppLogger.h>
#include <Vocalbrook/Shared/AudioMelSpectrogram.h>
#include <Vocalbrook/Shared/Download/ModelAssembly.h>
#include <Vocalbrook/Shared/MLFeatureProvider.h>
#include <Vocalbrook/Shared/MLModel.h>
#include <Vocalbrook/Shared/NumberText.h>

#include <TestFixtures.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace vocalbrook;
using vocalbrook::numbertext::fixed;

namespace {

// Published sizes of the int8 Parakeet TDT 0.6B v3 export, as the hub lists them.
constexpr std::int64_t kEncoderBytes = 652'000'000;

template <class Work>
double timed(Work&& work)
{
    const auto started = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

std::vector<float> speechLike(std::size_t count)
{
    std::mt19937 random(1);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    std::vector<float> audio(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        const double swell = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 0.3 * t);
        audio[i] = static_cast<float>(swell * 0.3 * std::sin(2 * std::numbers::pi * 220 * t)) + noise(random);
    }
    return audio;
}

MLMultiArray::Pointer floats(std::vector<std::int64_t> shape, std::span<const float> values)
{
    auto array = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::float32);
    if (!array) std::abort();
    std::copy(values.begin(), values.end(), static_cast<float*>((*array)->dataPointer()));
    return *array;
}

void predict(const MLModel& model, std::vector<std::pair<std::string, MLMultiArray::Pointer>> inputs)
{
    std::map<std::string, MLFeatureValue, std::less<>> features;
    for (auto& [name, array] : inputs) features.emplace(name, MLFeatureValue::fromMultiArray(array));
    if (!model.prediction(MLDictionaryFeatureProvider(std::move(features)))) {
        std::fprintf(stderr, "prediction failed\n");
        std::exit(1);
    }
}

std::shared_ptr<MLModel> load(const fs::path& folder)
{
    auto model = MLModel::load(folder);
    if (!model) {
        std::fprintf(stderr, "%s: %s\n", folder.c_str(), model.error().userMessage().c_str());
        std::exit(1);
    }
    return *model;
}

void assembleFrom(const fs::path& releases, const fs::path& repository, const PublicModelSet& set)
{
    for (const PublicSource& source : set.sources) {
        for (const std::string& path : source.files) {
            const fs::path target = ModelAssembly::sourceFile(repository, source, path);
            fs::create_directories(target.parent_path());
            fs::copy_file(releases / source.repository / path, target, fs::copy_options::overwrite_existing);
        }
    }
}

void check(const std::expected<void, DownloadError>& outcome)
{
    if (!outcome) {
        std::fprintf(stderr, "%s\n", outcome.error().userMessage().c_str());
        std::exit(1);
    }
}

void line(const char* what, double seconds, double perHourScale, double reference, const char* referenceName)
{
    std::printf("%-34s %9s s per hour   %-26s %9s s per hour   ratio %s\n", what, fixed(seconds * perHourScale, 3).c_str(),
                referenceName, fixed(reference * perHourScale, 3).c_str(), fixed(seconds / reference, 2).c_str());
    benchlines::Printer("real_models").ratio(what, seconds / reference, referenceName);
}

}  // namespace

int main(int argc, char** argv)
{
    double minutes = 6.0;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--minutes") minutes = std::atof(argv[i + 1]);
    }
    AppLogger::setMinimumLevel(AppLogger::Level::warning);
    const vocalbrook::testing::TemporaryFolder folder;
    const auto made = vocalbrook::testing::runCommand(
        {vocalbrook::testing::python3, std::string(VOCALBROOK_DOWNLOAD_TEST_DIR) + "/make_public_releases.py", (folder / "releases").string()});
    if (made.exitCode != 0) {
        std::fprintf(stderr, "make_public_releases.py failed: %s\n", made.output.c_str());
        return 1;
    }
    const double perHour = 60.0 / minutes;
    const std::size_t samples = static_cast<std::size_t>(minutes * 60.0 * 16000.0);
    const std::vector<float> audio = speechLike(samples);
    std::printf("audio: %s min, scaled to one hour\n", fixed(minutes, 1).c_str());

    // Front ends, assembled as the hub assembles them.
    const PublicModelSet v3 = *publicModelSet(Repo::parakeetV3, "int8");
    const PublicModelSet diarizer = *publicModelSet(Repo::diarizer, "offline");
    const fs::path v3Folder = folder / "v3";
    const fs::path diarizerFolder = folder / "diarizer";
    assembleFrom(folder / "releases", v3Folder, v3);
    assembleFrom(folder / "releases", diarizerFolder, diarizer);
    check(ModelAssembly::recordDigests(v3Folder, v3));
    check(ModelAssembly::ensureAssembled(v3Folder, v3));
    check(ModelAssembly::recordDigests(diarizerFolder, diarizer));
    check(ModelAssembly::ensureAssembled(diarizerFolder, diarizer));

    AudioMelSpectrogram plain;
    const double plainMel = timed([&] { (void)plain.computeFlat(audio, 0.0f); });

    const auto preprocessor = load(v3Folder / "Preprocessor.mlmodelc");
    auto length = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    (*length)->setValue(0, static_cast<double>(samples));
    const auto audioArray = floats({1, static_cast<std::int64_t>(samples)}, audio);
    const double normalisedMel = timed([&] { predict(*preprocessor, {{"audio_signal", audioArray}, {"audio_length", *length}}); });
    line("log-mel, per-band normalised", normalisedMel, perHour, plainMel, "plain log-mel");

    const auto fbank = load(diarizerFolder / "FBank.mlmodelc");
    constexpr std::size_t window = 160000;
    const double filterBank = timed([&] {
        for (std::size_t start = 0; start + window <= samples; start += window)
            predict(*fbank, {{"audio", floats({1, 1, window}, std::span<const float>(audio).subspan(start, window))}});
    });
    line("filter bank, 10 s windows", filterBank, perHour, plainMel, "plain log-mel");

    // Embeddings: one per second and speaker, three speakers.
    const auto plda = load(diarizerFolder / "PldaRho.mlmodelc");
    const std::size_t embeddings = static_cast<std::size_t>(minutes * 60.0 * 3.0);
    std::vector<float> batch(32 * 256);
    std::mt19937 random(2);
    std::normal_distribution<float> value(0.0f, 1.0f);
    for (float& entry : batch) entry = value(random);
    const auto batchArray = floats({32, 256}, batch);
    const double pldaSeconds = timed([&] {
        for (std::size_t done = 0; done < embeddings; done += 32) predict(*plda, {{"embeddings", batchArray}});
    });
    const fs::path affineFolder = folder / "Affine.mlmodelc";
    fs::create_directories(affineFolder);
    {
        std::vector<float> parameters(256 * 128 + 128, 0.01f);
        std::ofstream(affineFolder / "map.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(parameters.data()), static_cast<std::streamsize>(parameters.size() * 4));
        std::ofstream(affineFolder / "coremldata.bin") << R"({"inputs": [{"name": "embeddings", "shape": [32, 256]}],
  "outputs": [{"name": "rho"}], "program": {"builtin": "affine", "parameters": {"maps": [
  {"input": "embeddings", "output": "rho", "file": "map.bin", "inputSize": 256, "outputSize": 128}]}}})";
    }
    const auto affine = load(affineFolder);
    const double affineSeconds = timed([&] {
        for (std::size_t done = 0; done < embeddings; done += 32) predict(*affine, {{"embeddings", batchArray}});
    });
    line("PLDA, 3 embeddings per second", pldaSeconds, perHour, affineSeconds, "affine 256 to 128");

    // The v3 set at its published sizes: the encoder as a sparse file.
    const fs::path encoder = ModelAssembly::sourceFile(v3Folder, v3.sources.at(0), "encoder.int8.onnx");
    fs::remove(encoder);
    {
        std::ofstream(encoder, std::ios::binary).close();
        fs::resize_file(encoder, static_cast<std::uintmax_t>(kEncoderBytes));
    }
    fs::remove(v3Folder / ModelAssembly::sourcesFolderName / ModelAssembly::digestsFileName);
    const double readOnce = timed([&] {
        std::vector<char> buffer(1 << 20);
        for (const PublicSource& source : v3.sources) {
            for (const std::string& path : source.files) {
                std::ifstream in(ModelAssembly::sourceFile(v3Folder, source, path), std::ios::binary);
                while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) { }
            }
        }
    });
    const double firstAssembly = timed([&] {
        check(ModelAssembly::recordDigests(v3Folder, v3));
        check(ModelAssembly::ensureAssembled(v3Folder, v3));
    });
    const double loadCheck = timed([&] { check(ModelAssembly::ensureAssembled(v3Folder, v3)); });
    std::printf("%-34s %9s s                read once                  %9s s                ratio %s\n",
                "v3 set: digests and assembly", fixed(firstAssembly, 3).c_str(), fixed(readOnce, 3).c_str(),
                fixed(firstAssembly / readOnce, 2).c_str());
                benchlines::Printer("real_models").ratio("v3_set_digests_and_assembly", firstAssembly / readOnce, "read once");
    std::printf("%-34s %9s s                read once                  %9s s                ratio %s\n",
                "v3 set: check before each load", fixed(loadCheck, 3).c_str(), fixed(readOnce, 3).c_str(),
                fixed(loadCheck / readOnce, 2).c_str());
                benchlines::Printer("real_models").ratio("v3_set_check_before_each_load", loadCheck / readOnce, "read once");
    return 0;
}
