#include <Vocalbrook/TTS/PocketTTS/Pipeline/PocketTtsTextChunking.h>

#include "PocketTtsFixtures.h"

#include <gtest/gtest.h>

namespace vocalbrook {
namespace {

using namespace PocketTtsSynthesizer;
using L = PocketTtsLanguage;

// Every character one token, so budgets are character counts (plus one "▁" per space and one in front).
const SentencePieceTokenizer& characterTokenizer()
{
    static const SentencePieceTokenizer tokenizer = [] {
        const std::string model
            = testing::characterModel(U"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.,;:!?'\"");
        return *SentencePieceTokenizer::make({reinterpret_cast<const std::uint8_t*>(model.data()), model.size()});
    }();
    return tokenizer;
}

std::int64_t tokens(std::string_view text)
{
    return static_cast<std::int64_t>(characterTokenizer().encode(text).size());
}

TEST(PocketTtsTextNormalisation, NormalizeText)
{
    const std::string pad(8, ' ');
    struct Case {
        std::string input;
        bool mid;
        L language;
        NormalizedText expected;
    };
    const std::vector<Case> cases{
        {"hello world", false, L::english, {pad + "Hello world.", 3}},
        {"one two three four five,", false, L::english, {"One two three four five.", 1}},
        {"one two three four five,;:", false, L::english, {"One two three four five.", 1}},
        {"and then it went on", true, L::english, {"and then it went on", 1}},
        {"yes", true, L::english, {"yes", 1}},
        {"", false, L::english, {pad, 3}},
        {"  \n 3 apples\t\tand  \n pears  ", false, L::english, {pad + "3 apples and pears.", 3}},
        {"\u201Cquoted\u201D it\u2019s", false, L::english, {pad + "\"quoted\" it's.", 3}},
        {"\u00ABsalut\u00BB\u00A0toi", false, L::french24L, {pad + "\"salut\" toi.", 3}},
        // Outside French the guillemets stay; the no-break space is still a space to "\s".
        {"\u00ABsalut\u00BB\u00A0toi", false, L::german, {pad + "\u00ABsalut\u00BB toi.", 3}},
        {"\u00DFtra\u00DFe is long but fine here", false, L::german, {"SStra\u00DFe is long but fine here.", 1}},
        {"what?", false, L::english, {pad + "What?", 3}},
    };
    for (const Case& c : cases) {
        const NormalizedText result = normalizeText(c.input, c.mid, c.language);
        EXPECT_EQ(result.text, c.expected.text) << c.input;
        EXPECT_EQ(result.framesAfterEos, c.expected.framesAfterEos) << c.input;
    }
}

TEST(PocketTtsTextNormalisation, FrameEstimatesAndTokenBudgets)
{
    for (const auto& [text, frames] : std::vector<std::pair<std::string, std::int64_t>>{
             {"", 25}, {"one", 32}, {"one two", 38}, {" one\ttwo\u2003three ", 44}})
        EXPECT_EQ(estimateRequiredCacheFrames(text), frames) << text;

    EXPECT_EQ(effectiveMaxTokensPerChunk(512, 0), 511);
    EXPECT_EQ(effectiveMaxTokensPerChunk(50, 100), 50);
    EXPECT_EQ(effectiveMaxTokensPerChunk(512, 510), 1);
    EXPECT_EQ(effectiveMaxTokensPerChunk(512, 511).error().text,
              "PocketTTS voice conditioning uses 511 of 512 cache positions, leaving too little room for generation");
    EXPECT_EQ(effectiveMaxTokensPerChunk(0, 600).error().text, "PocketTTS maxTokensPerChunk must be greater than zero");
    EXPECT_EQ(effectiveMaxTokensPerChunk(5, -1).error().text, "PocketTTS voice cache position cannot be negative");
    EXPECT_EQ(effectiveMaxTokensPerChunk(5, -1).error().kind, PocketTTSError::Kind::processingFailed);
}

TEST(PocketTtsTextSplitting, SentencesAndClauses)
{
    using List = std::vector<std::string>;
    struct Case {
        std::string text;
        L language;
        List sentences;
    };
    const std::vector<Case> cases{
        {"Dr. Smith arrived. He sat.", L::english, {"Dr. Smith arrived.", "He sat."}},
        {"Mr. Smith arrived.", L::english, {"Mr. Smith arrived."}},
        {"Dr. Smith arrived.", L::french24L, {"Dr. Smith arrived."}},
        {"Mr. Smith arrived.", L::french24L, {"Mr.", "Smith arrived."}},
        {"M. Dupont part.", L::french24L, {"M. Dupont part."}},
        {"J. Smith paid 3.5 euros. Done", L::english, {"J. Smith paid 3.5 euros.", "Done"}},
        {"See e.g. this.", L::english, {"See e.", "g.", "this."}},
        {"Wait!! Really?", L::english, {"Wait!", "!", "Really?"}},
        {"no end", L::english, {"no end"}},
    };
    for (const Case& c : cases) EXPECT_EQ(splitSentences(c.text, c.language), c.sentences) << c.text;

    EXPECT_EQ(splitAtClauseBoundaries("we paid 1,000 euros, then left; done: ok"),
              (List{"we paid 1,000 euros,", "then left;", "done:", "ok"}));
    EXPECT_EQ(splitAtClauseBoundaries("a,b"), (List{"a,", "b"}));
    EXPECT_EQ(splitAtClauseBoundaries(",1,"), (List{",", "1,"}));
}

TEST(PocketTtsTextSplitting, WordsFillTheBudgetAndTheTailIsRebalanced)
{
    const auto& tokenizer = characterTokenizer();
    using List = std::vector<std::string>;
    // A word too long for any budget stays whole, on its own.
    EXPECT_EQ(splitAtWordBoundaries("supercalifragilistic", tokenizer, 3, std::nullopt, L::english), List{"supercalifragilistic"});
    // A budget that holds two short words but not three.
    const std::int64_t budget = tokens(normalizeText("aa bb", false, L::english).text);
    ASSERT_LT(budget, tokens(normalizeText("aa bb cc", false, L::english).text));
    // Greedy filling gives "aa bb" / "cc"; both sides still fit after moving "bb", so it moves.
    EXPECT_EQ(splitAtWordBoundaries("aa bb cc", tokenizer, budget, std::nullopt, L::english), (List{"aa", "bb cc"}));
    // A budget the shorter first chunk could not meet after the move: kept as it was.
    const std::int64_t tight = tokens(normalizeText("aaaa bb", false, L::english).text);
    EXPECT_EQ(splitAtWordBoundaries("aaaa bb cccccc", tokenizer, tight, std::nullopt, L::english), (List{"aaaa bb", "cccccc"}));
}

TEST(PocketTtsTextSplitting, ChunksRespectBudgetsCacheAndMergeRules)
{
    const auto& tokenizer = characterTokenizer();
    using Chunks = std::vector<TextChunk>;
    EXPECT_EQ(chunkTextWithMetadata("", tokenizer, 512, 50, std::nullopt, L::english), (Chunks{{"", false}}));
    EXPECT_EQ(chunkTextWithMetadata(" \n\t ", tokenizer, 512, 50, std::nullopt, L::english), (Chunks{{"", false}}));
    EXPECT_EQ(chunkTextWithMetadata("Short one. Second one.", tokenizer, 512, 50, std::nullopt, L::english),
              (Chunks{{"Short one. Second one.", false}}));
    // Preferred 12 tokens: sentences stay apart.
    EXPECT_EQ(chunkTextWithMetadata("Short one. Second one.", tokenizer, 512, 12, std::nullopt, L::english),
              (Chunks{{"Short one.", false}, {"Second one.", false}}));

    // A sentence over budget is cut at its clauses; the later pieces are mid-sentence and merge
    // with each other but never with the first piece.
    const std::string text = "Hi. Alpha beta, gamma delta, epsilon zeta.";
    const std::int64_t budget = tokens(normalizeText("Alpha beta, gamma delta,", false, L::english).text);
    const auto chunks = chunkTextWithMetadata(text, tokenizer, budget, std::nullopt, std::nullopt, L::english);
    ASSERT_GE(chunks.size(), 2U);
    EXPECT_EQ(chunks.front(), (TextChunk{"Hi. Alpha beta, gamma delta,", false}));
    EXPECT_EQ(chunks.back(), (TextChunk{"epsilon zeta.", true}));

    // The cache: at position p a text with t tokens and w words needs p + t + frames ≤ 512.
    const std::string sentence = "One two three four five six.";
    const std::int64_t need = tokens(normalizeText(sentence, false, L::english).text) + estimateRequiredCacheFrames(sentence);
    EXPECT_EQ(chunkTextWithMetadata(sentence, tokenizer, 512, 512, 512 - need, L::english).size(), 1U);
    EXPECT_GT(chunkTextWithMetadata(sentence, tokenizer, 512, 512, 512 - need + 1, L::english).size(), 1U);
}

}  // namespace
}  // namespace vocalbrook
