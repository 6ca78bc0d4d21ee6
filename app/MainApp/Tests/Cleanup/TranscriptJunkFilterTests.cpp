#include "Cleanup/TranscriptJunkFilter.h"

#include <gtest/gtest.h>

namespace {

using TranscriptJunkFilter::Signal;

TimestampedSegment segment(std::string text, double start, double end, std::optional<double> overlap = std::nullopt,
                           std::vector<WordStamp> words = {})
{
    return TimestampedSegment {start, end, std::move(text), "", std::move(words), overlap};
}

TimestampedSegment withConfidence(float confidence)
{
    return segment("fine words", 0, 2, std::nullopt, {WordStamp {"fine", 0, 1, confidence}});
}

TEST(TranscriptJunkFilter, SignalsOfOneSegment)
{
    struct Case {
        const char* name;
        TimestampedSegment segment;
        std::set<Signal> signals;
    };
    const Case cases[] = {
        {"punctuation over silence", segment("...", 0, 1, 0.0), {Signal::noLetters, Signal::noSpeechOverlap}},
        {"punctuation, no voice measurement", segment("...", 0, 1), {Signal::noLetters}},
        {"some speech overlap", segment("hello", 0, 1, 0.2), {}},
        {"31 letters in a second", segment(std::string(31, 'a'), 0, 1), {Signal::implausibleTiming}},
        {"30 letters in a second", segment(std::string(30, 'a'), 0, 1), {}},
        {"no duration with a letter", segment("a", 2, 2), {Signal::implausibleTiming}},
        {"no duration, punctuation only", segment("!", 2, 2), {Signal::noLetters}},
        {"no duration, punctuation, a hurried word",
         segment("!", 2, 2, std::nullopt, {WordStamp {"abcd", 0, 0.04, {}}}),
         {Signal::noLetters, Signal::implausibleTiming}},
        {"four letters in 0.04 s", segment("abcd", 0, 1, std::nullopt, {WordStamp {"abcd", 0, 0.04, {}}}),
         {Signal::implausibleTiming}},
        {"three letters in 0.04 s", segment("abc", 0, 1, std::nullopt, {WordStamp {"abc", 0, 0.04, {}}}), {}},
        {"four letters in 0.05 s", segment("abcd", 0, 1, std::nullopt, {WordStamp {"abcd", 0, 0.05, {}}}), {}},
        {"digits of another script count", segment("\xD9\xA3", 0, 1), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto verdicts = TranscriptJunkFilter::assess(std::span(&c.segment, 1));
        ASSERT_EQ(verdicts.size(), 1U);
        EXPECT_EQ(verdicts[0].signals, c.signals);
    }
}

TEST(TranscriptJunkFilter, ConfidenceFenceNeedsFourSegmentsAndInterpolates)
{
    EXPECT_EQ(TranscriptJunkFilter::confidenceFence(std::vector {withConfidence(0.9F), withConfidence(0.9F), withConfidence(0.01F)}),
              std::nullopt);

    const std::vector fourValues {withConfidence(0.6F), withConfidence(0.1F), withConfidence(0.9F), withConfidence(0.5F)};
    const auto fence = TranscriptJunkFilter::confidenceFence(fourValues);
    ASSERT_TRUE(fence);
    EXPECT_NEAR(*fence, -0.0125F, 1e-6F);

    const std::vector five {withConfidence(0.9F), withConfidence(0.9F), withConfidence(0.9F), withConfidence(0.9F),
                            withConfidence(0.5F)};
    EXPECT_EQ(TranscriptJunkFilter::confidenceFence(five), 0.9F);
    const auto verdicts = TranscriptJunkFilter::assess(five);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(verdicts[i].signals.empty()) << i;  // at the fence, not below it
    }
    EXPECT_EQ(verdicts[4].signals, std::set {Signal::confidenceOutlier});
}

TEST(TranscriptJunkFilter, MeanIgnoresWordsWithoutConfidence)
{
    const auto mixed = segment("a b c", 0, 1, std::nullopt,
                               {WordStamp {"a", 0, 0.1, 0.5F}, WordStamp {"b", 0.1, 0.2, {}}, WordStamp {"c", 0.2, 0.3, 1.0F}});
    EXPECT_EQ(TranscriptJunkFilter::meanWordConfidence(mixed), 0.75F);
    EXPECT_EQ(TranscriptJunkFilter::meanWordConfidence(segment("x", 0, 1, std::nullopt, {WordStamp {"x", 0, 1, {}}})),
              std::nullopt);
}

TEST(TranscriptJunkFilter, DropsOnlyOnTwoSignalsAndKeepsOrder)
{
    EXPECT_EQ(TranscriptJunkFilter::filter(std::vector<TimestampedSegment> {}), TranscriptJunkFilter::Result {});
    const std::vector input {segment("one", 0, 1), segment("...", 1, 2, 0.0), segment("...", 2, 3), segment("two", 3, 4)};
    const auto result = TranscriptJunkFilter::filter(input);
    EXPECT_EQ(result.kept, (std::vector {input[0], input[2], input[3]}));
    ASSERT_EQ(result.dropped.size(), 1U);
    EXPECT_EQ(result.dropped[0].segment, input[1]);
    EXPECT_EQ(result.dropped[0].signals, (std::set {Signal::noLetters, Signal::noSpeechOverlap}));
}

}  // namespace
