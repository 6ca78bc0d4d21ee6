// The SenseVoice recogniser on a tiny model set (made at build time) against its numpy twin, its
// pure steps, and its loading from folders.

#include "TestFixtures.h"

#include "Vocalbrook/ASR/SenseVoice/SenseVoiceManager.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>

using namespace vocalbrook;
namespace fs = std::filesystem;
using vocalbrook::testing::TemporaryFolder;

namespace {

const fs::path kGraphs = fs::path(VOCALBROOK_EXTRA_ASR_GRAPHS) / "sensevoice";

std::vector<float> speechLike(std::size_t samples, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> audio(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        const double t = static_cast<double>(i);
        audio[i] = static_cast<float>(0.3 * std::sin(t * 0.05) * std::sin(t * 0.0007 + seed)) + noise(random);
    }
    return audio;
}

// The raw text of the twin over the same weights.
nlohmann::json twin(const fs::path& folder, const std::vector<float>& audio, int language, int textNorm)
{
    const TemporaryFolder scratch;
    vocalbrook::testing::writeFloats(scratch / "audio.f32", audio);
    const auto result = vocalbrook::testing::runCommand({vocalbrook::testing::python3, VOCALBROOK_EXTRA_ASR_REFERENCE, "sensevoice", folder.string(),
                                             (scratch / "audio.f32").string(), std::to_string(language),
                                             std::to_string(textNorm)});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return nlohmann::json::parse(result.output, nullptr, false);
}

SenseVoiceModels loadSet(const fs::path& folder)
{
    auto models = SenseVoiceModels::load(folder, SenseVoiceEncoderPrecision::int8);
    EXPECT_TRUE(models) << (models ? "" : describe(models.error()));
    return models ? std::move(*models) : SenseVoiceModels{};
}

}  // namespace

TEST(SenseVoice, TranscribesLikeItsNumpyTwin)
{
    SenseVoiceManager english(loadSet(kGraphs));
    SenseVoiceManager chinese(loadSet(kGraphs), 3, 14);
    const struct {
        const char* label;
        std::size_t samples;
        SenseVoiceManager* manager;
        int language;
        int textNorm;
        std::size_t windows;
    } cases[] = {
        {"three seconds", 48000, &english, 0, 15, 1},
        {"other ids reach the encoder", 40000, &chinese, 3, 14, 1},
        {"below one frame", 300, &english, 0, 15, 1},
        // Longer than 1,800 feature frames: the rest is a second window, not dropped.
        {"two windows", 1728000 + 64000, &english, 0, 15, 2},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.label);
        const std::vector<float> audio = speechLike(entry.samples, 7);
        const auto expected = twin(kGraphs, audio, entry.language, entry.textNorm);
        ASSERT_EQ(expected.at("windows").size(), entry.windows);
        const auto result = entry.manager->transcribeDetailed(audio);
        ASSERT_TRUE(result) << result.error().userMessage();
        EXPECT_EQ(*result, SenseVoiceManager::splitTags(expected.at("raw").get<std::string>()));
        EXPECT_FALSE(result->tags.empty());
        if (entry.windows == 2) {
            // The second window's own words are in the text.
            const auto last = SenseVoiceManager::splitTags(expected.at("windows").at(1).at("raw").get<std::string>());
            ASSERT_FALSE(last.text.empty());
            EXPECT_TRUE(result->text.ends_with(last.text)) << result->text;
        }
    }
    const auto chineseResult = chinese.transcribeDetailed(speechLike(16000, 3));
    ASSERT_TRUE(chineseResult);
    EXPECT_EQ(chineseResult->language, "zh");
    EXPECT_EQ(std::vector<std::string>(chineseResult->tags.begin(), chineseResult->tags.begin() + 2),
              (std::vector<std::string>{"zh", "HAPPY"}));

    // A stop before the first window cancels.
    std::stop_source stop;
    stop.request_stop();
    const auto cancelled = english.transcribe(speechLike(16000, 1), stop.get_token());
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, ASRError::Kind::cancelled);
}

TEST(SenseVoice, BucketsCollapseAndTags)
{
    for (const auto& [frames, bucket] : std::vector<std::pair<std::int64_t, int>>{
             {0, 128}, {128, 128}, {129, 256}, {1024, 1024}, {1025, 1800}, {1800, 1800}, {5000, 1800}})
        EXPECT_EQ(SenseVoiceConfig::pickBucket(frames), bucket) << frames;

    EXPECT_EQ(SenseVoiceManager::collapse({5, 5, 0, 5}), (std::vector<int>{5, 5}));
    EXPECT_EQ(SenseVoiceManager::collapse({0, 0, 3, 3, 4, 0}), (std::vector<int>{3, 4}));

    const struct {
        const char* raw;
        SenseVoiceTranscription expected;
    } cases[] = {
        {"<|NEUTRAL|><|Speech|><|en|><|woitn|> hello there ",
         {"hello there", "en", {"NEUTRAL", "Speech", "en", "woitn"}}},
        {"<|HAPPY|><|BGM|>la la", {"la la", "HAPPY", {"HAPPY", "BGM"}}},
        {" \tplain words\t ", {"plain words", std::nullopt, {}}},
        {"\nkept line break\n", {"\nkept line break\n", std::nullopt, {}}},
        {"<|nospeech|>", {"", "nospeech", {"nospeech"}}},
        {"a <|en|> b <|zh|> c", {"a  b  c", "en", {"en", "zh"}}},
        {"<|bad|tag|> x <||>", {"<|bad|tag|> x", "", {""}}},
    };
    for (const auto& entry : cases) EXPECT_EQ(SenseVoiceManager::splitTags(entry.raw), entry.expected) << entry.raw;
}

TEST(SenseVoice, VocabularyFiles)
{
    using Vocabulary = std::map<int, std::string>;
    const struct {
        const char* json;
        std::optional<Vocabulary> expected;
    } cases[] = {
        {R"(["<unk>", "a", "b"])", Vocabulary{{0, "<unk>"}, {1, "a"}, {2, "b"}}},
        {R"({"0": "x", "abc": "skipped", "+5": "five", "-2": "minus"})", Vocabulary{{0, "x"}, {5, "five"}, {-2, "minus"}}},
        // Two keys for one id: the later in the file wins, whichever its spelling.
        {R"({"+5": "first", "5": "second"})", Vocabulary{{5, "second"}}},
        {R"({"5": "first", "+5": "second"})", Vocabulary{{5, "second"}}},
        {R"({"1.5": "no", "0x2": "no", "": "no"})", Vocabulary{}},
        {"42", std::nullopt},
        {"not json", std::nullopt},
        {R"([1, 2])", std::nullopt},
    };
    for (const auto& entry : cases) {
        const auto parsed = SenseVoiceModels::parseVocabulary(entry.json);
        if (entry.expected) {
            ASSERT_TRUE(parsed) << entry.json;
            EXPECT_EQ(*parsed, *entry.expected) << entry.json;
        } else {
            ASSERT_FALSE(parsed) << entry.json;
            EXPECT_EQ(parsed.error().userMessage(), "ASR processing failed: Failed to parse vocab.json (expected array or dict)");
        }
    }
}

TEST(SenseVoice, LoadingFromFolders)
{
    const TemporaryFolder folder;
    const fs::path set = folder / "sensevoice-small";
    const auto fresh = [&] {
        fs::remove_all(set);
        fs::copy(kGraphs, set, fs::copy_options::recursive);
    };
    fresh();
    EXPECT_TRUE(SenseVoiceModels::modelsExist(set, SenseVoiceEncoderPrecision::int8));
    EXPECT_FALSE(SenseVoiceModels::modelsExist(set, SenseVoiceEncoderPrecision::fp32));
    const auto loaded = SenseVoiceModels::load(set, SenseVoiceEncoderPrecision::int8);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->preprocessor->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(loaded->encoder->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(loaded->vocabulary.size(), 10u);

    // An interrupted download is incomplete, not present.
    std::ofstream(set / "SenseVoiceSmall_int8.mlmodelc" / "model.onnx.partial") << "half";
    EXPECT_FALSE(SenseVoiceModels::modelsExist(set, SenseVoiceEncoderPrecision::int8));

    // fp32 runs on every unit; a package is compiled on the spot.
    fresh();
    fs::rename(set / "SenseVoiceSmall_int8.mlmodelc", set / "SenseVoiceSmall_fp32.mlpackage");
    const auto compiled = SenseVoiceModels::load(set, SenseVoiceEncoderPrecision::fp32);
    ASSERT_TRUE(compiled) << describe(compiled.error());
    EXPECT_EQ(compiled->encoder->configuration().computeUnits, MLComputeUnits::all);
    EXPECT_EQ(SenseVoiceManager(*compiled).transcribe(speechLike(16000, 2)),
              SenseVoiceManager(*loaded).transcribe(speechLike(16000, 2)));

    const struct {
        const char* label;
        std::function<void()> damage;
        std::string message;
    } cases[] = {
        {"no encoder", [&] { fs::remove_all(set / "SenseVoiceSmall_int8.mlmodelc"); },
         "ASR processing failed: SenseVoice model not found: SenseVoiceSmall_int8"},
        {"no preprocessor", [&] { fs::remove_all(set / "SenseVoicePreprocessor.mlmodelc"); },
         "ASR processing failed: SenseVoice model not found: SenseVoicePreprocessor"},
        {"a number for a vocabulary", [&] { std::ofstream(set / "vocab.json") << "42"; },
         "ASR processing failed: Failed to parse vocab.json (expected array or dict)"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.label);
        fresh();
        entry.damage();
        const auto failed = SenseVoiceModels::load(set, SenseVoiceEncoderPrecision::int8);
        ASSERT_FALSE(failed);
        EXPECT_EQ(describe(failed.error()), entry.message);
    }
    fresh();
    fs::remove(set / "vocab.json");
    const auto noVocabulary = SenseVoiceModels::load(set, SenseVoiceEncoderPrecision::int8);
    ASSERT_FALSE(noVocabulary);
    EXPECT_TRUE(std::holds_alternative<DownloadError>(noVocabulary.error()));
}

TEST(SenseVoice, StageOutputsThatAreMissingOrMisshapen)
{
    const TemporaryFolder folder;
    fs::copy(kGraphs, folder.path() / "set", fs::copy_options::recursive);
    const fs::path encoderDescription = folder / "set" / "SenseVoiceSmall_int8.mlmodelc" / "coremldata.bin";
    const fs::path preprocessorDescription = folder / "set" / "SenseVoicePreprocessor.mlmodelc" / "coremldata.bin";
    const auto rewrite = [](const fs::path& file, const std::string& from, const std::string& to) {
        std::ifstream in(file);
        std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        in.close();
        text.replace(text.find(from), from.size(), to);
        std::ofstream(file) << text;
    };
    rewrite(encoderDescription, "\"ctc_logits\"", "\"other_logits\"");
    rewrite(encoderDescription, "\"ctc_logits\": \"logits\"", "\"other_logits\": \"logits\"");
    SenseVoiceManager noLogits(loadSet(folder / "set"));
    const auto missing = noLogits.transcribe(speechLike(16000, 1));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().userMessage(), "ASR processing failed: SenseVoice encoder produced no `ctc_logits`");

    rewrite(preprocessorDescription, "\"features\"", "\"fbank\"");
    SenseVoiceManager noFeatures(loadSet(folder / "set"));
    const auto missingFeatures = noFeatures.transcribe(speechLike(16000, 1));
    ASSERT_FALSE(missingFeatures);
    EXPECT_EQ(missingFeatures.error().userMessage(), "ASR processing failed: SenseVoice preprocessor produced no `features`");
}
