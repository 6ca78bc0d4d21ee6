// The grapheme-to-phoneme front ends, in one run:
//   1. characters per second of the Spanish and French front ends (with the number words first)
//      on about 1 MB of text made from the committed Spanish word list and a French word set;
//   2. both neural decoders on tiny graphs beside a bare loop of ONNX Runtime's own Run on the
//      same files and inputs, word by word in turn: the ratio (target at most 1.10), each round's
//      ratio and their median, and the share of time spent outside the predictions.
// Usage: bench_g2p [--kilobytes N] [--words N]
// The runtime's own API is used here only, as the reference the models are measured against.
#include "NeuralG2PTestGraphs.h"
#include "OnnxTestModels.h"
#include "TestFixtures.h"
#include "BenchLines.h"

#include "Vocalbrook/Shared/OnnxSessionOptions.h"
#include <Vocalbrook/Shared/MLModel.h>
#include <Vocalbrook/Shared/NumberText.h>
#include <Vocalbrook/TTS/DozuraZed/G2P/French/FrenchG2P.h>
#include <Vocalbrook/TTS/DozuraZed/G2P/RomanceNumberNormalizer.h>
#include <Vocalbrook/TTS/DozuraZed/G2P/Spanish/SpanishG2P.h>
#include <Vocalbrook/TTS/G2P/G2PModel.h>
#include <Vocalbrook/TTS/G2P/MultilingualG2PModel.h>

#include <nlohmann/json.hpp>
#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <time.h>

namespace fs = std::filesystem;
using namespace vocalbrook;
using namespace vocalbrook::testing::g2pgraphs;
using numbertext::fixed;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU seconds of the calling thread: with one intra-op thread all of a prediction runs here, and
// other work on the machine does not count.
double threadSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::vector<std::string> spanishWords()
{
    std::ifstream list(std::string(VOCALBROOK_TTS_TEST_DIR) + "/Fixtures/spanish_words.txt");
    std::vector<std::string> words;
    for (std::string line; std::getline(list, line);) {
        if (!line.empty() && !line.starts_with('#')) words.push_back(line);
    }
    return words;
}

// Sentences of random words, numbers and punctuation, about `bytes` long.
std::string makeText(const std::vector<std::string>& words, std::size_t bytes)
{
    std::mt19937 random(64);
    std::string text;
    while (text.size() < bytes) {
        const int length = 4 + static_cast<int>(random() % 10);
        for (int i = 0; i < length; ++i) {
            text += words[random() % words.size()];
            if (random() % 17 == 0) text += " " + std::to_string(random() % 100000);
            text += (i + 1 < length) ? (random() % 9 == 0 ? ", " : " ") : ". ";
        }
    }
    return text;
}

void frontEnds(std::size_t kilobytes)
{
    const auto spanish = spanishWords();
    const std::string spanishText = makeText(spanish, kilobytes * 1024);
    auto start = Clock::now();
    const std::string spanishPhonemes = SpanishG2P::phonemize(
        RomanceNumberNormalizer::normalize(spanishText, RomanceNumberNormalizer::Language::spanish), DozuraZedLexicon::empty());
    const double spanishSeconds = secondsSince(start);

    const std::vector<std::string> french = {"les", "amis", "petit", "enfant", "l'homme", "c'est", "un", "ami", "de",
                                             "la", "maison", "dis-moi", "va-t-il", "tout", "le", "monde", "avec", "nous",
                                             "chat", "SNCF", "aujourd'hui", "grand", "arbre", "six", "heures"};
    DozuraZedLexicon lexicon;
    for (const auto& word : {"les", "amis", "petit", "enfant", "homme", "un", "ami", "de", "la", "maison", "dis", "moi",
                             "va", "il", "tout", "le", "monde", "avec", "nous", "chat", "grand", "arbre", "heures"}) {
        lexicon.lower[word] = std::string(word);  // letters stand in for phonemes: the rules still run
    }
    FrenchG2P g2p(lexicon, [](const std::string& word) -> std::expected<std::optional<std::string>, DozuraZedError> {
        return word;  // the fallback answers at once, so the front end itself is measured
    });
    const std::string frenchText = makeText(french, kilobytes * 1024);
    start = Clock::now();
    const auto frenchPhonemes =
        g2p.phonemize(RomanceNumberNormalizer::normalize(frenchText, RomanceNumberNormalizer::Language::french));
    const double frenchSeconds = secondsSince(start);
    if (!frenchPhonemes || spanishPhonemes.empty()) std::exit(1);

    std::printf("front ends on %zu KiB of text\n", kilobytes);
    std::printf("  Spanish: %s characters per second\n", fixed(static_cast<double>(spanishText.size()) / spanishSeconds, 0).c_str());
    std::printf("  French:  %s characters per second\n", fixed(static_cast<double>(frenchText.size()) / frenchSeconds, 0).c_str());
    benchlines::Printer("g2p").figure("spanish", static_cast<double>(spanishText.size()) / spanishSeconds, "chars/s");
    benchlines::Printer("g2p").figure("french", static_cast<double>(frenchText.size()) / frenchSeconds, "chars/s");
}

Ort::Session session(Ort::Env& environment, const fs::path& graph)
{
    Ort::SessionOptions options = vocalbrook::onnxSessionOptions(1);
    return Ort::Session(environment, graph.c_str(), options);
}

Ort::Value int64Tensor(std::vector<std::int64_t>& values, std::vector<std::int64_t> shape)
{
    const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    return Ort::Value::CreateTensor<std::int64_t>(memory, values.data(), values.size(), shape.data(), shape.size());
}

std::int64_t lastRowArgmax(Ort::Value& logits)
{
    const auto shape = logits.GetTensorTypeAndShapeInfo().GetShape();
    const std::int64_t vocabulary = shape.back();
    const std::int64_t rows = shape[1];
    const float* data = logits.GetTensorData<float>();
    std::int64_t best = 0;
    float bestScore = -std::numeric_limits<float>::infinity();
    for (std::int64_t j = 0; j < vocabulary; ++j) {
        if (data[(rows - 1) * vocabulary + j] > bestScore) {
            bestScore = data[(rows - 1) * vocabulary + j];
            best = j;
        }
    }
    return best;
}

// The English model's greedy loop written directly against the runtime.
void bareEnglish(Ort::Session& encoder, Ort::Session& decoder, const std::vector<std::int64_t>& inputIds)
{
    std::vector<std::int64_t> ids = inputIds;
    const char* encoderInputs[] = {"input_ids"};
    const char* encoderOutputs[] = {"encoder_hidden_states"};
    Ort::Value encoderInput = int64Tensor(ids, {1, static_cast<std::int64_t>(ids.size())});
    auto hidden = encoder.Run(Ort::RunOptions{nullptr}, encoderInputs, &encoderInput, 1, encoderOutputs, 1);
    std::vector<std::int64_t> output{1};
    const char* decoderInputs[] = {"decoder_input_ids", "encoder_hidden_states", "position_ids", "causal_mask"};
    const char* decoderOutputs[] = {"logits"};
    const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    for (int step = 0; step < 64; ++step) {
        const auto length = static_cast<std::int64_t>(output.size());
        std::vector<std::int64_t> positions(output.size());
        for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = static_cast<std::int64_t>(i) + 2;
        // Row by row, as the decoder writes it: the reference's own work is no slower than ours.
        std::vector<float> mask(static_cast<std::size_t>(length * length));
        for (std::int64_t i = 0; i < length; ++i)
            std::fill_n(mask.begin() + i * length + i + 1, length - i - 1, -10000.0F);
        std::vector<std::int64_t> maskShape{1, length, length};
        Ort::Value inputs[] = {int64Tensor(output, {1, length}), std::move(hidden[0]), int64Tensor(positions, {1, length}),
                               Ort::Value::CreateTensor<float>(memory, mask.data(), mask.size(), maskShape.data(), 3)};
        auto logits = decoder.Run(Ort::RunOptions{nullptr}, decoderInputs, inputs, 4, decoderOutputs, 1);
        hidden[0] = std::move(inputs[1]);
        const auto next = lastRowArgmax(logits[0]);
        if (next == 2) break;
        output.push_back(next);
    }
}

void bareMultilingual(Ort::Session& encoder, Ort::Session& decoder, const std::string& input)
{
    std::vector<std::int64_t> ids;
    for (const unsigned char byte : input) ids.push_back(byte + 3);
    std::vector<std::int64_t> mask(ids.size(), 1);
    const auto count = static_cast<std::int64_t>(ids.size());
    const char* encoderInputs[] = {"input_ids", "attention_mask"};
    const char* encoderOutputs[] = {"last_hidden_state"};
    Ort::Value encoderIn[] = {int64Tensor(ids, {1, count}), int64Tensor(mask, {1, count})};
    auto hidden = encoder.Run(Ort::RunOptions{nullptr}, encoderInputs, encoderIn, 2, encoderOutputs, 1);
    std::vector<std::int64_t> sequence{0};
    const char* decoderInputs[] = {"decoder_input_ids", "encoder_hidden_states", "encoder_attention_mask"};
    const char* decoderOutputs[] = {"logits"};
    for (int step = 0; step < 128; ++step) {
        Ort::Value inputs[] = {int64Tensor(sequence, {1, static_cast<std::int64_t>(sequence.size())}), std::move(hidden[0]),
                               int64Tensor(mask, {1, count})};
        auto logits = decoder.Run(Ort::RunOptions{nullptr}, decoderInputs, inputs, 3, decoderOutputs, 1);
        hidden[0] = std::move(inputs[1]);
        const auto next = lastRowArgmax(logits[0]);
        if (next == 1) break;
        sequence.push_back(next);
    }
}

struct Timing {
    double ours = 0;
    double bare = 0;
    double insidePredictions = 0;
    std::vector<double> roundRatios;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

// Word by word, ours then the bare loop on the same word, so that both meet the same load on a
// shared machine; each round gives a ratio of its sums.
Timing alternate(int rounds, std::size_t words, const std::function<void(std::size_t)>& ours,
                 const std::function<void(std::size_t)>& bare)
{
    Timing timing;
    for (std::size_t word = 0; word < words; ++word) {
        ours(word);
        bare(word);
    }
    for (int round = 0; round < rounds; ++round) {
        double roundOurs = 0;
        double roundBare = 0;
        for (std::size_t word = 0; word < words; ++word) {
            const auto predictedBefore = MLModel::totalPredictionTime();
            const auto wallBefore = Clock::now();
            double start = threadSeconds();
            ours(word);
            const double cpu = threadSeconds() - start;
            const double wall = secondsSince(wallBefore);
            roundOurs += cpu;
            // Time inside the predictions is wall time: scaled to this thread's CPU share of the word.
            timing.insidePredictions += std::chrono::duration<double>(MLModel::totalPredictionTime() - predictedBefore).count()
                                        * (wall > 0 ? cpu / wall : 1.0);
            start = threadSeconds();
            bare(word);
            roundBare += threadSeconds() - start;
        }
        timing.ours += roundOurs;
        timing.bare += roundBare;
        timing.roundRatios.push_back(roundOurs / roundBare);
    }
    return timing;
}

void report(const char* name, const Timing& timing)
{
    std::string rounds;
    for (const double ratio : timing.roundRatios) rounds += (rounds.empty() ? "" : " ") + fixed(ratio, 3);
    std::printf("  %s: ours %s ms, bare Run loop %s ms (thread CPU), ratio %s, median of rounds %s (target at most 1.10), "
                "outside predictions %s %%\n    rounds: %s\n",
                name, fixed(timing.ours * 1000, 1).c_str(), fixed(timing.bare * 1000, 1).c_str(),
                fixed(timing.ours / timing.bare, 3).c_str(), fixed(median(timing.roundRatios), 3).c_str(),
                fixed(100.0 * (timing.ours - timing.insidePredictions) / timing.ours, 1).c_str(), rounds.c_str());
    const benchlines::Printer bench("g2p");
    bench.ratio(std::string(name) + "_rounds_median", median(timing.roundRatios), "bare Run loop", benchlines::atMost(1.10));
    bench.figure(std::string(name) + "_outside_predictions", 100.0 * (timing.ours - timing.insidePredictions) / timing.ours, "%");
}

void neuralDecoders(int words)
{
    MLModel::setIntraOpThreadLimit(1);
    vocalbrook::testing::TemporaryFolder folder;
    const fs::path models = folder.path() / "Models" / "kokoro";
    fs::create_directories(models);
    nlohmann::json graphemes = nlohmann::json::object();
    nlohmann::json phonemes = nlohmann::json::object();
    for (int i = 0; i < 26; ++i) graphemes[std::string(1, static_cast<char>('a' + i))] = i + 4;
    for (int id = 0; id < 40; ++id) phonemes[std::to_string(id)] = "p" + std::to_string(id);
    std::ofstream(models / "g2p_vocab.json") << nlohmann::json{{"grapheme_to_id", graphemes}, {"id_to_phoneme", phonemes}}.dump();
    vocalbrook::testing::writeCompiledModel(models, "G2PEncoder.mlmodelc", kG2PEncoderGraph, kG2PEncoderDescription);
    vocalbrook::testing::writeCompiledModel(models, "G2PDecoder.mlmodelc", kG2PMixingDecoderGraph, kG2PDecoderDescription);
    vocalbrook::testing::writeCompiledModel(models, "MultilingualG2PEncoder.mlmodelc", kMultilingualEncoderGraph,
                                            kMultilingualEncoderDescription);
    vocalbrook::testing::writeCompiledModel(models, "MultilingualG2PDecoder.mlmodelc", kMultilingualMixingDecoderGraph,
                                            kMultilingualDecoderDescription);
    const NeuralG2PSettings settings{[root = folder.path()]() -> std::expected<fs::path, std::error_code> { return root; },
                                     [](std::string_view) { return std::optional<std::string>(); }};
    G2PModel english(settings);
    MultilingualG2PModel multilingual(settings);

    Ort::Env environment(ORT_LOGGING_LEVEL_ERROR, "bench_g2p");
    auto englishEncoder = session(environment, models / "G2PEncoder.mlmodelc" / "model.onnx");
    auto englishDecoder = session(environment, models / "G2PDecoder.mlmodelc" / "model.onnx");
    auto multilingualEncoder = session(environment, models / "MultilingualG2PEncoder.mlmodelc" / "model.onnx");
    auto multilingualDecoder = session(environment, models / "MultilingualG2PDecoder.mlmodelc" / "model.onnx");

    const auto vocabulary = spanishWords();
    std::vector<std::string> sample;
    for (int i = 0; i < words; ++i) {
        std::string word;
        for (const char c : vocabulary[static_cast<std::size_t>(i) % vocabulary.size()])
            if (c >= 'a' && c <= 'z') word += c;
        sample.push_back(word);
    }
    std::printf("neural decoders on %d words, one intra-op thread\n", words);
    report("English", alternate(9, sample.size(), [&](std::size_t i) { (void)english.phonemize(sample[i]); },
                                [&](std::size_t i) {
                                    std::vector<std::int64_t> ids{1};
                                    for (const char c : sample[i]) ids.push_back(c - 'a' + 4);
                                    ids.push_back(2);
                                    bareEnglish(englishEncoder, englishDecoder, ids);
                                }));
    report("multilingual", alternate(9, sample.size(),
                                     [&](std::size_t i) { (void)multilingual.phonemize(sample[i], MultilingualG2PLanguage::french); },
                                     [&](std::size_t i) { bareMultilingual(multilingualEncoder, multilingualDecoder, "<fra>: " + sample[i]); }));
}

}  // namespace

int main(int argc, char** argv)
{
    benchlines::requirePath("g2p", std::string(VOCALBROOK_TTS_TEST_DIR) + "/Fixtures/spanish_words.txt", "word list");
    std::size_t kilobytes = 1024;
    int words = 200;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--kilobytes") kilobytes = std::strtoul(argv[i + 1], nullptr, 10);
        else if (option == "--words") words = std::atoi(argv[i + 1]);
    }
    frontEnds(kilobytes);
    neuralDecoders(words);
    return 0;
}
