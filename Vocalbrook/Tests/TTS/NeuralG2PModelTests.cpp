#include "Vocalbrook/TTS/G2P/G2PModel.h"
#include "Vocalbrook/TTS/G2P/MultilingualG2PModel.h"

#include "NeuralG2PTestGraphs.h"
#include "OnnxTestModels.h"
#include "TestFixtures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

namespace vocalbrook {
namespace {

namespace fs = std::filesystem;
namespace vbt = vocalbrook::testing;
using namespace vocalbrook::testing::g2pgraphs;

using Phonemes = std::optional<std::vector<std::string>>;

// The id at step L is script[L − 1], whatever the inputs.
std::string scriptedDecoderGraph(std::string_view signature, const std::vector<int>& script, int depth)
{
    std::string values;
    for (const int id : script) {
        values += (values.empty() ? "" : ", ") + std::to_string(id);
    }
    return "scripted (" + std::string(signature) + ") => (float[1,L," + std::to_string(depth) + "] logits)\n<int64[" +
           std::to_string(script.size()) + "] script = {" + values + "}, int64[1] one = {1}, int64[1] depth = {" +
           std::to_string(depth) + "}, float[2] onOff = {0.0, 1.0}>\n" + R"({
    shape = Shape (decoder_input_ids)
    L = Gather <axis = 0> (shape, one)
    index = Sub (L, one)
    next = Gather <axis = 0> (script, index)
    row = Expand (next, shape)
    logits = OneHot <axis = -1> (row, depth, onOff)
}
)";
}

constexpr const char* kG2PDecoderSignature =
    "int64[1,L] decoder_input_ids, float[1,N] encoder_hidden_states, int64[1,L] position_ids, float[1,L,L] causal_mask";

// Ids 4–39 are "p<id>", except 17, which has no phoneme.
nlohmann::json g2pVocabulary()
{
    nlohmann::json graphemes = nlohmann::json::object();
    const std::string letters = "abcdefghijklmnopqrstuvwxyz";
    for (std::size_t i = 0; i < letters.size(); ++i) {
        graphemes[std::string(1, letters[i])] = static_cast<int>(i) + 4;
    }
    graphemes["<pad>"] = 0;  // names of special tokens are not graphemes
    nlohmann::json phonemes = nlohmann::json::object();
    for (int id = 0; id < 40; ++id) {
        if (id != 17) {
            phonemes[std::to_string(id)] = "p" + std::to_string(id);
        }
    }
    phonemes["x1"] = "never";
    return {{"grapheme_to_id", graphemes}, {"id_to_phoneme", phonemes}, {"other", 1}};
}

class NeuralG2PTest : public ::testing::Test {
protected:
    fs::path modelFolder() const { return m_folder.path() / "Models" / "kokoro"; }

    NeuralG2PSettings settings(bool ci = false) const
    {
        return {[root = m_folder.path()]() -> std::expected<fs::path, std::error_code> { return root; },
                [ci](std::string_view name) -> std::optional<std::string> {
                    return ci && name == "CI" ? std::optional<std::string>("true") : std::nullopt;
                }};
    }

    void writeVocabulary(const nlohmann::json& vocabulary) const
    {
        fs::create_directories(modelFolder());
        std::ofstream(modelFolder() / "g2p_vocab.json") << vocabulary.dump();
    }

    void writeG2PModels(const std::string& decoderGraph) const
    {
        vbt::writeCompiledModel(modelFolder(), "G2PEncoder.mlmodelc", kG2PEncoderGraph, kG2PEncoderDescription);
        vbt::writeCompiledModel(modelFolder(), "G2PDecoder.mlmodelc", decoderGraph, kG2PDecoderDescription);
    }

    std::vector<Phonemes> twin(const nlohmann::json& request) const
    {
        const fs::path file = m_folder.path() / "request.json";
        std::ofstream(file) << request.dump();
        const auto result = vbt::runCommand({vbt::python3, std::string(VOCALBROOK_TTS_TEST_DIR) + "/neural_g2p_twin.py", file.string()});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        std::vector<Phonemes> answers;
        for (const auto& entry : nlohmann::json::parse(result.output)) {
            answers.push_back(entry.is_null() ? Phonemes() : Phonemes(entry.get<std::vector<std::string>>()));
        }
        return answers;
    }

    vbt::TemporaryFolder m_folder;
};

TEST_F(NeuralG2PTest, EnglishDecoderMatchesItsNumpyTwin)
{
    writeVocabulary(g2pVocabulary());
    writeG2PModels(kG2PMixingDecoderGraph);
    G2PModel model(settings());
    const std::vector<std::string> words = {"hello", "", "Zebra", "a", "phonemes", "xyz?"};
    const auto expected = twin({{"kind", "g2p"}, {"folder", modelFolder().string()}, {"words", words}});
    ASSERT_EQ(expected.size(), words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        const auto result = model.phonemize(words[i]);
        ASSERT_TRUE(result.has_value()) << result.error().userMessage();
        EXPECT_EQ(*result, expected[i]) << '"' << words[i] << '"';
    }
}

TEST_F(NeuralG2PTest, EnglishDecodingStopsAndFiltersIds)
{
    writeVocabulary(g2pVocabulary());
    struct ScriptCase {
        std::vector<int> script;
        Phonemes expected;
    };
    const std::vector<int> neverEnds(70, 5);
    const ScriptCase cases[] = {
        {std::vector<int>(70, 5), std::vector<std::string>(64, "p5")},  // at most 64 steps
        {{0, 1, 3, 17, 5, 2, 9}, std::vector<std::string>{"p5"}},  // special and unmapped ids dropped
        {{2, 5}, std::nullopt},  // nothing decoded
    };
    for (const auto& c : cases) {
        fs::remove_all(modelFolder() / "G2PDecoder.mlmodelc");
        writeG2PModels(scriptedDecoderGraph(kG2PDecoderSignature, c.script, 40));
        G2PModel model(settings());
        EXPECT_EQ(model.phonemize("word").value_or(Phonemes{{"error"}}), c.expected);
    }
}

TEST_F(NeuralG2PTest, EnglishVocabularyFaults)
{
    writeG2PModels(scriptedDecoderGraph(kG2PDecoderSignature, {5, 2}, 40));
    auto withMember = [](const char* key, nlohmann::json value) {
        auto vocabulary = g2pVocabulary();
        vocabulary[key] = std::move(value);
        return vocabulary;
    };
    auto withPhonemeKey = [](const char* key) {
        auto vocabulary = g2pVocabulary();
        vocabulary["id_to_phoneme"][key] = "p";
        return vocabulary;
    };
    const nlohmann::json invalid[] = {
        nlohmann::json::array(),
        withMember("grapheme_to_id", nlohmann::json{{"a", "4"}}),
        withMember("id_to_phoneme", nlohmann::json{{"4", 4}}),
        withMember("grapheme_to_id", nlohmann::json{{"a", 2147483648LL}}),  // outside 32 bits
        withPhonemeKey("4294967296"),
        withMember("bos_token_id", 1LL << 40),
        [] { auto v = g2pVocabulary(); v.erase("id_to_phoneme"); return v; }(),
    };
    for (const auto& vocabulary : invalid) {
        writeVocabulary(vocabulary);
        G2PModel model(settings());
        const auto result = model.phonemize("a");
        ASSERT_FALSE(result.has_value()) << vocabulary.dump();
        EXPECT_EQ(result.error().userMessage(), "Failed to load G2P g2p_vocab.json: invalid JSON structure");
    }

    fs::create_directories(modelFolder());
    std::ofstream(modelFolder() / "g2p_vocab.json") << "{\"grapheme_to_id\": ";
    G2PModel truncated(settings());
    EXPECT_EQ(truncated.phonemize("a").error().kind, G2PModelError::Kind::vocabularyUnreadable);

    // Keys that are not decimal ids are skipped; a "+" sign is read; a wrong-typed special id is ignored.
    auto tolerated = g2pVocabulary();
    tolerated["id_to_phoneme"].erase("5");
    tolerated["id_to_phoneme"]["+5"] = "plus-five";
    tolerated["eos_token_id"] = "two";
    writeVocabulary(tolerated);
    G2PModel model(settings());
    EXPECT_EQ(model.phonemize("a").value_or(Phonemes{}), (std::vector<std::string>{"plus-five"}));
}

TEST_F(NeuralG2PTest, EnglishMissingFilesAndTheCiRule)
{
    const auto vocabularyPath = (modelFolder() / "g2p_vocab.json").string();
    {
        G2PModel model(settings());
        const auto result = model.phonemize("a");
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().userMessage(), "Failed to load G2P g2p_vocab.json: g2p_vocab.json not found at " + vocabularyPath);
    }
    writeVocabulary(g2pVocabulary());
    {
        G2PModel model(settings());
        EXPECT_EQ(model.phonemize("a").error().userMessage(),
                  "Failed to load G2P CoreML model: G2PEncoder.mlmodelc not found at " + (modelFolder() / "G2PEncoder.mlmodelc").string());
    }
    vbt::writeCompiledModel(modelFolder(), "G2PEncoder.mlmodelc", kG2PEncoderGraph, kG2PEncoderDescription);
    {
        G2PModel model(settings());
        EXPECT_EQ(model.phonemize("a").error().userMessage(),
                  "Failed to load G2P CoreML model: G2PDecoder.mlmodelc not found at " + (modelFolder() / "G2PDecoder.mlmodelc").string());
        // The decoder arrives later: the next call loads again and answers.
        vbt::writeCompiledModel(modelFolder(), "G2PDecoder.mlmodelc", scriptedDecoderGraph(kG2PDecoderSignature, {5, 2}, 40),
                                kG2PDecoderDescription);
        EXPECT_EQ(model.phonemize("a").value_or(Phonemes{}), (std::vector<std::string>{"p5"}));
    }
    fs::remove_all(modelFolder());
    vbt::ScopedLogCapture capture;
    G2PModel underCi(settings(true));
    EXPECT_EQ(underCi.phonemize("secretname").value_or(Phonemes{{"error"}}), Phonemes());
    EXPECT_TRUE(capture.sink().contains("G2PModel", "G2P unavailable in CI, returning nil for word: (10 characters)"));
    // Loading on its own reports the missing files under CI too: engines refuse to initialise.
    const auto loaded = underCi.loadIfNeeded();
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().kind, G2PModelError::Kind::vocabLoadFailed);
}

TEST_F(NeuralG2PTest, CallsFromSeveralThreadsLoadOnceAndAgree)
{
    writeVocabulary(g2pVocabulary());
    writeG2PModels(kG2PMixingDecoderGraph);
    vbt::ScopedLogCapture capture;
    G2PModel model(settings());
    std::vector<Phonemes> results(6);
    {
        std::vector<std::jthread> threads;
        for (auto& result : results) {
            threads.emplace_back([&model, &result] { result = model.phonemize("hello").value_or(Phonemes{{"error"}}); });
        }
    }
    for (const auto& result : results) {
        EXPECT_EQ(result, results.front());
    }
    EXPECT_NE(results.front(), (Phonemes{{"error"}}));
    const auto messages = capture.sink().messages("G2PModel");
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Loaded G2P CoreML models"), 1);
}

TEST_F(NeuralG2PTest, EnglishStopEndsDecodingAsCancelled)
{
    writeVocabulary(g2pVocabulary());
    writeG2PModels(scriptedDecoderGraph(kG2PDecoderSignature, std::vector<int>(70, 5), 40));
    G2PModel model(settings());
    std::stop_source stop;
    stop.request_stop();
    const auto result = model.phonemize("a", stop.get_token());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, G2PModelError::Kind::cancelled);
}

class MultilingualG2PTest : public NeuralG2PTest {
protected:
    void writeModels(const std::string& decoderGraph) const
    {
        fs::remove_all(modelFolder() / "MultilingualG2PDecoder.mlmodelc");
        vbt::writeCompiledModel(modelFolder(), "MultilingualG2PEncoder.mlmodelc", kMultilingualEncoderGraph,
                                kMultilingualEncoderDescription);
        vbt::writeCompiledModel(modelFolder(), "MultilingualG2PDecoder.mlmodelc", decoderGraph, kMultilingualDecoderDescription);
    }

    std::vector<int> scriptOf(std::string_view text) const
    {
        std::vector<int> script;
        for (const unsigned char byte : text) {
            script.push_back(byte + 3);
        }
        script.push_back(1);
        return script;
    }
};

TEST_F(MultilingualG2PTest, LanguagesAndVoices)
{
    EXPECT_EQ(multilingualG2PLanguageFromKokoroVoice("ff_siwis"), MultilingualG2PLanguage::french);
    EXPECT_EQ(multilingualG2PLanguageFromKokoroVoice("ef_dora"), MultilingualG2PLanguage::spanish);
    EXPECT_EQ(multilingualG2PLanguageFromKokoroVoice("jf_alpha"), MultilingualG2PLanguage::japanese);
    EXPECT_EQ(multilingualG2PLanguageFromKokoroVoice("zm_yunxi"), MultilingualG2PLanguage::mandarinChinese);
    for (const char* name : {"", "f", "qf_x", "AF_heart", "fx"}) {
        EXPECT_EQ(multilingualG2PLanguageFromKokoroVoice(name), std::nullopt) << name;
    }
    EXPECT_EQ(multilingualG2PLanguageFromRawValue("por-bz"), MultilingualG2PLanguage::brazilianPortuguese);
    EXPECT_EQ(multilingualG2PLanguageFromRawValue("FRA"), std::nullopt);
    EXPECT_EQ(prefix(MultilingualG2PLanguage::britishEnglish), "<eng-uk>: ");
    for (const auto language : allMultilingualG2PLanguages) {
        EXPECT_EQ(multilingualG2PLanguageFromRawValue(rawValue(language)), language);
    }
}

TEST_F(MultilingualG2PTest, DecoderMatchesItsNumpyTwin)
{
    writeModels(kMultilingualMixingDecoderGraph);
    MultilingualG2PModel model(settings());
    const std::vector<std::pair<std::string, MultilingualG2PLanguage>> requests = {
        {"a", MultilingualG2PLanguage::spanish},
        {"bonjour", MultilingualG2PLanguage::french},
        {"été", MultilingualG2PLanguage::french},
        {"hello", MultilingualG2PLanguage::britishEnglish},
        {"", MultilingualG2PLanguage::italian},
    };
    nlohmann::json twinRequests = nlohmann::json::array();
    for (const auto& [word, language] : requests) {
        twinRequests.push_back({word, std::string(rawValue(language))});
    }
    const auto expected = twin({{"kind", "multilingual"}, {"folder", modelFolder().string()}, {"requests", twinRequests}});
    ASSERT_EQ(expected.size(), requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const auto result = model.phonemize(requests[i].first, requests[i].second);
        ASSERT_TRUE(result.has_value()) << result.error().userMessage();
        EXPECT_EQ(*result, expected[i]) << requests[i].first;
    }
}

TEST_F(MultilingualG2PTest, DecodedBytesBecomeCharacters)
{
    struct ByteCase {
        std::vector<int> script;
        Phonemes expected;
    };
    const ByteCase cases[] = {
        {scriptOf("ɔ̃ b"), std::vector<std::string>{"ɔ̃", "b"}},  // blanks left out, a nasal vowel stays one
        {{0, 2, 300, 'a' + 3, 1}, std::vector<std::string>{"a"}},  // ids 0, 2 and 300 carry no byte
        {{1}, std::nullopt},  // empty output
        {{0xC3 + 3, 1}, std::nullopt},  // not UTF-8
        {scriptOf("  "), std::vector<std::string>{}},  // only blanks: an empty list, not none
        {scriptOf("a\nb"), std::vector<std::string>{"a", "\n", "b"}},  // line breaks are kept
        {std::vector<int>(140, 'a' + 3), std::vector<std::string>(128, "a")},  // at most 128 steps
    };
    for (const auto& c : cases) {
        writeModels(scriptedDecoderGraph(kMultilingualDecoderSignature, c.script, 400));
        MultilingualG2PModel model(settings());
        EXPECT_EQ(model.phonemize("mot", MultilingualG2PLanguage::french).value_or(Phonemes{{"error"}}), c.expected);
    }
}

TEST_F(MultilingualG2PTest, MissingModelsAndTheCiRule)
{
    const std::string encoderPath = (modelFolder() / "MultilingualG2PEncoder.mlmodelc").string();
    MultilingualG2PModel model(settings());
    const auto missing = model.phonemize("mot", MultilingualG2PLanguage::french);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().userMessage(),
              "Failed to load multilingual G2P CoreML model: MultilingualG2PEncoder.mlmodelc not found at " + encoderPath);

    vbt::ScopedLogCapture capture;
    MultilingualG2PModel underCi(settings(true));
    EXPECT_EQ(underCi.phonemize("mot", MultilingualG2PLanguage::french).value_or(Phonemes{{"error"}}), Phonemes());
    EXPECT_TRUE(capture.sink().contains("MultilingualG2PModel",
                                        "Multilingual G2P unavailable in CI, returning nil for word: (3 characters)"));
    EXPECT_FALSE(underCi.ensureModelsAvailable().has_value());

    writeModels(scriptedDecoderGraph(kMultilingualDecoderSignature, scriptOf("mo"), 400));
    EXPECT_TRUE(underCi.ensureModelsAvailable().has_value());
    EXPECT_EQ(underCi.phonemize("mot", MultilingualG2PLanguage::french).value_or(Phonemes{}), (std::vector<std::string>{"m", "o"}));
}

}  // namespace
}  // namespace vocalbrook
