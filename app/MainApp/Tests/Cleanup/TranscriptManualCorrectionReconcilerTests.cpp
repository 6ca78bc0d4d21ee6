#include "Cleanup/TranscriptManualCorrectionReconciler.h"

#include <gtest/gtest.h>

namespace {

namespace Reconciler = TranscriptManualCorrectionReconciler;

TranscriptTurnRow turn(std::string meeting, std::int64_t idx, std::string raw, std::string text = {})
{
    TranscriptTurnRow row;
    row.meetingID = std::move(meeting);
    row.idx = idx;
    row.text = text.empty() ? raw : std::move(text);
    row.rawText = std::move(raw);
    return row;
}

TranscriptCorrectionRow correction(std::string id, TranscriptCorrectionOrigin origin, std::int64_t turnIndex,
                                   std::string original, std::string replacement, std::int64_t sourceStart,
                                   std::int64_t correctedStart)
{
    TranscriptCorrectionRow row;
    row.id = std::move(id);
    row.meetingID = "OLD";
    row.turnIndex = turnIndex;
    row.origin = origin;
    row.sourceUTF16Start = sourceStart;
    row.sourceUTF16Length = static_cast<std::int64_t>(original.size());  // ASCII fixtures
    row.correctedUTF16Start = correctedStart;
    row.correctedUTF16Length = static_cast<std::int64_t>(replacement.size());
    row.originalText = std::move(original);
    row.replacementText = std::move(replacement);
    row.createdAt = jsonenc::Timestamp {std::chrono::milliseconds(42)};
    return row;
}

TranscriptCorrectionRow manual(std::string id, std::int64_t turnIndex, std::string original, std::string replacement,
                               std::int64_t start)
{
    return correction(std::move(id), TranscriptCorrectionOrigin::manual, turnIndex, std::move(original),
                      std::move(replacement), start, start);
}

TranscriptCorrectionRow dictionary(std::string id, std::int64_t turnIndex, std::string original,
                                   std::string replacement, std::int64_t sourceStart, std::int64_t correctedStart)
{
    auto row = correction(std::move(id), TranscriptCorrectionOrigin::terminology, turnIndex, std::move(original),
                          std::move(replacement), sourceStart, correctedStart);
    row.meetingID = "NEW";
    return row;
}

TEST(TranscriptManualCorrectionReconciler, WithoutManualCorrectionsTheRebuildPassesThroughUnsorted)
{
    const std::vector stored {turn("OLD", 0, "ios")};
    const std::vector storedCorrections {dictionary("d0", 0, "ios", "iOS", 0, 0)};
    const std::vector processed {turn("NEW", 0, "b a", "B A")};
    const std::vector processedCorrections {dictionary("z", 0, "a", "A", 2, 2), dictionary("y", 0, "b", "B", 0, 0)};
    const auto result = Reconciler::reconcile(stored, storedCorrections, processed, processedCorrections);
    EXPECT_EQ(result, (Reconciler::Result {processed, processedCorrections, false}));
}

TEST(TranscriptManualCorrectionReconciler, ACorrectionKeepsItsOrdinalAcrossTurns)
{
    const std::vector stored {turn("OLD", 2, "say hello"), turn("OLD", 5, "hello there"), turn("OLD", 9, "hello")};
    const auto fix = manual("m1", 5, "hello", "Hello!", 0);
    const std::vector processed {turn("NEW", 1, "nothing"), turn("NEW", 3, "a hello"), turn("NEW", 6, "b c hello")};
    const auto result = Reconciler::reconcile(stored, std::vector {fix}, processed, {});
    ASSERT_FALSE(result.retainedExisting);
    ASSERT_EQ(result.corrections.size(), 1U);
    const auto& placed = result.corrections[0];
    EXPECT_EQ(placed.id, "m1");
    EXPECT_EQ(placed.meetingID, "NEW");
    EXPECT_EQ(placed.turnIndex, 6);
    EXPECT_EQ(placed.sourceUTF16Start, 4);
    EXPECT_EQ(placed.correctedUTF16Start, 4);
    EXPECT_EQ(placed.correctedUTF16Length, 6);
    EXPECT_EQ(placed.replacementText, "Hello!");
    EXPECT_EQ(placed.createdAt, fix.createdAt);
    EXPECT_EQ(result.turns[2].text, "b c Hello!");
    EXPECT_EQ(result.turns[2].rawText, "b c hello");
}

TEST(TranscriptManualCorrectionReconciler, UncertainPlacementsKeepTheStoredTranscript)
{
    struct Case {
        const char* name;
        std::vector<TranscriptTurnRow> stored;
        std::vector<TranscriptCorrectionRow> storedCorrections;
        std::vector<TranscriptTurnRow> processed;
        std::vector<TranscriptCorrectionRow> processedCorrections;
    };
    const std::vector<Case> cases = {
        {"second of two occurrences, one left", {turn("OLD", 0, "go go")}, {manual("m", 0, "go", "Go", 3)},
         {turn("NEW", 0, "go")}, {}},
        {"the stored text changed", {turn("OLD", 0, "hello")}, {manual("m", 0, "help", "Help", 0)},
         {turn("NEW", 0, "help")}, {}},
        {"an empty original", {turn("OLD", 0, "hello")}, {manual("m", 0, "", "x", 0)}, {turn("NEW", 0, "hello")}, {}},
        {"the turn is gone", {turn("OLD", 0, "hello")}, {manual("m", 4, "hello", "x", 0)}, {turn("NEW", 0, "hello")}, {}},
        {"a range past the end", {turn("OLD", 0, "hi")}, {manual("m", 0, "hi!", "x", 0)}, {turn("NEW", 0, "hi!")}, {}},
        {"overlapping manual corrections", {turn("OLD", 0, "abcd")},
         {manual("m1", 0, "abc", "X", 0), manual("m2", 0, "bcd", "Y", 1)}, {turn("NEW", 0, "abcd")}, {}},
        {"a swallowed occurrence", {turn("OLD", 0, "aaa")}, {manual("m", 0, "aa", "b", 1)}, {turn("NEW", 0, "aaa")}, {}},
        {"a dictionary correction half inside", {turn("OLD", 0, "netties now")}, {manual("m", 0, "netties now", "N", 0)},
         {turn("NEW", 0, "say cooper netties now", "say Kubernetes now")},
         {dictionary("d", 0, "cooper netties", "Kubernetes", 4, 4)}},
        {"a split character", {turn("OLD", 0, "e\xCC\x81x")}, {manual("m", 0, "e", "E", 0)},
         {turn("NEW", 0, "e\xCC\x81x")}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto storedCorrections = c.storedCorrections;
        storedCorrections.push_back(dictionary("t", 0, "x", "X", 0, 0));
        const auto result = Reconciler::reconcile(c.stored, storedCorrections, c.processed, c.processedCorrections);
        EXPECT_EQ(result, (Reconciler::Result {c.stored, storedCorrections, true}));
    }
}

TEST(TranscriptManualCorrectionReconciler, ManualTextTakesTheVisibleRangeAndShiftsLaterCorrections)
{
    // The earlier dictionary correction made the turn 3 units longer: raw 10..14 is 13..17 in the text.
    const std::vector stored {turn("OLD", 0, "wxyz")};
    const std::vector manualFixes {manual("m", 0, "wxyz", "WXYZ!", 0)};
    const std::vector processed {turn("NEW", 0, "k8s is at wxyz end", "K8S.io is at wxyz END"), turn("NEW", 1, "k8s")};
    const std::vector processedCorrections {dictionary("d2", 1, "k8s", "K8S", 0, 0), dictionary("d1", 0, "end", "END", 15, 18),
                                            dictionary("d0", 0, "k8s", "K8S.io", 0, 0)};
    const auto result = Reconciler::reconcile(stored, manualFixes, processed, processedCorrections);
    ASSERT_FALSE(result.retainedExisting);
    EXPECT_EQ(result.turns[0].text, "K8S.io is at WXYZ! END");
    ASSERT_EQ(result.corrections.size(), 4U);
    std::vector<std::string> order;
    for (const auto& row : result.corrections) {
        order.push_back(row.id);
    }
    EXPECT_EQ(order, (std::vector<std::string> {"d0", "m", "d1", "d2"}));  // by turn, corrected start, id
    EXPECT_EQ(result.corrections[1].sourceUTF16Start, 10);
    EXPECT_EQ(result.corrections[1].correctedUTF16Start, 13);
    EXPECT_EQ(result.corrections[1].correctedUTF16Length, 5);
    EXPECT_EQ(result.corrections[2].correctedUTF16Start, 19);  // after the span: moved by the difference
    EXPECT_EQ(result.corrections[0].correctedUTF16Start, 0);
    EXPECT_EQ(result.corrections[3].correctedUTF16Start, 0);  // another turn
}

TEST(TranscriptManualCorrectionReconciler, ADictionaryCorrectionInsideIsReplacedAndTouchingManualsBothLand)
{
    const auto inside = Reconciler::reconcile(
        std::vector {turn("OLD", 0, "cooper netties now")}, std::vector {manual("m", 0, "cooper netties now", "K now", 0)},
        std::vector {turn("NEW", 0, "say cooper netties now", "say Kubernetes now")},
        std::vector {dictionary("d", 0, "cooper netties", "Kubernetes", 4, 4)});
    ASSERT_FALSE(inside.retainedExisting);
    EXPECT_EQ(inside.turns[0].text, "say K now");
    ASSERT_EQ(inside.corrections.size(), 1U);
    EXPECT_EQ(inside.corrections[0].id, "m");

    const auto touching = Reconciler::reconcile(std::vector {turn("OLD", 0, "abcd")},
                                                std::vector {manual("m2", 0, "cd", "CD", 2), manual("m1", 0, "ab", "A", 0)},
                                                std::vector {turn("NEW", 0, "abcd")}, {});
    ASSERT_FALSE(touching.retainedExisting);
    EXPECT_EQ(touching.turns[0].text, "ACD");
    ASSERT_EQ(touching.corrections.size(), 2U);
    EXPECT_EQ(touching.corrections[1].correctedUTF16Start, 1);
}

}  // namespace
