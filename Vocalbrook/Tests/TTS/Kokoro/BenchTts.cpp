// bench_tts: the Kokoro synthesizer on a 510-phoneme request through seven stage graphs with the
// tensor sizes of 2,000 acoustic frames, beside a bare loop of ONNX Runtime's own Run on the same
// model files and the same inputs, one intra-op thread, timed in this thread's processor time.
// After one warm-up of each, a few turns of
// one synthesis and one bare loop; prints every turn's real-time factors, their ratio (target
// ≤ 1.10) and the synthesizer's share of time spent outside the predictions, and the medians.
//
//
// Then the English front end (number normaliser and phonemizer) on a deterministic 200,000-word
// lexicon written at bench time in the lexicon cache's file format: the cache's load time beside
// a bare parse of the same file, the resident memory the tables and the phonemizer add, and words
// per second through the front end beside a bare lower-case table lookup of the same words.
//
// Usage: bench_tts [--graphs FOLDER] [--turns N] [--half synthesizer|english|both]
//        (the graphs are made by the build, at bench sizes)

#include "Vocalbrook/Shared/OnnxSessionOptions.h"
#include "Vocalbrook/TTS/DozuraZed/G2P/English/DozuraZedEnglishPhonemizer.h"
#include "Vocalbrook/TTS/DozuraZed/G2P/English/EnglishTextNormalizer.h"
#include "Vocalbrook/TTS/DozuraZed/Pipeline/DozuraZedArrays.h"
#include "Vocalbrook/TTS/DozuraZed/Pipeline/DozuraZedSynthesizer.h"
#include "Vocalbrook/TTS/Shared/LexiconAssetCache.h"
#include "BenchLines.h"

#include <nlohmann/json.hpp>

#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vocalbrook;
using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "bench_tts: %s\n", what.c_str());
    std::exit(1);
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// This thread's processor time: with one intra-op thread every prediction runs on it, and time
// the machine's other work takes from it is left out.
double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// An owned tensor for the bare loop: bytes, shape and element type.
struct Tensor {
    std::vector<std::byte> bytes;
    std::vector<std::int64_t> shape;
    ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;

    Ort::Value value()
    {
        const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
        return Ort::Value::CreateTensor(memory, bytes.data(), bytes.size(), shape.data(), shape.size(), type);
    }
};

template <class T>
Tensor tensorOf(const std::vector<T>& values, std::vector<std::int64_t> shape, ONNXTensorElementDataType type)
{
    Tensor tensor{std::vector<std::byte>(values.size() * sizeof(T)), std::move(shape), type};
    std::memcpy(tensor.bytes.data(), values.data(), tensor.bytes.size());
    return tensor;
}

std::vector<float> floatsOf(const Ort::Value& value)
{
    const auto info = value.GetTensorTypeAndShapeInfo();
    const float* data = value.GetTensorData<float>();
    return {data, data + info.GetElementCount()};
}

std::vector<std::int64_t> shapeOf(const Ort::Value& value) { return value.GetTensorTypeAndShapeInfo().GetShape(); }

Tensor asFloat32(const Ort::Value& value)
{
    return tensorOf(floatsOf(value), shapeOf(value), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
}

Tensor asFloat16(const Ort::Value& value)
{
    const auto floats = floatsOf(value);
    std::vector<std::uint16_t> halves(floats.size());
    for (std::size_t i = 0; i < floats.size(); ++i) halves[i] = floatToHalf(floats[i]);
    return tensorOf(halves, shapeOf(value), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16);
}

Tensor halvesOf(const std::vector<float>& floats, std::vector<std::int64_t> shape)
{
    std::vector<std::uint16_t> halves(floats.size());
    for (std::size_t i = 0; i < floats.size(); ++i) halves[i] = floatToHalf(floats[i]);
    return tensorOf(halves, std::move(shape), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16);
}

// One stage for the bare loop: its session and its inputs by name, made ready before timing.
struct BareStage {
    Ort::Session session{nullptr};
    std::vector<std::string> inputNames;
    std::vector<Tensor> inputs;
    std::vector<std::string> outputNames;

    std::vector<Ort::Value> run()
    {
        std::vector<Ort::Value> values;
        for (auto& tensor : inputs) values.push_back(tensor.value());
        std::vector<const char*> in;
        for (const auto& name : inputNames) in.push_back(name.c_str());
        std::vector<const char*> out;
        for (const auto& name : outputNames) out.push_back(name.c_str());
        return session.Run(Ort::RunOptions{nullptr}, in.data(), values.data(), values.size(), out.data(), out.size());
    }
};

Ort::Session sessionFor(Ort::Env& environment, const fs::path& folder)
{
    // The model layer's own session settings, with its thread limit of one.
    Ort::SessionOptions options = vocalbrook::onnxSessionOptions(1);
    return Ort::Session(environment, (folder / "model.onnx").c_str(), options);
}

// The stage inputs the synthesizer hands over, computed once through the stages themselves.
std::vector<BareStage> bareStages(Ort::Env& environment, const fs::path& graphs, const std::vector<std::int32_t>& ids,
                                  const std::vector<float>& styleS, const std::vector<float>& styleTimbre, float speed)
{
    std::vector<BareStage> stages(7);
    for (std::size_t i = 0; i < 7; ++i) stages[i].session = sessionFor(environment, graphs / bundleName(allDozuraZedStages[i]));
    const auto length = static_cast<std::int64_t>(ids.size());
    const std::vector<std::int64_t> ids64(ids.begin(), ids.end());
    const std::vector<std::int64_t> ones(ids.size(), 1);

    auto& albert = stages[0];
    albert.inputNames = {"input_ids", "attention_mask"};
    albert.inputs = {tensorOf(ids64, {1, length}, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64),
                     tensorOf(ones, {1, length}, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64)};
    albert.outputNames = {"bert_dur"};
    auto out = albert.run();

    auto& post = stages[1];
    post.inputNames = {"bert_dur", "input_ids", "style_s", "speed", "attention_mask"};
    post.inputs = {asFloat16(out[0]), albert.inputs[0], halvesOf(styleS, {1, 128}), halvesOf({speed}, {1}),
                   albert.inputs[1]};
    post.outputNames = {"duration", "d", "t_en"};
    out = post.run();
    const auto frames = DozuraZedSynthesizer::predictedDurations(floatsOf(out[0]));
    if (!frames) fail("the duration graph gave non-finite durations");
    const std::vector<std::int64_t> frames64(frames->begin(), frames->end());

    auto& alignment = stages[2];
    alignment.inputNames = {"pred_dur", "d", "t_en"};
    alignment.inputs = {tensorOf(frames64, {1, static_cast<std::int64_t>(frames64.size())},
                                 ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64),
                        asFloat16(out[1]), asFloat16(out[2])};
    alignment.outputNames = {"en", "asr"};
    out = alignment.run();
    Tensor asr = asFloat16(out[1]);

    auto& prosody = stages[3];
    prosody.inputNames = {"en", "style_s"};
    prosody.inputs = {asFloat16(out[0]), post.inputs[2]};
    prosody.outputNames = {"F0", "N"};
    out = prosody.run();
    Tensor f0For16 = asFloat16(out[0]);
    Tensor energy16 = asFloat16(out[1]);

    auto& noise = stages[4];
    noise.inputNames = {"F0_curve", "style_timbre"};
    noise.inputs = {asFloat32(out[0]), tensorOf(styleTimbre, {1, 128}, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)};
    noise.outputNames = {"x_source_0", "x_source_1"};
    out = noise.run();

    auto& vocoder = stages[5];
    vocoder.inputNames = {"asr", "F0_curve", "N_pred", "x_source_0", "x_source_1", "style_timbre"};
    vocoder.inputs = {asr, f0For16, energy16, asFloat16(out[0]), asFloat16(out[1]), halvesOf(styleTimbre, {1, 128})};
    vocoder.outputNames = {"x_pre"};
    out = vocoder.run();

    auto& tail = stages[6];
    tail.inputNames = {"x_pre"};
    tail.inputs = {asFloat32(out[0])};
    tail.outputNames = {"audio"};
    return stages;
}

// ---- English front end ----

constexpr std::size_t kLexiconWords = 200'000;
constexpr std::size_t kCaseSensitiveWords = 2'000;
constexpr std::size_t kSentences = 2'000;

// A small deterministic generator, so every run writes the same lexicon and text.
struct Lcg {
    std::uint64_t state = 0x2545F4914F6CDD1DULL;
    std::uint32_t next()
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(state >> 33);
    }
    std::size_t below(std::size_t bound) { return next() % bound; }
};

// This process's resident set in bytes, after handing freed heap pages back, so a figure holds
// what is kept and not what a load used for a while.
std::size_t residentBytes()
{
    malloc_trim(0);
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    std::size_t resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// The resident set's high-water mark in bytes; resetPeak() starts it again from the current set.
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

std::size_t peakBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return static_cast<std::size_t>(std::stoull(line.substr(6))) * 1024;
    }
    return 0;
}

const std::vector<std::string>& phonemeTokens()
{
    // One token per letter a–z, from the Kokoro phoneme alphabet.
    static const std::vector<std::string> tokens = {"æ", "b", "k", "d", "ɛ", "f", "ɡ", "h", "ɪ", "ʤ", "k", "l", "m",
                                                    "n", "ɑ", "p", "k", "ɹ", "s", "t", "ʌ", "v", "w", "z", "j", "z"};
    return tokens;
}

// The vocabulary symbols the cache keeps: the letter tokens, stress marks and punctuation. "ʔ",
// written into some entries, is not among them and is filtered out.
std::unordered_set<std::string> allowedTokens()
{
    std::unordered_set<std::string> allowed(phonemeTokens().begin(), phonemeTokens().end());
    for (const char* symbol : {"ˈ", "ˌ", " ", ",", ".", "!", "?", ";", ":", "—", "…", "\"", "(", ")", "“", "”"}) {
        allowed.insert(symbol);
    }
    return allowed;
}

std::unordered_set<std::string> allowedPunctuation()
{
    return {",", ".", "!", "?", ";", ":", "—", "…", "\"", "(", ")", "“", "”"};
}

nlohmann::json pronunciation(const std::string& word, Lcg& random)
{
    nlohmann::json tokens = nlohmann::json::array();
    for (std::size_t i = 0; i < word.size(); ++i) {
        const char letter = static_cast<char>(word[i] | 0x20);
        if (letter < 'a' || letter > 'z') continue;
        if (i == 1) tokens.push_back("ˈ");
        tokens.push_back(phonemeTokens()[static_cast<std::size_t>(letter - 'a')]);
    }
    if (random.below(100) == 0) tokens.push_back("ʔ");
    return tokens;
}

std::string syllableWord(Lcg& random)
{
    static const char* onsets[] = {"b", "c", "d", "f", "g", "h", "j", "k", "l", "m", "n", "p", "r", "s", "t", "v", "w",
                                   "z", "br", "ch", "cl", "dr", "fl", "gr", "pl", "pr", "sh", "st", "str", "th", "tr"};
    static const char* nuclei[] = {"a", "e", "i", "o", "u", "ai", "ea", "ee", "oo", "ou", "y"};
    static const char* codas[] = {"", "", "", "n", "r", "s", "t", "l", "nd", "ck", "st", "ng", "m"};
    std::string word;
    const std::size_t syllables = 1 + random.below(4);
    for (std::size_t i = 0; i < syllables; ++i) {
        word += onsets[random.below(std::size(onsets))];
        word += nuclei[random.below(std::size(nuclei))];
        word += codas[random.below(std::size(codas))];
    }
    return word;
}

// Sentences of lexicon words with capitals, names, punctuation and numbers the normaliser
// writes out as words the lexicon holds.
struct EnglishFixture {
    std::vector<std::string> sentences;
    std::size_t wordCount = 0;  // words of the text as written, numbers counted as one
};

EnglishFixture writeLexicon(const fs::path& file)
{
    Lcg random;
    std::vector<std::string> lower;
    std::unordered_set<std::string> seen;
    const auto add = [&](std::string word) {
        if (seen.insert(word).second) lower.push_back(std::move(word));
    };
    // Words the normaliser writes numbers as, then generated words up to the lexicon's size.
    for (const char* word : {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten",
                             "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen",
                             "eighteen", "nineteen", "twenty", "thirty", "forty", "fifty", "sixty", "seventy",
                             "eighty", "ninety", "hundred", "thousand", "million", "point", "oh", "o", "first",
                             "second", "third", "fourth", "fifth", "tenth", "thirteenth", "twentieth", "thirtieth", "nineties",
                             "eighties", "hundreds", "and", "p", "m", "a", "pm", "am", "the", "in", "at"}) {
        add(word);
    }
    while (lower.size() < kLexiconWords) add(syllableWord(random));

    nlohmann::json lowerTable = nlohmann::json::object();
    for (const auto& word : lower) lowerTable[word] = pronunciation(word, random);
    nlohmann::json caseSensitive = nlohmann::json::object();
    std::vector<std::string> names;
    for (std::size_t i = 0; i < kCaseSensitiveWords; ++i) {
        std::string name = lower[lower.size() - 1 - i];
        name[0] = static_cast<char>(name[0] - 'a' + 'A');
        caseSensitive[name] = pronunciation(name, random);
        names.push_back(std::move(name));
    }
    std::ofstream(file, std::ios::binary) << nlohmann::json{{"lower", lowerTable}, {"caseSensitive", caseSensitive}}.dump();

    static const char* numbers[] = {"in the 1990s", "at 10:30 pm", "the 21st", "3.5", "in 2023", "007", "113th", "42"};
    EnglishFixture fixture;
    for (std::size_t s = 0; s < kSentences; ++s) {
        std::string sentence;
        const std::size_t length = 8 + random.below(9);
        for (std::size_t w = 0; w < length; ++w) {
            std::string word;
            const auto pick = random.below(100);
            if (pick < 4) word = names[random.below(names.size())];
            else if (pick < 7) word = numbers[random.below(std::size(numbers))];
            else word = lower[random.below(lower.size())];
            if (w == 0 && word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 'a' + 'A');
            if (!sentence.empty()) sentence += w % 5 == 4 ? ", " : " ";
            sentence += word;
            ++fixture.wordCount;
        }
        sentence += s % 7 == 3 ? "?" : ".";
        fixture.sentences.push_back(std::move(sentence));
    }
    return fixture;
}

// The floor a lexicon front end cannot beat: split at non-letters, lower-case, one table lookup.
std::size_t bareLookup(const std::vector<std::string>& sentences, const LexiconAssetCache::Table& table, std::string& out)
{
    std::size_t found = 0;
    std::string word;
    for (const auto& sentence : sentences) {
        out.clear();
        for (std::size_t i = 0; i <= sentence.size(); ++i) {
            const char c = i < sentence.size() ? sentence[i] : ' ';
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
                word += static_cast<char>(c | 0x20);
                continue;
            }
            if (word.empty()) continue;
            if (const auto entry = table.find(word); entry != table.end()) {
                ++found;
                for (const auto& token : entry->second) out += token;
                out += ' ';
            }
            word.clear();
        }
    }
    return found;
}

void englishHalf(int rounds)
{
    const fs::path folder = fs::temp_directory_path() / ("bench_tts-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const fs::path file = folder / LexiconAssetCache::fileName;
    const EnglishFixture fixture = writeLexicon(file);
    const auto fileBytes = static_cast<std::size_t>(fs::file_size(file));
    const auto allowed = allowedTokens();

    // Loads: a fresh cache each turn beside a bare parse of the file; the first one is kept for
    // the memory figure and the front end.
    std::vector<double> loads;
    std::vector<double> parses;
    std::size_t cacheBytes = 0;
    std::size_t loadPeakBytes = 0;
    std::size_t phonemizerBytes = 0;
    std::size_t entries = 0;
    std::unique_ptr<DozuraZedEnglishPhonemizer> phonemizer;
    LexiconAssetCache::Table bareTable;
    const int loadTurns = std::max(1, std::min(rounds, 5));
    for (int turn = 0; turn < loadTurns; ++turn) {
        const std::size_t before = residentBytes();
        if (turn == 0) resetPeak();
        auto cache = std::make_unique<LexiconAssetCache>();
        const auto start = Clock::now();
        if (auto loaded = cache->ensureLoaded(folder, allowed); !loaded) fail(loaded.error().userMessage());
        loads.push_back(secondsSince(start));
        if (turn == 0) {
            loadPeakBytes = peakBytes() - std::min(peakBytes(), before);
            cacheBytes = residentBytes() - std::min(residentBytes(), before);
            auto tables = cache->lexicons();
            entries = tables.word.size();
            phonemizer = std::make_unique<DozuraZedEnglishPhonemizer>(std::move(tables.word), std::move(tables.caseSensitive),
                                                                      std::unordered_map<std::string, std::string>{},
                                                                      allowedPunctuation());
            phonemizerBytes = residentBytes() - std::min(residentBytes(), before + cacheBytes);
            bareTable = cache->lexicons().word;
        }
        cache.reset();

        // Freed pages go back first, as before the load: on this machine faulting fresh pages in
        // weighs as much as the parse itself.
        malloc_trim(0);
        const auto parseStart = Clock::now();
        std::ifstream stream(file, std::ios::binary);
        const auto document = nlohmann::json::parse(stream);
        parses.push_back(secondsSince(parseStart));
        if (!document.is_object()) fail("the lexicon file is not an object");
    }

    // Words per second: every sentence through the normaliser and the phonemizer, beside the
    // bare lookup of the same sentences, in alternating turns.
    std::size_t fallbackCalls = 0;
    const DozuraZedEnglishPhonemizer::Fallback fallback = [&](const std::string&) {
        ++fallbackCalls;
        return std::expected<std::optional<DozuraZedEnglishPhonemizer::Pieces>, DozuraZedError>(std::nullopt);
    };
    std::size_t phonemeBytes = 0;
    const auto frontEnd = [&] {
        phonemeBytes = 0;
        for (const auto& sentence : fixture.sentences) {
            auto phonemes = phonemizer->phonemize(EnglishTextNormalizer::normalize(sentence), fallback);
            if (!phonemes) fail(phonemes.error().userMessage());
            phonemeBytes += phonemes->size();
        }
    };
    std::string scratch;
    (void)frontEnd();
    (void)bareLookup(fixture.sentences, bareTable, scratch);
    const std::size_t warmFallbacks = fallbackCalls;
    std::vector<double> frontTimes;
    std::vector<double> bareTimes;
    std::vector<double> ratios;
    for (int turn = 0; turn < rounds; ++turn) {
        double cpu = threadSeconds();
        frontEnd();
        frontTimes.push_back(threadSeconds() - cpu);
        cpu = threadSeconds();
        (void)bareLookup(fixture.sentences, bareTable, scratch);
        bareTimes.push_back(threadSeconds() - cpu);
        ratios.push_back(frontTimes.back() / bareTimes.back());
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);

    const auto median = [](std::vector<double> values) {
        std::ranges::sort(values);
        return values[values.size() / 2];
    };
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) < 0) load[0] = -1;
    const double words = static_cast<double>(fixture.wordCount);
    std::printf("English front end, lexicon of %zu words (%zu kept, %zu case-sensitive), %zu sentences of %zu words; "
                "one thread\n",
                kLexiconWords, entries, kCaseSensitiveWords, fixture.sentences.size(), fixture.wordCount);
    for (std::size_t i = 0; i < loads.size(); ++i) {
        std::printf("  load %zu: lexicon cache %.1f ms, bare parse of the file %.1f ms, ratio %.3f\n", i + 1,
                    loads[i] * 1000, parses[i] * 1000, loads[i] / parses[i]);
    }
    const auto mebibytes = [](std::size_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); };
    std::printf("  resident memory added: lexicon cache %.1f MiB kept (%.1f MiB at the peak of its load), "
                "phonemizer's copy %.1f MiB; file %.1f MiB\n",
                mebibytes(cacheBytes), mebibytes(loadPeakBytes), mebibytes(phonemizerBytes), mebibytes(fileBytes));
    for (std::size_t i = 0; i < frontTimes.size(); ++i) {
        std::printf("  turn %zu: front end %.1f ms (%.0f words/s), bare lookup %.1f ms (%.0f words/s), ratio %.2f\n", i + 1,
                    frontTimes[i] * 1000, words / frontTimes[i], bareTimes[i] * 1000, words / bareTimes[i], ratios[i]);
    }
    std::printf("  median: load %.1f ms (ratio to bare parse %.3f), front end %.0f words/s, bare lookup %.0f words/s, "
                "ratio %.2f; %zu phoneme bytes a pass, %zu fallback calls a pass\n",
                median(loads) * 1000, median(loads) / median(parses), words / median(frontTimes), words / median(bareTimes),
                median(ratios), phonemeBytes, warmFallbacks);
    const benchlines::Printer bench("tts");
    bench.ratio("lexicon_load", median(loads) / median(parses), "bare parse of the file");
    bench.figure("front_end", words / median(frontTimes), "words/s");
    bench.ratio("front_end", median(ratios), "bare lower-case lookup");
    bench.figure("lexicon_cache_resident", mebibytes(cacheBytes), "MiB");
    std::printf("  load average %.2f\n", load[0]);
}

}  // namespace

int main(int argc, char** argv)
{
    benchlines::requirePath("tts", VOCALBROOK_KOKORO_BENCH_GRAPHS, "stage graph folder");
    fs::path graphs = VOCALBROOK_KOKORO_BENCH_GRAPHS;
    int rounds = 9;
    std::string half = "both";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--graphs") graphs = argv[i + 1];
        else if (std::string(argv[i]) == "--turns") rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (std::string(argv[i]) == "--half") half = argv[i + 1];
    }
    if (half != "both" && half != "synthesizer" && half != "english") fail("--half takes synthesizer, english or both");
    if (half == "english") {
        englishHalf(rounds);
        return 0;
    }
    MLModel::setIntraOpThreadLimit(1);
    MLModel::retainFreedRunMemory();  // as the application does

    // 510 phonemes between the boundary ids; the bench graphs give ids 16 four frames and ids 12
    // three, so the durations come to exactly 2,000 frames.
    std::vector<std::int32_t> ids = {0};
    for (int i = 0; i < 510; ++i) ids.push_back(i % 12 == 5 && i < 500 ? 12 : 16);
    ids.push_back(0);
    const std::vector<float> styleS(128, 0.01F);
    const std::vector<float> styleTimbre(128, -0.02F);
    const float speed = 1.0F;

    DozuraZedModelMap models;
    for (const auto stage : allDozuraZedStages) {
        auto model = MLModel::load(graphs / bundleName(stage), {MLComputeUnits::cpuOnly});
        if (!model) fail(model.error().userMessage());
        models.stages[stage] = *model;
    }
    Ort::Env environment(ORT_LOGGING_LEVEL_ERROR, "bench_tts");
    auto bare = bareStages(environment, graphs, ids, styleS, styleTimbre, speed);

    auto synthesize = [&] {
        auto result = DozuraZedSynthesizer::synthesize(ids, styleS, styleTimbre, speed, models);
        if (!result) fail(userMessage(result.error()));
        return std::move(*result);
    };
    auto bareLoop = [&] {
        std::size_t samples = 0;
        for (auto& stage : bare) samples = stage.run().front().GetTensorTypeAndShapeInfo().GetElementCount();
        return samples;
    };

    (void)synthesize();
    (void)bareLoop();

    // Turns of one synthesis and one bare loop each, so a busy machine weighs on both alike.
    struct Turn {
        double synth = 0;  // processor seconds
        double bare = 0;
        double synthWall = 0;
        double predictions = 0;  // wall seconds inside the model layer
    };
    std::vector<Turn> turns;
    DozuraZedSynthesisResult result;
    std::size_t bareSamples = 0;
    for (int turn = 0; turn < rounds; ++turn) {
        Turn t;
        const auto predictionsBefore = MLModel::totalPredictionTime();
        const auto start = Clock::now();
        double cpu = threadSeconds();
        result = synthesize();
        t.synth = threadSeconds() - cpu;
        t.synthWall = secondsSince(start);
        t.predictions = std::chrono::duration<double>(MLModel::totalPredictionTime() - predictionsBefore).count();
        cpu = threadSeconds();
        bareSamples = bareLoop();
        t.bare = threadSeconds() - cpu;
        turns.push_back(t);
    }

    const double audioSeconds = result.durationSeconds();
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) < 0) load[0] = -1;
    std::printf("Kokoro synthesizer, %lld ids (510 phonemes), %lld frames, %zu samples (%.2f s of audio); "
                "bare loop %zu samples; one intra-op thread\n",
                static_cast<long long>(result.encoderTokens), static_cast<long long>(result.acousticFrames),
                result.samples.size(), audioSeconds, bareSamples);
    std::vector<double> ratios;
    std::vector<double> outside;
    for (std::size_t i = 0; i < turns.size(); ++i) {
        const Turn& t = turns[i];
        ratios.push_back(t.synth / t.bare);
        outside.push_back(100.0 * (t.synthWall - t.predictions) / t.synthWall);
        std::printf("  turn %zu: synthesizer %.1f ms (RTF %.5f), bare loop %.1f ms (RTF %.5f), ratio %.3f, "
                    "outside predictions %.1f %% of its wall time\n",
                    i + 1, t.synth * 1000, t.synth / audioSeconds, t.bare * 1000, t.bare / audioSeconds, ratios.back(),
                    outside.back());
    }
    const auto median = [](std::vector<double> values) {
        std::ranges::sort(values);
        return values[values.size() / 2];
    };
    std::vector<double> synthTimes;
    std::vector<double> bareTimes;
    for (const Turn& t : turns) {
        synthTimes.push_back(t.synth);
        bareTimes.push_back(t.bare);
    }
    std::printf("  median: synthesizer RTF %.5f, bare loop RTF %.5f, ratio %.3f (target <= 1.10), "
                "outside predictions %.1f %%\n",
                median(synthTimes) / audioSeconds, median(bareTimes) / audioSeconds, median(ratios), median(outside));
    const benchlines::Printer bench("tts");
    bench.figure("synthesizer_real_time_factor", median(synthTimes) / audioSeconds, "x_real_time");
    bench.ratio("synthesizer", median(ratios), "bare Run loop", benchlines::atMost(1.10));
    bench.figure("synthesizer_outside_predictions", median(outside), "%");
    std::printf("  last stage times (ms): albert %.1f, postAlbert %.1f, alignment %.1f, prosody %.1f, noise %.1f, "
                "vocoder %.1f, tail %.1f\n",
                result.timings.albert, result.timings.postAlbert, result.timings.alignment, result.timings.prosody,
                result.timings.noise, result.timings.vocoder, result.timings.tail);
    std::printf("  load average %.2f\n", load[0]);
    if (half == "both") englishHalf(rounds);
    return 0;
}
