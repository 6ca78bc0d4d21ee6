#include <Vocalbrook/TTS/NeuTts/NeuTtsConstants.h>
#include <Vocalbrook/TTS/NeuTts/NeuTtsPrompt.h>
#include <Vocalbrook/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.h>
#include <Vocalbrook/TTS/Shared/Gpt2ByteTable.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>

namespace vocalbrook {
namespace {

using Json = nlohmann::json;
using Ids = std::vector<std::int64_t>;
using Reference = NeuTtsPrompt::SpeakerReference;

constexpr std::int64_t speech0 = 1000;

// Byte characters 0 … 255 as ids 0 … 255, the given merged tokens after them, and the special
// tokens among the added tokens (speech_0 = 1000).
Json tokenizerJson(const Json& merges, const std::vector<std::string>& merged, bool withSpecials = true)
{
    Json vocab = Json::object();
    const auto& chars = Gpt2ByteTable::byteChars();
    for (int b = 0; b < 256; ++b) vocab[chars[static_cast<std::size_t>(b)]] = b;
    for (std::size_t i = 0; i < merged.size(); ++i) vocab[merged[i]] = 256 + static_cast<int>(i);
    Json added = Json::array();
    if (withSpecials) {
        const std::pair<const char*, int> specials[] = {
            {"<|TEXT_PROMPT_START|>", 900}, {"<|TEXT_PROMPT_END|>", 901}, {"<|SPEECH_GENERATION_START|>", 902},
            {"<|SPEECH_GENERATION_END|>", 903}, {"<|HAPPY|>", 907}, {"<|speech_0|>", static_cast<int>(speech0)}};
        for (const auto& [content, id] : specials) added.push_back({{"content", content}, {"id", id}});
    }
    return {{"added_tokens", added}, {"model", {{"vocab", vocab}, {"merges", merges}}}};
}

std::shared_ptr<const NeuTtsBpeTokenizer> make(const Json& json)
{
    auto tokenizer = NeuTtsBpeTokenizer::fromJson(json.dump());
    EXPECT_TRUE(tokenizer) << (tokenizer ? "" : tokenizer.error().userMessage());
    return tokenizer ? *tokenizer : nullptr;
}

std::int64_t byteId(char c)
{
    return static_cast<unsigned char>(c);
}

Ids bytesOf(std::string_view text)
{
    Ids ids;
    for (const char c : text) ids.push_back(byteId(c));
    return ids;
}

const std::string space = "\xC4\xA0";  // U+0120, the character of the space byte

TEST(NeuTtsBpeTokenizer, MergesLowestRankFirstWithinEachPiece)
{
    // Text and two-element forms mixed; "hello" merges in four passes, " world" in two.
    const auto tokenizer = make(tokenizerJson(Json::array({"h e", {"he", "l"}, "hel l", {"hell", "o"}, space + " w", {space + "w", "o"}}),
                                              {"he", "hel", "hell", "hello", space + "w", space + "wo"}));
    ASSERT_TRUE(tokenizer);
    struct Case {
        std::string text;
        Ids ids;
    };
    const Case cases[] = {
        {"hello world", {259, 261, byteId('r'), byteId('l'), byteId('d')}},
        {"", {}},
        {"   ", {32, 32, 32}},  // one whitespace piece, byte by byte (space is U+0120)
        {"Hello", bytesOf("Hello")},  // no merge for a capital H
        {"\xC3\xA9", {0xC3, 0xA9}},  // a two-byte character starts as two symbols
        {"<|speech_0|>", bytesOf("<|speech_0|>")},  // special-token text is plain text to encode()
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tokenizer->encode(c.text), c.ids);
    }
}

TEST(NeuTtsBpeTokenizer, TheSplitPatternKeepsPiecesApart)
{
    // "N'" and "20" would merge if the pattern let them share a piece: the contraction is its own
    // piece whatever its case, and every digit is a piece.
    const auto tokenizer = make(tokenizerJson(Json::array({"N '", "' T", "2 0"}), {"N'", "'T", "20"}));
    ASSERT_TRUE(tokenizer);
    EXPECT_EQ(tokenizer->encode("DON'T"), (Ids{byteId('D'), byteId('O'), byteId('N'), 257}));
    EXPECT_EQ(tokenizer->encode("2026"), bytesOf("2026"));
}

TEST(NeuTtsBpeTokenizer, EqualRanksMergeTheLeftmostPairFirst)
{
    const auto tokenizer = make(tokenizerJson(Json::array({"a a"}), {"aa"}));
    ASSERT_TRUE(tokenizer);
    EXPECT_EQ(tokenizer->encode("aaa"), (Ids{256, byteId('a')}));
    EXPECT_EQ(tokenizer->encode("aaaa"), (Ids{256, 256}));
}

TEST(NeuTtsBpeTokenizer, ReadsRanksVocabularyAndAddedTokensAsWritten)
{
    Json json = tokenizerJson(Json::array({{"x", "y", "z"}, "b c", 7, {"a", "b"}, "b c"}), {});
    json["model"]["vocab"] = {{"whole", 3}, {"half", 1.5}, {"text", "4"}, {"negative", -1}, {"huge", 4294967296LL}};
    json["added_tokens"] = Json::array({{{"content", "<|x|>"}, {"id", 5}}, {{"content", "<|noid|>"}}, {{"id", 6}}, "loose"});
    const auto tokenizer = make(json);
    ASSERT_TRUE(tokenizer);
    // Skipped elements use up their index; a repeated key keeps its later index.
    EXPECT_EQ(tokenizer->mergeRank(), (NeuTtsBpeTokenizer::Ids{{"b c", 4}, {"a b", 3}}));
    // Only integer ids the model's int32 inputs can carry.
    EXPECT_EQ(tokenizer->vocab(), (NeuTtsBpeTokenizer::Ids{{"whole", 3}}));
    EXPECT_EQ(tokenizer->addedTokens(), (NeuTtsBpeTokenizer::Ids{{"<|x|>", 5}}));
    EXPECT_EQ(tokenizer->specialTokenId("<|x|>"), 5);
    EXPECT_EQ(tokenizer->specialTokenId("whole"), 3);
    EXPECT_EQ(tokenizer->specialTokenId("<|noid|>"), std::nullopt);
}

TEST(NeuTtsBpeTokenizer, AddedTokensWinOverTheVocabulary)
{
    Json json = tokenizerJson(Json::array(), {});
    json["model"]["vocab"]["<|speech_0|>"] = 77;
    EXPECT_EQ(make(json)->specialTokenId("<|speech_0|>"), speech0);
}

TEST(NeuTtsBpeTokenizer, FindsTheSplitPatternWhereTheFilePutsIt)
{
    const Json split = {{"type", "Split"}, {"pattern", {{"Regex", "\\S"}}}, {"behavior", "Isolated"}};
    const Json byteLevel = {{"type", "ByteLevel"}};
    struct Case {
        const char* name;
        Json preTokenizer;
        std::string pattern;
    };
    const Case cases[] = {
        {"absent", nullptr, std::string(NeuTtsBpeTokenizer::defaultSplitPattern)},
        {"top level", split, "\\S"},
        {"in a sequence", {{"type", "Sequence"}, {"pretokenizers", {byteLevel, split}}}, "\\S"},
        {"sequence without split", {{"type", "Sequence"}, {"pretokenizers", {byteLevel}}}, std::string(NeuTtsBpeTokenizer::defaultSplitPattern)},
        {"split without regex", {{"type", "Split"}, {"pattern", {{"String", " "}}}}, std::string(NeuTtsBpeTokenizer::defaultSplitPattern)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json json = tokenizerJson(Json::array({"h e"}), {"he"});
        if (!c.preTokenizer.is_null()) json["pre_tokenizer"] = c.preTokenizer;
        const auto tokenizer = make(json);
        ASSERT_TRUE(tokenizer);
        EXPECT_EQ(tokenizer->splitPattern(), c.pattern);
    }
    // One character per piece: "he" can no longer merge.
    Json json = tokenizerJson(Json::array({"h e"}), {"he"});
    json["pre_tokenizer"] = split;
    EXPECT_EQ(make(json)->encode("he"), bytesOf("he"));
    EXPECT_EQ(NeuTtsBpeTokenizer::defaultSplitPattern.size(), 110U);
}

TEST(NeuTtsBpeTokenizer, RefusesFilesItCannotUse)
{
    using Kind = NeuTtsTokenizerError::Kind;
    Json noMerges = tokenizerJson(Json::array(), {});
    noMerges["model"].erase("merges");
    Json badPattern = tokenizerJson(Json::array(), {});
    badPattern["pre_tokenizer"] = {{"type", "Split"}, {"pattern", {{"Regex", "(unclosed"}}}};
    struct Case {
        std::string json;
        Kind kind;
        std::string message;
    };
    const Case cases[] = {
        {"[1, 2]", Kind::malformedTokenizerJson, "Malformed tokenizer.json: root is not an object"},
        {R"({"model": {"merges": []}})", Kind::malformedTokenizerJson, "Malformed tokenizer.json: missing model.vocab"},
        {R"({"model": []})", Kind::malformedTokenizerJson, "Malformed tokenizer.json: missing model.vocab"},
        {noMerges.dump(), Kind::malformedTokenizerJson, "Malformed tokenizer.json: missing model.merges"},
        {"{not json", Kind::notJson, ""},
        {badPattern.dump(), Kind::invalidSplitPattern, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json.substr(0, 40));
        const auto tokenizer = NeuTtsBpeTokenizer::fromJson(c.json);
        ASSERT_FALSE(tokenizer);
        EXPECT_EQ(tokenizer.error().kind, c.kind);
        if (!c.message.empty()) {
            EXPECT_EQ(tokenizer.error().userMessage(), c.message);
        }
    }
    const auto missing = NeuTtsBpeTokenizer::load("/nonexistent/tokenizer.json");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, Kind::unreadable);
}

class NeuTtsPromptTest : public ::testing::Test {
protected:
    std::shared_ptr<const NeuTtsBpeTokenizer> tokenizer = make(tokenizerJson(Json::array({"h e"}), {"he"}));
};

TEST_F(NeuTtsPromptTest, LaysOutTextThenReferenceSpeech)
{
    const Reference reference{{0, 5, 65535}, "Hi."};
    const auto neutral = NeuTtsPrompt::buildIds(*tokenizer, "he", reference, "neutral");
    ASSERT_TRUE(neutral);
    // Reference and text encoded together, one space between: period, space-letter pieces.
    Ids expected{900};
    for (const std::int64_t id : tokenizer->encode("Hi. he")) expected.push_back(id);
    expected.insert(expected.end(), {901, 902, speech0, speech0 + 5, speech0 + 65535});
    EXPECT_EQ(*neutral, expected);
    EXPECT_EQ(tokenizer->encode("Hi. he"), (Ids{byteId('H'), byteId('i'), byteId('.'), 32, 256}));

    const auto happy = NeuTtsPrompt::buildIds(*tokenizer, "he", reference, "happy");
    ASSERT_TRUE(happy);
    EXPECT_EQ(*happy, (Ids{900, byteId('H'), byteId('i'), byteId('.'), 907, 256, 901, 902, speech0, speech0 + 5, speech0 + 65535}));

    const auto empty = NeuTtsPrompt::buildIds(*tokenizer, "he", Reference{{}, "Hi."}, "neutral");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->back(), 902);
}

TEST_F(NeuTtsPromptTest, NormalisesQuotesAndCompatibilityForms)
{
    EXPECT_EQ(NeuTtsPrompt::normalizeText("\u2018a\u2019 \u201Cb\u201D"), "'a' \"b\"");
    EXPECT_EQ(NeuTtsPrompt::normalizeText("\uFF21\uFB01"), "Afi");  // full-width A, the fi ligature
    EXPECT_EQ(NeuTtsPrompt::normalizeText("Keep  CASE 12"), "Keep  CASE 12");
    const auto curly = NeuTtsPrompt::buildIds(*tokenizer, "it\u2019s", Reference{{}, "\u201CHi\u201D"}, "neutral");
    const auto straight = NeuTtsPrompt::buildIds(*tokenizer, "it's", Reference{{}, "\"Hi\""}, "neutral");
    ASSERT_TRUE(curly && straight);
    EXPECT_EQ(*curly, *straight);
}

TEST_F(NeuTtsPromptTest, AcceptsAPromptFillingTheWindowAndNoLonger)
{
    // 3 markers + "Hi. he" (5 ids) + codes.
    const auto exact = NeuTtsPrompt::buildIds(*tokenizer, "he", Reference{Ids(760, 1), "Hi."}, "neutral");
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->size(), 768U);
    const auto over = NeuTtsPrompt::buildIds(*tokenizer, "he", Reference{Ids(761, 1), "Hi."}, "neutral");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), NeuTtsPromptError::promptTooLong(769, 768));
    EXPECT_EQ(over.error().userMessage(), "Prompt is 769 tokens; prefill window is 768. Use shorter text.");
}

TEST_F(NeuTtsPromptTest, RefusesUnknownEmotionsMissingTokensAndBadCodes)
{
    Json noEnd = tokenizerJson(Json::array(), {});
    noEnd["added_tokens"].erase(1);  // <|TEXT_PROMPT_END|>
    Json noSpeech = tokenizerJson(Json::array(), {});
    noSpeech["added_tokens"].erase(5);
    const auto withoutEnd = make(noEnd);
    const auto withoutSpeech = make(noSpeech);
    struct Case {
        const char* name;
        const NeuTtsBpeTokenizer* tokenizer;
        Reference reference;
        std::string emotion;
        NeuTtsPromptError error;
    };
    const Case cases[] = {
        {"capitalised emotion", tokenizer.get(), {{}, "x"}, "Happy", NeuTtsPromptError::unknownEmotion("Happy")},
        {"emotion token missing", tokenizer.get(), {{}, "x"}, "sad", NeuTtsPromptError::missingSpecialToken("<|SAD|>")},
        {"marker missing", withoutEnd.get(), {{}, "x"}, "neutral", NeuTtsPromptError::missingSpecialToken("<|TEXT_PROMPT_END|>")},
        {"speech_0 missing", withoutSpeech.get(), {{}, "x"}, "neutral", NeuTtsPromptError::missingSpecialToken("<|speech_0|>")},
        {"code past the codebook", tokenizer.get(), {{3, 65536}, "x"}, "neutral",
         NeuTtsPromptError::invalidSpeakerReference("", "code 1 (65536) is outside 0…65535")},
        {"negative code", tokenizer.get(), {{-1}, "x"}, "neutral", NeuTtsPromptError::invalidSpeakerReference("", "code 0 (-1) is outside 0…65535")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto ids = NeuTtsPrompt::buildIds(*c.tokenizer, "he", c.reference, c.emotion);
        ASSERT_FALSE(ids);
        EXPECT_EQ(ids.error(), c.error);
    }
}

TEST_F(NeuTtsPromptTest, ExtractsOnlySpeechTokensAsCodes)
{
    const Ids generated{speech0, speech0 + 65535, speech0 + 65536, speech0 - 1, 903, 256, speech0 + 12};
    const auto codes = NeuTtsPrompt::extractCodes(*tokenizer, generated);
    ASSERT_TRUE(codes);
    EXPECT_EQ(*codes, (Ids{0, 65535, 12}));
    Json noSpeech = tokenizerJson(Json::array(), {});
    noSpeech["added_tokens"].erase(5);
    const auto missing = NeuTtsPrompt::extractCodes(*make(noSpeech), generated);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), NeuTtsPromptError::missingSpecialToken("<|speech_0|>"));
}

TEST(NeuTtsSpeakerReference, DecodesAndRefusesReferenceFiles)
{
    const auto good = Reference::decode(R"({"text": "Hello.", "codes": [0, 65535, 12]})", "reef");
    ASSERT_TRUE(good);
    EXPECT_EQ(*good, (Reference{{0, 65535, 12}, "Hello."}));
    EXPECT_EQ(good->encoded(), R"({"codes":[0,65535,12],"text":"Hello."})");
    EXPECT_EQ(Reference::decode(good->encoded(), "reef"), good);

    struct Case {
        const char* json;
        std::string detail;
    };
    const Case cases[] = {
        {R"({"text": "x"})", "\"codes\" is missing or not an array"},
        {R"({"codes": [1]})", "\"text\" is missing or not a string"},
        {R"({"codes": "1", "text": "x"})", "\"codes\" is missing or not an array"},
        {R"({"codes": [1.5], "text": "x"})", "code 0 is not an integer"},
        // Out of the codebook: would otherwise turn into text or control tokens.
        {R"({"codes": [1, 65536], "text": "x"})", "code 1 (65536) is outside 0…65535"},
        {R"({"codes": [-3], "text": "x"})", "code 0 (-3) is outside 0…65535"},
        {R"([1])", "not a JSON object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto reference = Reference::decode(c.json, "reef");
        ASSERT_FALSE(reference);
        EXPECT_EQ(reference.error(), NeuTtsPromptError::invalidSpeakerReference("reef", c.detail));
    }
    EXPECT_EQ(NeuTtsPromptError::invalidSpeakerReference("reef", "code 1 (65536) is outside 0…65535").userMessage(),
              "The reference of speaker 'reef' is invalid: code 1 (65536) is outside 0…65535");
}

TEST(NeuTtsErrors, EveryCaseHasItsOwnSentence)
{
    using S = NeuTtsSynthesisError;
    struct Case {
        NeuTtsFailure failure;
        std::string message;
    };
    const Case cases[] = {
        {NeuTtsPromptError::unknownSpeaker("Lumen"), "Unknown speaker 'Lumen'. Available: lumen, reef, cobalt, tundra"},
        {NeuTtsPromptError::unknownEmotion("calm"),
         "Unknown emotion 'calm'. Available: angry, disgusted, fearful, happy, neutral, sad, surprised"},
        {NeuTtsPromptError::missingSpecialToken("<|SPEECH_GENERATION_END|>"),
         "Special token <|SPEECH_GENERATION_END|> missing from tokenizer vocabulary"},
        {S::missingOutput("logits_last/kv_k/kv_v"), "Model output 'logits_last/kv_k/kv_v' missing or has unexpected type"},
        {S::of(S::Kind::noSpeechGenerated), "The language model produced no speech tokens"},
        {S::of(S::Kind::invalidTopK, 0), "topK must be at least 1 (got 0)"},
        {S::of(S::Kind::noCandidateToken), "No token could be sampled: every logit was excluded, NaN or negative infinity"},
        {S::of(S::Kind::cancelled), "NeuTTS synthesis was cancelled"},
        // Its own sentence, not a special-token message about "models unavailable".
        {S::of(S::Kind::modelsUnavailable), "NeuTTS models are unavailable"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(c.failure), c.message);
}

}  // namespace
}  // namespace vocalbrook
