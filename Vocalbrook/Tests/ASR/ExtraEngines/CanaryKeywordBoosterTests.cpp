// The keyword booster's edit of a transcript from spotter detections.

#include "Vocalbrook/ASR/Canary/CanaryKeywordBooster.h"

#include <gtest/gtest.h>

using namespace vocalbrook;
using Booster = CanaryKeywordBooster;
using Detection = CtcKeywordSpotter::KeywordDetection;

namespace {

Detection heard(const std::string& term, float score, double startTime = 0.5)
{
    Detection detection;
    detection.term = CustomVocabularyTerm(term);
    detection.score = score;
    detection.startTime = startTime;
    return detection;
}

const Booster::Settings kReplaceOnly{.minScore = 0.5f, .minSimilarity = 0.6f, .maxSimilarity = 0.97f, .insertOnMiss = false,
                                     .insertScoreFloor = 0.0f};
const Booster::Settings kInsert{.minScore = 0.5f, .minSimilarity = 0.6f, .maxSimilarity = 0.97f, .insertOnMiss = true,
                                .insertScoreFloor = 0.7f};

}  // namespace

TEST(CanaryKeywordBooster, EditsTheTranscriptFromDetections)
{
    const struct {
        const char* label;
        std::string transcript;
        std::vector<Detection> detections;
        std::size_t samples;
        Booster::Settings settings;
        Booster::Result expected;
    } cases[] = {
        {"nothing reaches the minimum score: untouched, spacing and all", "  we met  kubernetes ", {heard("Kubernetes", 0.4f)},
         16000, kReplaceOnly, {"  we met  kubernetes ", {}, {}}},
        {"a kept detection re-joins the words even when nothing changes", "  hello  world ", {heard("zzzz", 0.9f)}, 16000,
         kReplaceOnly, {"hello world", {"zzzz"}, {}}},
        {"a similar span is replaced", "we deployed cubernetes today", {heard("Kubernetes", 0.8f)}, 16000, kReplaceOnly,
         {"we deployed Kubernetes today", {"Kubernetes"}, {"Kubernetes"}}},
        {"already there in another case: skipped", "we like KUBERNETES", {heard("Kubernetes", 0.8f)}, 16000, kReplaceOnly,
         {"we like KUBERNETES", {"Kubernetes"}, {}}},
        // Only whole words count as present: "Ada" inside "Canada" is not the term.
        {"inside another word is not present", "flights to Canada", {heard("Ada", 0.9f, 1.0)}, 16000, kInsert,
         {"flights to Canada Ada", {"Ada"}, {"Ada"}}},
        {"the two-word term goes first", "meet john smyth in berlln", {heard("Berlin", 0.95f), heard("John Smith", 0.6f)}, 16000,
         kReplaceOnly, {"meet John Smith in Berlin", {"Berlin", "John Smith"}, {"John Smith", "Berlin"}}},
        {"a span at the upper similarity is left and the term inserted by time",
         "alpha bravo charli delta echo", {heard("charlie", 0.9f, 0.0)}, 16000,
         Booster::Settings{.minScore = 0.5f, .minSimilarity = 0.6f, .maxSimilarity = 6.0f / 7.0f, .insertOnMiss = true,
                           .insertScoreFloor = 0.7f},
         {"charlie alpha bravo charli delta echo", {"charlie"}, {"charlie"}}},
        {"heard at the start: before the first word", "one two three", {heard("zebra", 0.9f, 0.0)}, 16000, kInsert,
         {"zebra one two three", {"zebra"}, {"zebra"}}},
        {"heard past the end: after the last word", "one two three", {heard("zebra", 0.9f, 5.0)}, 16000, kInsert,
         {"one two three zebra", {"zebra"}, {"zebra"}}},
        {"below the insertion floor: detected only", "one two three", {heard("zebra", 0.65f, 0.0)}, 16000, kInsert,
         {"one two three", {"zebra"}, {}}},
        {"no samples: inserted at the end", "one two", {heard("zebra", 0.9f, 0.2)}, 0, kInsert, {"one two zebra", {"zebra"}, {"zebra"}}},
        {"no words: nothing to replace or insert into", "   ", {heard("zebra", 0.9f, 0.2)}, 16000, kInsert, {"", {"zebra"}, {}}},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(Booster::apply(entry.transcript, entry.detections, entry.samples, entry.settings), entry.expected)
            << entry.label;
}

TEST(CanaryKeywordBooster, TheBestDetectionOfATermDecides)
{
    // 0.8 at the start, then 0.9 at the end: one entry, placed by the 0.9 detection's time.
    const auto result = Booster::apply("one two three four", {heard("Zed", 0.8f, 0.0), heard("zed", 0.9f, 1.0)}, 16000, kInsert);
    EXPECT_EQ(result.text, "one two three four zed");
    EXPECT_EQ(result.detected, (std::vector<std::string>{"zed"}));
    EXPECT_EQ(result.applied, (std::vector<std::string>{"zed"}));
    // Of equal scores the first stays.
    const auto first = Booster::apply("one two three four", {heard("Zed", 0.9f, 0.0), heard("zed", 0.9f, 1.0)}, 16000, kInsert);
    EXPECT_EQ(first.text, "Zed one two three four");
    // Halves round away from zero: 0.5 of four words is position 2.
    EXPECT_EQ(Booster::apply("a b c d", {heard("zz", 0.9f, 0.5)}, 16000, kInsert).text, "a b zz c d");
    EXPECT_EQ(Booster::apply("a b c", {heard("zz", 0.9f, 0.5)}, 16000, kInsert).text, "a b zz c");
}
