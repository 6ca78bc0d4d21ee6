// The Cohere recogniser on tiny model sets (made at build time) against its numpy twin; its
// decoding loop on scripted decoders; its front end against numpy; windows, seams, text and
// loading.

#include "TestFixtures.h"

#include "Vocalbrook/ASR/Cohere/CoherePipeline.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iostream>
#include <numbers>

using namespace vocalbrook;
namespace fs = std::filesystem;
using vocalbrook::testing::TemporaryFolder;
using Language = CohereAsrConfig::Language;
using Ids = std::vector<std::int32_t>;
using Variant = CoherePipeline::DecoderVariant;

namespace {

const fs::path kCohereGraphs = fs::path(VOCALBROOK_EXTRA_ASR_GRAPHS);
const fs::path kCohere = kCohereGraphs / "cohere";
const fs::path kCohereHalf = kCohereGraphs / "cohere-fp16";
const fs::path kScripted = kCohereGraphs / "cohere-scripted";

CohereMelSpectrogram::Config cohereMelConfig(int winLength = 400, float magPower = 2.0f)
{
    return {16000, winLength, 160, 128, 0.0f, 8000.0f, 0.97f, magPower, 5.9604645e-08f, 1e-5f};
}

std::unique_ptr<CoherePipeline> makeCoherePipeline()
{
    auto mel = CohereMelSpectrogram::create(cohereMelConfig());
    EXPECT_TRUE(mel);
    auto pipeline = CoherePipeline::create(*mel);
    EXPECT_TRUE(pipeline);
    return std::move(*pipeline);
}

std::vector<float> cohereSpeech(std::size_t samples)
{
    std::vector<float> audio(samples);
    double phase = 0.0;
    for (std::size_t i = 0; i < samples; ++i) {
        const double t = static_cast<double>(i);
        phase += 2.0 * std::numbers::pi * (250.0 + 2200.0 * (0.5 + 0.5 * std::sin(t / 16000.0 * 0.9))) / 16000.0;
        audio[i] = static_cast<float>(0.3 * std::sin(phase) * (0.55 + 0.45 * std::sin(t / 2100.0)));
    }
    return audio;
}

// With a little broadband noise, so that every band carries energy above float32 round-off.
std::vector<float> cohereNoisySpeech(std::size_t samples)
{
    auto audio = cohereSpeech(samples);
    std::uint32_t state = 61122;
    for (float& sample : audio) {
        state = state * 1664525u + 1013904223u;
        sample += 0.02f * (static_cast<float>(state >> 8) / 16777216.0f - 0.5f);
    }
    return audio;
}

CoherePipeline::LoadedModels loadCohere(const fs::path& folder, Variant variant = Variant::v2)
{
    auto models = CoherePipeline::loadModels(folder, folder, folder, variant, MLComputeUnits::cpuOnly);
    EXPECT_TRUE(models) << (models ? "" : describe(models.error()));
    return models ? std::move(*models) : CoherePipeline::LoadedModels{};
}

struct CohereTwinRun {
    std::size_t samples = 64000;
    Language language = Language::english;
    int maxNewTokens = 20;
    float penalty = 1.0f;
    int ngram = 0;
    bool half = false;
    bool longForm = false;
};

struct CohereTwinResult {
    std::vector<Ids> windows;
    Ids ids;
    std::string text;
};

CohereTwinResult cohereTwin(const CohereTwinRun& run, const std::vector<float>& audio, std::string_view change = "none")
{
    const TemporaryFolder scratch;
    vocalbrook::testing::writeFloats(scratch / "audio.f32", audio);
    const auto result = vocalbrook::testing::runCommand(
        {vocalbrook::testing::python3, VOCALBROOK_EXTRA_ASR_REFERENCE, "cohere", (run.half ? kCohereHalf : kCohere).string(),
         (scratch / "audio.f32").string(), std::to_string(CohereAsrConfig::tokenId(run.language)),
         std::to_string(run.maxNewTokens), std::to_string(run.penalty), std::to_string(run.ngram), "v2",
         run.half ? "1" : "0", std::string(change), run.longForm ? "1" : "0"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    const auto document = nlohmann::json::parse(result.output, nullptr, false);
    if (document.is_discarded()) return {};
    return {document.at("windows").get<std::vector<Ids>>(), document.at("ids").get<Ids>(),
            document.at("text").get<std::string>()};
}

MLMultiArray::Pointer cohereZeros(std::vector<std::int64_t> shape, MLMultiArrayDataType type = MLMultiArrayDataType::float32)
{
    return *MLMultiArray::make(std::move(shape), type);
}

std::vector<float> cohereValues(const MLMultiArray& array)
{
    return CoherePipeline::copyLogitsFloat32(array);
}

}  // namespace

TEST(Cohere, TranscribesLikeItsNumpyTwin)
{
    auto pipeline = makeCoherePipeline();
    const auto v2 = loadCohere(kCohere, Variant::v2);
    const auto v1 = loadCohere(kCohere, Variant::v1);
    const auto half = loadCohere(kCohereHalf, Variant::v2);
    const struct {
        const char* label;
        CohereTwinRun run;
        const CoherePipeline::LoadedModels* models;
        std::size_t tokens;  // 0: as many as the twin gives
    } cases[] = {
        {"four seconds, v2", {}, &v2, 21},
        {"the same on the v1 build", {}, &v1, 21},
        {"float16 caches from a decoder that declares no type", {.half = true}, &half, 21},
        {"penalty 2.0, no repeated trigram, Korean", {.language = Language::korean, .penalty = 2.0f, .ngram = 3}, &v2, 21},
        {"no new tokens: the last prompt step's choice", {.maxNewTokens = 0}, &v2, 1},
        {"96 new tokens give 97", {.maxNewTokens = 96}, &v2, 97},
        {"200 stop at the 108 positions: 99", {.maxNewTokens = 200}, &v2, 99},
        {"60 s in one window: only the first 35 s, normalised over all 60", {.samples = 960'000}, &v2, 21},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.label);
        const auto audio = cohereSpeech(entry.run.samples);
        const auto expected = cohereTwin(entry.run, audio);
        const auto result = pipeline->transcribe(audio, *entry.models, entry.run.language, entry.run.maxNewTokens,
                                                 entry.run.penalty, entry.run.ngram);
        ASSERT_TRUE(result) << describe(result.error());
        EXPECT_EQ(result->tokenIds, expected.ids);
        EXPECT_EQ(result->tokenIds.size(), entry.tokens);
        EXPECT_EQ(result->text, expected.text);
        EXPECT_GT(result->encoderSeconds, 0.0);
        EXPECT_GT(result->decoderSeconds, 0.0);
        EXPECT_GE(result->totalSeconds, result->encoderSeconds + result->decoderSeconds);
    }

    // The tiny decoder is sensitive to what a faulty loop would get wrong: the same audio decoded
    // with caches emptied at every step, or without either mask, gives other tokens.
    const auto audio = cohereSpeech(64000);
    const auto result = pipeline->transcribe(audio, v2, Language::english, 20, 1.0f, 0);
    ASSERT_TRUE(result);
    for (const char* change : {"reset", "noself", "nocross"}) EXPECT_NE(cohereTwin({}, audio, change).ids, result->tokenIds) << change;
}

TEST(Cohere, LongAudioInWindowsLikeItsNumpyTwin)
{
    auto pipeline = makeCoherePipeline();
    const auto models = loadCohere(kCohere);
    const struct {
        std::size_t samples;
        std::vector<CoherePipeline::Window> windows;
    } cases[] = {
        {560'000, {{0, 560'000}}},
        {560'001, {{0, 560'000}, {480'000, 560'001}}},
        {1'040'000, {{0, 560'000}, {480'000, 1'040'000}}},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.samples);
        EXPECT_EQ(CoherePipeline::windows(entry.samples), entry.windows);
        const auto audio = cohereSpeech(entry.samples);
        const CohereTwinRun run{.samples = entry.samples, .maxNewTokens = 30, .longForm = true};
        const auto expected = cohereTwin(run, audio);
        ASSERT_EQ(expected.windows.size(), entry.windows.size());
        const auto result = pipeline->transcribeLong(audio, models, Language::english, 30, 1.0f, 0);
        ASSERT_TRUE(result) << describe(result.error());
        EXPECT_EQ(result->tokenIds, expected.ids);
        EXPECT_EQ(result->text, expected.text);
    }
    EXPECT_EQ(CoherePipeline::windows(600'000), (std::vector<CoherePipeline::Window>{{0, 560'000}, {480'000, 600'000}}));
    EXPECT_EQ(CoherePipeline::windows(0), (std::vector<CoherePipeline::Window>{{0, 0}}));
    EXPECT_EQ(CoherePipeline::windows(1'040'001),
              (std::vector<CoherePipeline::Window>{{0, 560'000}, {480'000, 1'040'000}, {960'000, 1'040'001}}));

    std::stop_source stop;
    stop.request_stop();
    const auto cancelled = pipeline->transcribeLong(cohereSpeech(600'000), models, Language::english, 5, 1.0f, 0, stop.get_token());
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(std::get<CohereAsrError>(cancelled.error()).kind, CohereAsrError::Kind::cancelled);
}

TEST(Cohere, RefusedInputs)
{
    auto pipeline = makeCoherePipeline();
    const auto models = loadCohere(kCohere);
    const struct {
        const char* label;
        std::size_t samples;
        int maxNewTokens;
        std::string message;
    } cases[] = {
        {"empty", 0, 5, "Invalid input: Audio too short to extract mel features"},
        {"less than one hop", 159, 5, "Invalid input: Audio too short to extract mel features"},
        {"a negative budget", 16000, -1, "Invalid input: maxNewTokens must not be negative, not -1"},
    };
    for (const auto& entry : cases) {
        const auto audio = cohereSpeech(entry.samples);
        for (const bool longForm : {false, true}) {
            const auto result = longForm ? pipeline->transcribeLong(audio, models, Language::english, entry.maxNewTokens, 1.0f, 0)
                                         : pipeline->transcribe(audio, models, Language::english, entry.maxNewTokens, 1.0f, 0);
            ASSERT_FALSE(result) << entry.label;
            EXPECT_EQ(describe(result.error()), entry.message) << entry.label;
        }
    }
    EXPECT_TRUE(pipeline->transcribe(cohereSpeech(160), models, Language::english, 0, 1.0f, 0));

    // An encoder without "hidden_states".
    auto noHidden = models;
    noHidden.encoder = *MLModel::load(kScripted / "no-hidden" / "cohere_encoder.mlmodelc");
    const auto missing = pipeline->transcribe(cohereSpeech(16000), noHidden, Language::english, 5, 1.0f, 0);
    ASSERT_FALSE(missing);
    EXPECT_EQ(describe(missing.error()), "Encoding failed: Encoder output missing 'hidden_states'");

    // The encoder reads 128 bands; an extractor with fewer is refused, as are unusable settings.
    auto narrow = cohereMelConfig();
    narrow.nMels = 64;
    const auto narrowPipeline = CoherePipeline::create(*CohereMelSpectrogram::create(narrow));
    ASSERT_FALSE(narrowPipeline);
    EXPECT_EQ(narrowPipeline.error().kind, CohereAsrError::Kind::invalidInput);
    auto noHop = cohereMelConfig();
    noHop.hopLength = 0;
    EXPECT_EQ(CohereMelSpectrogram::create(noHop).error().userMessage(),
              "Invalid input: Mel hop length must be at least 1 sample, not 0");
    EXPECT_EQ(CohereMelSpectrogram::create(cohereMelConfig(1)).error().userMessage(),
              "Invalid input: Mel window length must be at least 2 samples, not 1");
}

TEST(Cohere, DecodingLoopOnScriptedDecoders)
{
    const auto decoder = [](std::string_view name) {
        auto model = MLModel::load(kScripted / name / "cohere_decoder_cache_external_v2.mlmodelc");
        EXPECT_TRUE(model);
        return *model;
    };
    const auto hidden = cohereZeros({1, 438, 32});
    const auto run = [&](std::string_view name, int maxNewTokens, float penalty = 1.0f, std::stop_token stop = {}) {
        return CoherePipeline::decodeCacheExternal(hidden, 438, Language::english, maxNewTokens, penalty, 0, *decoder(name),
                                                   true, stop);
    };
    Ids alternating;
    for (int step = 9; step < 40; ++step) alternating.push_back(30 + (step - 9) % 2);
    const struct {
        const char* label;
        std::string_view decoder;
        int maxNewTokens;
        float penalty;
        Ids tokens;
    } cases[] = {
        // End tokens chosen at steps 2 and 8 (while the prompt is fed) are ignored; the one at step 40 ends.
        {"ends at the end token", "ends", 96, 1.0f, alternating},
        {"no new tokens: the last prompt step's choice", "ends", 0, 1.0f, {30}},
        {"the budget binds first", "ends", 3, 1.0f, {30, 31, 30, 31}},
        // 30 fed at step 10 halves its 5.0 at step 11 below 33's 4.0.
        {"a fed token is penalised", "ends", 2, 2.0f, {30, 31, 33}},
        {"an end token first gives nothing", "empty", 50, 1.0f, {}},
    };
    for (const auto& entry : cases) {
        const auto tokens = run(entry.decoder, entry.maxNewTokens, entry.penalty);
        ASSERT_TRUE(tokens) << entry.label << ": " << describe(tokens.error());
        EXPECT_EQ(*tokens, entry.tokens) << entry.label;
    }

    const struct {
        std::string_view decoder;
        std::string message;
    } failures[] = {
        {"no-logits", "Decoding failed: Decoder output missing 'logits'"},
        {"no-cache", "Decoding failed: Missing updated cache for layer 3"},
    };
    for (const auto& entry : failures) {
        const auto tokens = run(entry.decoder, 5);
        ASSERT_FALSE(tokens) << entry.decoder;
        EXPECT_EQ(describe(tokens.error()), entry.message);
    }
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(std::get<CohereAsrError>(run("ends", 5, 1.0f, stop.get_token()).error()).kind, CohereAsrError::Kind::cancelled);
    EXPECT_EQ(describe(run("ends", -11).error()), "Invalid input: maxNewTokens must not be negative, not -11");
}

TEST(Cohere, MasksAndCacheType)
{
    using Type = MLMultiArrayDataType;
    const auto blocked = [](const std::vector<float>& mask) {
        Ids positions;
        for (std::size_t i = 0; i < mask.size(); ++i) {
            if (mask[i] == -10000.0f) positions.push_back(static_cast<std::int32_t>(i));
            else EXPECT_EQ(mask[i], 0.0f) << i;
        }
        return positions;
    };
    const auto range = [](int from, int to) {
        Ids positions;
        for (int i = from; i < to; ++i) positions.push_back(i);
        return positions;
    };
    for (const Type type : {Type::float16, Type::float32, Type::float64}) {
        SCOPED_TRACE(toString(type));
        const auto cross = *CoherePipeline::buildCrossAttentionMask(438, 10, type);
        EXPECT_EQ(cross->shape(), (std::vector<std::int64_t>{1, 1, 1, 438}));
        EXPECT_EQ(cross->dataType(), type);
        EXPECT_EQ(blocked(cohereValues(*cross)), range(10, 438));
        EXPECT_EQ(blocked(cohereValues(**CoherePipeline::buildCrossAttentionMask(438, 438, type))), Ids{});
        EXPECT_EQ(blocked(cohereValues(**CoherePipeline::buildCrossAttentionMask(438, 900, type))), Ids{});
        EXPECT_EQ(blocked(cohereValues(**CoherePipeline::buildCrossAttentionMask(5, -3, type))), range(0, 5));

        const auto first = *CoherePipeline::buildSelfAttentionMask(0, true, type);
        EXPECT_EQ(first->shape(), (std::vector<std::int64_t>{1, 1, 1, 108}));
        EXPECT_EQ(blocked(cohereValues(*first)), range(1, 108));
        EXPECT_EQ(blocked(cohereValues(**CoherePipeline::buildSelfAttentionMask(107, true, type))), Ids{});
        const auto dynamic = *CoherePipeline::buildSelfAttentionMask(0, false, type);
        EXPECT_EQ(dynamic->shape(), (std::vector<std::int64_t>{1, 1, 1, 1}));
        EXPECT_EQ(cohereValues(*dynamic), std::vector<float>{0.0f});
        EXPECT_EQ((*CoherePipeline::buildSelfAttentionMask(41, false, type))->count(), 42);
    }

    auto filled = cohereZeros({2, 3}, Type::float16);
    filled->resetData(7.0);
    CoherePipeline::zeroFill(*filled);
    EXPECT_EQ(cohereValues(*filled), std::vector<float>(6, 0.0f));

    // A decoder whose "k_cache_0" declares no type gets float16 caches; a declared type is kept.
    EXPECT_EQ(CoherePipeline::cacheDataType(*loadCohere(kCohereHalf).decoder), Type::float16);
    EXPECT_EQ(CoherePipeline::cacheDataType(*loadCohere(kCohere).decoder), Type::float32);
}

TEST(Cohere, ScoreEdits)
{
    const struct {
        const char* label;
        Ids history;
        float penalty;
        int ngram;
        std::vector<float> scores;
        std::vector<float> edited;
    } cases[] = {
        {"penalty 1 changes nothing", {0, 1}, 1.0f, 0, {4, -1, 3}, {4, -1, 3}},
        {"penalty 2 halves a positive score and doubles a negative one", {0, 1, 1}, 2.0f, 0, {4, -1, 3}, {2, -2, 3}},
        {"ids outside the scores are skipped", {-1, 7, 2}, 2.0f, 0, {4, -1, 3}, {4, -1, 1.5}},
        {"no history", {}, 2.0f, 0, {4, -1, 3}, {4, -1, 3}},
        {"n-gram 0 bans nothing", {0, 1}, 1.0f, 0, {1, 1, 1}, {1, 1, 1}},
        {"n-gram 1 bans every fed token", {2, 0, 2}, 1.0f, 1, {1, 1, 1}, {-1e9f, 1, -1e9f}},
        {"n-gram 3: [5, 6] was followed by 7", {5, 6, 7, 5, 6}, 1.0f, 3, std::vector<float>(9, 1.0f),
         {1, 1, 1, 1, 1, 1, 1, -1e9f, 1}},
        {"n-gram 3 on a history shorter than two", {5}, 1.0f, 3, {1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}},
        {"n-gram 2 bans every follower of the last token", {1, 2, 1, 3, 1}, 1.0f, 2, {1, 1, 1, 1}, {1, 1, -1e9f, -1e9f}},
    };
    for (const auto& entry : cases) {
        auto scores = entry.scores;
        CoherePipeline::applyRepetitionPenalty(scores, entry.history, entry.penalty);
        CoherePipeline::applyNoRepeatNgram(scores, entry.history, entry.ngram);
        EXPECT_EQ(scores, entry.edited) << entry.label;
    }
}

TEST(Cohere, WindowsJoinAtTheirLongestCommonRun)
{
    const struct {
        const char* label;
        Ids prefix;
        Ids suffix;
        Ids joined;
    } cases[] = {
        {"a run of three is not enough", {1, 2, 3, 4, 5, 6}, {4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 4, 5, 6, 7, 8}},
        {"a run of four is cut after its end", {1, 2, 3, 4, 5, 6}, {3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"an empty merged list", {}, {5, 6}, {5, 6}},
        {"an empty window", {5, 6}, {}, {5, 6}},
        {"the first of equal runs wins", {20, 21, 22, 23, 9, 30, 31, 32, 33}, {30, 31, 32, 33, 7, 20, 21, 22, 23, 8},
         {20, 21, 22, 23, 9, 30, 31, 32, 33, 8}},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(CoherePipeline::mergeTokenStreams(entry.prefix, entry.suffix, 32, 4), entry.joined) << entry.label;
    Ids longPrefix = {7, 7, 7, 7, 7};
    longPrefix.insert(longPrefix.end(), 40, 1);
    EXPECT_EQ(CoherePipeline::mergeTokenStreams(longPrefix, {7, 7, 7, 7, 7, 9}, 32, 4).size(), longPrefix.size() + 6);

    const struct {
        int featureLength;
        int sequence;
        int valid;
    } frames[] = {{1, 438, 1}, {3500, 438, 438}, {3500, 400, 400}, {8, 438, 2}, {0, 438, 1}, {400, 438, 51}};
    for (const auto& entry : frames)
        EXPECT_EQ(CoherePipeline::encoderValidFrames(entry.featureLength, entry.sequence, 3500, 438), entry.valid)
            << entry.featureLength;
}

TEST(Cohere, TokensToText)
{
    const std::map<int, std::string> vocabulary = {
        {3, "<|endoftext|>"}, {4, "<|startoftranscript|>"}, {5, "\u2581Hello"}, {6, "<0xE2>"}, {7, "<0x82>"},
        {8, "<0xAC>"}, {9, "\u2581world"}, {10, "<|pnc|>"}, {11, "<0xZZ>"}, {12, ""}, {13, "\t"}, {14, "line\n"},
        {13764, "\u2581"}};
    const struct {
        Ids ids;
        std::string text;
    } cases[] = {
        {{}, ""},
        {{3, 4, 13764}, ""},
        {{5, 6, 7, 8, 9}, "Hello\u20ac world"},
        {{5, 6}, "Hello\ufffd"},
        {{5, 10, 9}, "Hello world"},
        {{5, 11, 99, 12}, "Hello<0xZZ>"},
        {{13, 5, 14, 13}, "Helloline\n"},
        {{5, 6, 9, 7}, "Hello\ufffd world\ufffd"},
    };
    for (const auto& entry : cases) EXPECT_EQ(CoherePipeline::convertTokensToText(entry.ids, vocabulary), entry.text);

    const struct {
        std::string_view token;
        std::optional<std::uint8_t> byte;
    } bytes[] = {{"<0xE2>", 0xE2}, {"<0xac>", 0xAC}, {"<0x00>", 0}, {"<0x+F>", 15}, {"<0x-0>", 0}, {"<0x-1>", std::nullopt},
                 {"<0xZZ>", std::nullopt}, {"<0xE2", std::nullopt}, {"<0xE2 >", std::nullopt}, {"<1xE2>", std::nullopt},
                 {"<0x1>", std::nullopt}};
    for (const auto& entry : bytes) EXPECT_EQ(CoherePipeline::parseByteFallback(entry.token), entry.byte) << entry.token;
}

TEST(Cohere, Languages)
{
    EXPECT_EQ(CohereAsrConfig::promptSequence(Language::korean), (Ids{13764, 7, 4, 16, 110, 110, 5, 9, 11, 13}));
    EXPECT_EQ(CohereAsrConfig::languageFromRawValue("en"), Language::english);
    for (const char* refused : {"EN", "english", "", "en ", "xx"})
        EXPECT_EQ(CohereAsrConfig::languageFromRawValue(refused), std::nullopt) << refused;
    for (const Language language : CohereAsrConfig::allLanguages)
        EXPECT_EQ(CohereAsrConfig::languageFromRawValue(CohereAsrConfig::rawValue(language)), language);
    EXPECT_EQ(CohereAsrConfig::englishName(Language::greek), "Greek");
    EXPECT_EQ(CohereAsrConfig::tokenId(Language::vietnamese), 194);
    EXPECT_EQ(CohereAsrConfig::allLanguages.back(), Language::korean);
}

TEST(Cohere, LogMelMatchesNumpy)
{
    const struct {
        std::size_t samples;
        int winLength;
        float magPower;
        int frames;
        int valid;
    } cases[] = {
        {0, 400, 2.0f, 1, 0},
        {160, 400, 2.0f, 2, 1},
        {16037, 400, 2.0f, 101, 100},
        {48000, 512, 1.0f, 301, 300},
        {560'000, 400, 2.0f, 3501, 3500},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.samples);
        const auto mel = *CohereMelSpectrogram::create(cohereMelConfig(entry.winLength, entry.magPower));
        EXPECT_EQ(mel->nFFT(), 512);
        const auto audio = cohereNoisySpeech(entry.samples);
        const auto output = mel->compute(audio);
        ASSERT_EQ(output.mel.size(), 128u);
        ASSERT_EQ(output.mel.front().size(), static_cast<std::size_t>(entry.frames));
        EXPECT_EQ(output.validFrames, entry.valid);

        const TemporaryFolder scratch;
        vocalbrook::testing::writeFloats(scratch / "audio.f32", audio);
        const auto result = vocalbrook::testing::runCommand(
            {vocalbrook::testing::python3, VOCALBROOK_EXTRA_ASR_REFERENCE, "cohere-mel", (scratch / "audio.f32").string(),
             (scratch / "mel.f32").string(), std::to_string(entry.winLength), "160", std::to_string(entry.magPower)});
        ASSERT_EQ(result.exitCode, 0) << result.output;
        EXPECT_EQ(std::stoi(result.output), entry.valid);
        const auto expected = vocalbrook::testing::readFloats(scratch / "mel.f32");
        ASSERT_EQ(expected.size(), 128u * static_cast<std::size_t>(entry.frames));
        double largest = 0.0;
        for (std::size_t band = 0; band < 128; ++band)
            for (std::size_t t = 0; t < static_cast<std::size_t>(entry.frames); ++t)
                largest = std::max(largest, std::abs(static_cast<double>(output.mel[band][t])
                                                     - expected[band * static_cast<std::size_t>(entry.frames) + t]));
        // In standard deviations of the band: float32 rounding of the transform (most in the
        // narrow low bands that hold one bin) against numpy's float64.
        EXPECT_LT(largest, 5e-3);
        std::cout << "[ mel ] " << entry.samples << " samples: largest difference from numpy " << largest << "\n";
        for (std::size_t band = 0; band < 128; ++band)
            for (std::size_t t = static_cast<std::size_t>(std::max(entry.valid, 0)); t < static_cast<std::size_t>(entry.frames); ++t)
                EXPECT_EQ(output.mel[band][t], 0.0f);

        const auto fitted = CohereMelSpectrogram::padOrTruncate(output.mel, output.validFrames, 3500);
        EXPECT_EQ(fitted.featureLength, std::min(entry.valid, 3500));
        EXPECT_EQ(fitted.mel.front().size(), 3500u);
    }

    EXPECT_FLOAT_EQ(CohereMelSpectrogram::hzToMel(1000.0f), 15.0f);
    EXPECT_NEAR(CohereMelSpectrogram::hzToMel(8000.0f), 45.2456f, 1e-4f);
    EXPECT_FLOAT_EQ(CohereMelSpectrogram::melToHz(15.0f), 1000.0f);
    const auto filter = CohereMelSpectrogram::slaneyMelFilter(16000, 512, 128, 0.0f, 8000.0f);
    ASSERT_EQ(filter.size(), 128u);
    for (const auto& band : filter) {
        ASSERT_EQ(band.size(), 257u);
        EXPECT_TRUE(std::all_of(band.begin(), band.end(), [](float w) { return w >= 0.0f; }));
    }
}

TEST(Cohere, LoadingFromFolders)
{
    const TemporaryFolder folder;
    const fs::path set = folder / "cohere-transcribe";
    const auto fresh = [&] {
        fs::remove_all(set);
        fs::create_directories(set);
        for (const char* name : {"cohere_encoder.mlmodelc", "cohere_decoder_cache_external_v2.mlmodelc", "vocab.json"})
            fs::copy(kCohere / name, set / name, fs::copy_options::recursive);
    };
    fresh();
    {
        vocalbrook::testing::ScopedLogCapture capture;
        auto models = CoherePipeline::loadModels(set, set, set, Variant::v2, MLComputeUnits::cpuAndNeuralEngine);
        ASSERT_TRUE(models) << describe(models.error());
        EXPECT_EQ(models->decoder->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
        EXPECT_EQ(models->encoder->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
        EXPECT_EQ(models->vocabulary.size(), 48u);
        EXPECT_EQ(capture.sink().messages("CoherePipeline"),
                  (std::vector<std::string>{"Loading encoder from " + (set / "cohere_encoder.mlmodelc").string(),
                                            "Loading decoder from " + (set / "cohere_decoder_cache_external_v2.mlmodelc").string(),
                                            "Loaded vocabulary with 48 tokens"}));
    }

    // Only the v2 decoder is there.
    const auto v1 = CoherePipeline::loadModels(set, set, set, Variant::v1, MLComputeUnits::cpuOnly);
    ASSERT_FALSE(v1);
    EXPECT_EQ(describe(v1.error()), "Model not found: Decoder not found at "
                                        + (set / "cohere_decoder_cache_external.mlmodelc").string() + " (variant: v1).");

    // Three folders, one each; a decoder only as a package is compiled.
    const fs::path encoders = folder / "e";
    const fs::path decoders = folder / "d";
    const fs::path words = folder / "w";
    for (const auto& made : {encoders, decoders, words}) fs::create_directories(made);
    fs::copy(kCohere / "cohere_encoder.mlmodelc", encoders / "cohere_encoder.mlmodelc", fs::copy_options::recursive);
    fs::copy(kCohere / "cohere_decoder_cache_external.mlmodelc", decoders / "cohere_decoder_cache_external.mlpackage",
             fs::copy_options::recursive);
    std::ofstream(words / "vocab.json") << R"({"0": "<unk>", "abc": "x", "+5": "five", "5": "later"})";
    {
        vocalbrook::testing::ScopedLogCapture capture;
        const auto split = CoherePipeline::loadModels(encoders, decoders, words, Variant::v1, MLComputeUnits::cpuOnly);
        ASSERT_TRUE(split) << describe(split.error());
        EXPECT_EQ(split->vocabulary, (std::map<int, std::string>{{0, "<unk>"}, {5, "later"}}));
        EXPECT_EQ(split->decoderVariant, Variant::v1);
        EXPECT_TRUE(capture.sink().contains("CoherePipeline", "Loaded vocabulary with 2 tokens"));
    }

    const struct {
        const char* label;
        std::string vocabulary;
        std::string message;
    } vocabularies[] = {
        {"a number among the values", R"({"0": "a", "1": 2})", "Model not found: Invalid vocab.json format"},
        {"an array", R"(["a", "b"])", "Model not found: Invalid vocab.json format"},
        {"a string", R"("a")", "Model not found: Invalid vocab.json format"},
    };
    for (const auto& entry : vocabularies) {
        fresh();
        std::ofstream(set / "vocab.json", std::ios::trunc) << entry.vocabulary;
        const auto models = CoherePipeline::loadModels(set, set, set, Variant::v2, MLComputeUnits::cpuOnly);
        ASSERT_FALSE(models) << entry.label;
        EXPECT_EQ(describe(models.error()), entry.message) << entry.label;
    }

    // Errors of the layers below pass through: malformed JSON, no vocabulary, no encoder.
    fresh();
    std::ofstream(set / "vocab.json", std::ios::trunc) << "{\"0\": ";
    EXPECT_TRUE(std::holds_alternative<ASRError>(CoherePipeline::loadModels(set, set, set, Variant::v2, MLComputeUnits::cpuOnly).error()));
    fs::remove(set / "vocab.json");
    EXPECT_TRUE(std::holds_alternative<DownloadError>(CoherePipeline::loadModels(set, set, set, Variant::v2, MLComputeUnits::cpuOnly).error()));
    fresh();
    fs::remove_all(set / "cohere_encoder.mlmodelc");
    const auto noEncoder = CoherePipeline::loadModels(set, set, set, Variant::v2, MLComputeUnits::cpuOnly);
    ASSERT_FALSE(noEncoder);
    EXPECT_EQ(describe(noEncoder.error()), "ASR processing failed: Cohere model not found: cohere_encoder");

    // A decoder that does not take its caches as inputs.
    fresh();
    fs::remove_all(set / "cohere_decoder_cache_external_v2.mlmodelc");
    fs::copy(kCohere / "cohere_encoder.mlmodelc", set / "cohere_decoder_cache_external_v2.mlmodelc", fs::copy_options::recursive);
    const auto notExternal = CoherePipeline::loadModels(set, set, set, Variant::v2, MLComputeUnits::cpuOnly);
    ASSERT_FALSE(notExternal);
    EXPECT_EQ(describe(notExternal.error()), "Decoding failed: Decoder at "
                                                 + (set / "cohere_decoder_cache_external_v2.mlmodelc").string()
                                                 + " is not cache-external (missing k_cache_0).");
}
