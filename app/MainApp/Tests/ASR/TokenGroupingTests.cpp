// Token timings into sentence segments and timed words, and the segment records' JSON.
#include "ASR/ParakeetTokenGrouping.h"
#include "ASR/TranscriptSegments.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using vocalbrook::TokenTiming;

namespace {

TokenTiming t(std::string text, double start, double end, float confidence = 0.9f)
{
    return {std::move(text), 0, start, end, confidence};
}

// Word-initial pieces "w0" … at one per 0.1 s.
std::vector<TokenTiming> words(int count, double from = 0.0)
{
    std::vector<TokenTiming> tokens;
    for (int i = 0; i < count; ++i) tokens.push_back(t(" w" + std::to_string(i), from + i * 0.1, from + i * 0.1 + 0.1));
    return tokens;
}

std::vector<std::string> textsOf(const std::vector<TimestampedSegment>& segments)
{
    std::vector<std::string> texts;
    for (const auto& segment : segments) texts.push_back(segment.text);
    return texts;
}

}  // namespace

TEST(TokenGrouping, NothingToGroup)
{
    EXPECT_TRUE(ParakeetTokenGrouping::groupIntoSegments({}).empty());
    EXPECT_TRUE(ParakeetTokenGrouping::groupIntoSegments({t(" ", 0, 1), t("", 1, 2)}).empty());
}

TEST(TokenGrouping, AQuestionKeepsItsPunctuationOnTheWords)
{
    const auto segments = ParakeetTokenGrouping::groupIntoSegments(
        {t(" Well", 0.5, 0.8, 0.8f), t(",", 0.8, 0.9, 1.0f), t(" why", 1.0, 1.2), t(" not", 1.2, 1.5), t("?", 1.5, 1.6)});
    ASSERT_EQ(segments.size(), 1u);
    const TimestampedSegment& segment = segments[0];
    EXPECT_EQ(segment.text, "Well, why not?");
    EXPECT_DOUBLE_EQ(segment.start, 0.5);
    EXPECT_DOUBLE_EQ(segment.end, 1.6);
    EXPECT_EQ(segment.speaker, "");
    ASSERT_EQ(segment.words.size(), 3u);
    EXPECT_EQ(segment.words[0], (WordStamp{"Well,", 0.5, 0.9, 0.9f}));
    EXPECT_EQ(segment.words[2].word, "not?");
}

TEST(TokenGrouping, LongSentencesEndAtTheNextWordBoundary)
{
    // 25 tokens, no sentence end; the 20th is followed by a piece of the same word.
    std::vector<TokenTiming> tokens = words(20);
    tokens.push_back(t("ing", 2.0, 2.1));
    for (const TokenTiming& token : words(4, 2.1)) tokens.push_back(token);
    const auto segments = ParakeetTokenGrouping::groupIntoSegments(tokens);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_TRUE(segments[0].text.ends_with("w19ing"));
    EXPECT_EQ(segments[1].text, "w0 w1 w2 w3");

    // A sentence end among the first 19 tokens ends the segment there: "3." then "14".
    const auto decimal = ParakeetTokenGrouping::groupIntoSegments({t(" Pi", 0, 0.1), t(" is", 0.1, 0.2), t(" 3", 0.2, 0.3),
                                                                  t(".", 0.3, 0.4), t("14", 0.4, 0.5)});
    EXPECT_EQ(textsOf(decimal), (std::vector<std::string>{"Pi is 3.", "14"}));
}

TEST(TokenGrouping, WordsAreCappedAtTwoSecondsButSegmentsAreNot)
{
    const auto segments = ParakeetTokenGrouping::groupIntoSegments({t(" lo", 1.0, 2.0, 0.5f), t("ng", 2.0, 4.4, 1.0f)});
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_DOUBLE_EQ(segments[0].end, 4.4);
    ASSERT_EQ(segments[0].words.size(), 1u);
    EXPECT_EQ(segments[0].words[0], (WordStamp{"long", 1.0, 3.0, 0.75f}));

    const auto single = ParakeetTokenGrouping::groupIntoSegments({t(" Hi", 0.0, 0.3, 0.4f)});
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].words, (std::vector<WordStamp>{{"Hi", 0.0, 0.3, 0.4f}}));
}

TEST(TranscriptSegments, JsonReadsWhatEarlierRecordsHoldAndWritesWordsAlways)
{
    const auto minimal = decodeSegment(R"({"start": 1, "end": 2, "text": "a", "speaker": "S1"})");
    ASSERT_TRUE(minimal);
    EXPECT_TRUE(minimal->words.empty());
    EXPECT_EQ(minimal->speechOverlap, std::nullopt);
    const auto nullWords = decodeSegment(R"({"start": 1, "end": 2, "text": "a", "speaker": "", "words": null})");
    ASSERT_TRUE(nullWords);
    EXPECT_TRUE(nullWords->words.empty());
    EXPECT_FALSE(decodeSegment(R"({"start": 1, "end": 2, "text": "a"})"));

    const auto written = nlohmann::json::parse(encodeSegment(*minimal));
    EXPECT_EQ(written.at("words"), nlohmann::json::array());
    EXPECT_FALSE(written.contains("speechOverlap"));

    TimestampedSegment full = *minimal;
    full.words = {{"a", 1.0, 1.5, std::nullopt}, {"b", 1.5, 2.0, 0.25f}};
    full.speechOverlap = 0.0;
    const auto document = nlohmann::json::parse(encodeSegment(full));
    EXPECT_FALSE(document.at("words")[0].contains("confidence"));
    EXPECT_EQ(document.at("speechOverlap"), 0.0);
    EXPECT_EQ(decodeSegment(document.dump()), full);
    EXPECT_NE((WordStamp{"a", 0, 1, 0.0f}), (WordStamp{"a", 0, 1, std::nullopt}));
}

TEST(TranscriptSegments, ErrorAndStateTexts)
{
    EXPECT_EQ(TranscriptionError::modelNotLoaded().userMessage(), "Transcription model not loaded");
    EXPECT_EQ(TranscriptionError::streamingNotSupported().userMessage(),
              "This engine does not support sample-based live transcription");
    EXPECT_EQ(toString(EngineModelState::downloading), "downloading");
}
