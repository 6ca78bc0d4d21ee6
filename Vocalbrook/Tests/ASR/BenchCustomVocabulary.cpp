// Custom vocabulary beside the decode it rides on, one run over the same audio: the plain decode
// (the built-in log-mel, an encoder of the real output size — 1,025 tokens at 12.5 frames/s — and
// greedy decoding), then spotting 10 and 100 terms in its log-probabilities and the session's
// rescoring of a 150-word transcript. Reports ms per minute of audio, real-time factors, the ratio
// to the plain decode, and the peak anonymous memory of spotting the whole length beyond the
// log-probability matrix.
// Usage: bench_custom_vocabulary [--minutes N]   (default 60)
#include "OnnxTestModels.h"
#include "TestFixtures.h"
#include "BenchLines.h"

#include <Vocalbrook/ASR/Parakeet/SlidingWindow/CTC/CtcDecoder.h>
#include <Vocalbrook/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyRescorer.h>
#include <Vocalbrook/Shared/AppLogger.h>
#include <Vocalbrook/Shared/MLModel.h>
#include <Vocalbrook/Shared/NumberText.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>

using namespace vocalbrook;
using Clock = std::chrono::steady_clock;
using numbertext::fixed;

namespace {

constexpr int tokens = 1025;  // 1,024 pieces and the blank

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

// The highest RssAnon seen while it lives, sampled every 10 ms.
class PeakSampler {
public:
    PeakSampler()
        : m_thread([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                m_peak = std::max(m_peak.load(), anonymousKilobytes());
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        })
    {
    }
    long peak() const { return std::max(m_peak.load(), anonymousKilobytes()); }

private:
    std::atomic<long> m_peak{0};
    std::jthread m_thread;
};

CtcModels makeModels(const std::filesystem::path& folder)
{
    const auto melFolder = folder / "MelSpectrogram.mlmodelc";
    std::filesystem::create_directories(melFolder);
    std::ofstream(melFolder / MLModel::descriptionFileName) << R"({
  "inputs": [{"name": "audio", "shape": [1, 240000]}, {"name": "audio_length", "dataType": "int32", "shape": [1]}],
  "outputs": [{"name": "melspectrogram_features"}, {"name": "mel_length", "dataType": "int32"}],
  "program": {"builtin": "logMel", "parameters": {"nMels": 80, "normalize": "perFeature"}}})";
    // Every eighth mel frame (100 → 12.5 frames/s) through a fixed random projection onto 1,025 logits.
    const std::string encoder = testing::writeCompiledModel(folder, "AudioEncoder.mlmodelc", R"(
enc (float[1,80,N] melspectrogram_features, int32[1] mel_length) => (float[1,M,1025] ctc_head_raw_output) {
    starts = Constant <value = int64[1] {0}> ()
    ends = Constant <value = int64[1] {1000000}> ()
    axes = Constant <value = int64[1] {2}> ()
    steps = Constant <value = int64[1] {8}> ()
    strided = Slice (melspectrogram_features, starts, ends, axes, steps)
    frames = Transpose <perm = [0, 2, 1]> (strided)
    weights = RandomNormal <shape = [80, 1025], seed = 7.0, scale = 0.5> ()
    ctc_head_raw_output = MatMul (frames, weights)
})",
                                                                R"({
  "inputs": [{"name": "melspectrogram_features", "shape": [1, 80, -1]}, {"name": "mel_length", "dataType": "int32", "shape": [1]}],
  "outputs": [{"name": "ctc_head_raw_output"}]})");
    auto mel = MLModel::load(melFolder);
    auto enc = MLModel::load(encoder);
    if (!mel || !enc) {
        std::fprintf(stderr, "models: %s\n", (!mel ? mel.error() : enc.error()).userMessage().c_str());
        std::exit(1);
    }
    std::map<int, std::string> vocabulary;
    for (int id = 0; id < tokens - 1; ++id) vocabulary[id] = "p" + std::to_string(id);
    return CtcModels{*mel, *enc, CtcModels::defaultConfiguration(), vocabulary, CtcModelVariant::ctc110m};
}

CustomVocabularyContext termsOf(int count, std::mt19937& random)
{
    CustomVocabularyContext vocabulary;
    std::uniform_int_distribution<int> id(0, tokens - 2);
    std::uniform_int_distribution<int> length(3, 8);
    for (int i = 0; i < count; ++i) {
        std::vector<int> ids(static_cast<std::size_t>(length(random)));
        for (int& value : ids) value = id(random);
        vocabulary.terms.emplace_back("term" + std::to_string(i), std::nullopt, std::nullopt, std::nullopt, ids);
    }
    return vocabulary;
}

std::shared_ptr<const CtcTokenizer> letterTokenizer()
{
    nlohmann::json vocab = nlohmann::json::object();
    vocab["<unk>"] = 0;
    vocab["\u2581"] = 1;
    for (char c = 'a'; c <= 'z'; ++c) vocab[std::string(1, c)] = 2 + (c - 'a');
    const nlohmann::json document{{"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", nlohmann::json::array()}}}};
    return std::make_shared<const CtcTokenizer>(*BpeTokenizer::parse(document.dump()));
}

double msPerMinute(Clock::duration elapsed, int minutes)
{
    return std::chrono::duration<double, std::milli>(elapsed).count() / minutes;
}

}  // namespace

int main(int argc, char** argv)
{
    int minutes = 60;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--minutes") minutes = std::max(1, std::atoi(argv[i + 1]));
    }
    AppLogger::setMinimumLevel(AppLogger::Level::warning);
    testing::TemporaryFolder folder;
    const CtcModels models = makeModels(folder.path());
    const CtcKeywordSpotter spotter(models, tokens - 1);

    std::mt19937 random(5);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::vector<float> audio(static_cast<std::size_t>(minutes) * 60 * 16000);
    for (float& sample : audio) sample = noise(random);

    // The session's road over the whole length: models, joined windows, 100 terms spotted.
    const CustomVocabularyContext hundredTerms = termsOf(100, random);
    // The models' own working memory is there for the plain decode too: one window first.
    if (!spotter.computeLogProbs(std::span<const float>(audio).first(std::min<std::size_t>(audio.size(), 240000)))) return 1;
    const long before = anonymousKilobytes();
    long peak = 0;
    std::optional<CtcKeywordSpotter::SpotKeywordsResult> spotted;
    {
        const PeakSampler sampler;
        auto result = spotter.spotKeywordsWithLogProbs(audio, hundredTerms);
        if (!result) {
            std::fprintf(stderr, "spotting: %s\n", result.error().userMessage().c_str());
            return 1;
        }
        spotted = std::move(*result);
        peak = sampler.peak();
    }
    const CtcLogProbs& matrix = spotted->logProbs;
    const long matrixKilobytes = static_cast<long>(matrix.size() * (sizeof(std::vector<float>) + tokens * sizeof(float)) / 1024);

    // Plain decode: models, log-softmax and greedy decoding.
    const auto decodeStart = Clock::now();
    std::string text;
    {
        auto decoded = spotter.computeLogProbs(audio);
        if (!decoded) {
            std::fprintf(stderr, "decode: %s\n", decoded.error().userMessage().c_str());
            return 1;
        }
        text = ctcGreedyDecode(decoded->logProbs, models.vocabulary, tokens - 1);
    }
    const auto decode = Clock::now() - decodeStart;

    const auto spotTerms = [&](const CustomVocabularyContext& vocabulary) {
        const auto start = Clock::now();
        const auto result = spotter.spotKeywordsFromLogProbs(matrix, spotted->frameDuration, vocabulary);
        return Clock::now() - start;
    };
    const Clock::duration ten = spotTerms(termsOf(10, random));
    const Clock::duration hundred = spotTerms(hundredTerms);

    // The session's rescoring of a 150-word transcript over the same matrix.
    const CustomVocabularyContext named{{CustomVocabularyTerm("Kubernetes"), CustomVocabularyTerm("Postgres"),
                                         CustomVocabularyTerm("Grafana")}};
    CustomVocabularyContext tokenized;
    const auto tokenizer = letterTokenizer();
    for (const auto& term : named.terms) {
        tokenized.terms.emplace_back(term.text, std::nullopt, std::nullopt, std::nullopt, tokenizer->encode(term.text));
    }
    const VocabularyRescorer rescorer(spotter, tokenized, VocabularyRescorer::Config::defaultConfig(), tokenizer);
    const std::vector<std::string> words{"we", "deploy", "cooper", "netes", "with", "post", "grass", "and", "dashboards"};
    std::vector<TokenTiming> timings;
    std::string transcript;
    const double span = static_cast<double>(audio.size()) / 16000.0 / 150.0;
    for (int i = 0; i < 150; ++i) {
        const std::string& word = words[static_cast<std::size_t>(i) % words.size()];
        timings.push_back({"\u2581" + word, 0, i * span, (i + 1) * span, 1.0f});
        transcript += (i ? " " : "") + word;
    }
    const auto rescoreStart = Clock::now();
    const auto output = rescorer.ctcTokenRescore(transcript, timings, matrix, spotted->frameDuration, 4.5f, 0.5, 0.52f);
    const auto rescoring = Clock::now() - rescoreStart;

    const double audioMs = minutes * 60'000.0;
    const auto row = [&](const char* name, Clock::duration elapsed) {
        const double perMinute = msPerMinute(elapsed, minutes);
        std::printf("%-28s %10s ms/min  RTF %8s  %6s x plain decode\n", name, fixed(perMinute, 1).c_str(),
                    fixed(perMinute * minutes / audioMs, 5).c_str(),
                    fixed(std::chrono::duration<double>(elapsed).count() / std::chrono::duration<double>(decode).count(), 3).c_str());
    };
    std::printf("%d min of audio, %zu frames of %d tokens (%s s per frame), %zu characters decoded\n", minutes,
                matrix.size(), tokens, fixed(spotted->frameDuration, 3).c_str(), text.size());
    row("plain decode", decode);
    row("spot 10 terms", ten);
    row("spot 100 terms", hundred);
    row("rescore 150 words", rescoring);
    std::printf("targets: 100 terms under 1.0x, 10 terms under 0.25x the plain decode\n");
    const benchlines::Printer bench("custom_vocabulary");
    const auto ratio = [&](Clock::duration elapsed) {
        return std::chrono::duration<double>(elapsed).count() / std::chrono::duration<double>(decode).count();
    };
    bench.ratio("spot_10_terms", ratio(ten), "plain decode", benchlines::below(0.25));
    bench.ratio("spot_100_terms", ratio(hundred), "plain decode", benchlines::below(1.0));
    bench.ratio("rescore_150_words", ratio(rescoring), "plain decode");
    std::printf("peak beyond the log-probability matrix, spotting 100 terms over the whole length: %s MiB (target under 64 MiB; matrix %s MiB)\n",
                fixed(static_cast<double>(std::max(0L, peak - before - matrixKilobytes)) / 1024.0, 1).c_str(),
                fixed(static_cast<double>(matrixKilobytes) / 1024.0, 1).c_str());
    bench.figure("peak_beyond_matrix", static_cast<double>(std::max(0L, peak - before - matrixKilobytes)) / 1024.0, "MiB",
                 benchlines::below(64));
    std::printf("%zu replacements\n", output.replacements.size());
    return 0;
}
