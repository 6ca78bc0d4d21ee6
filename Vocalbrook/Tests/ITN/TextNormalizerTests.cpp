#include <Vocalbrook/ITN/TextNormalizer.h>

#include "TestFixtures.h"

#include <gtest/gtest.h>

namespace vocalbrook {
namespace {

TEST(TextNormalizer, WithoutAnEngineEverythingComesBackUnchanged)
{
    const TextNormalizer& normalizer = TextNormalizer::shared();
    EXPECT_EQ(&normalizer, &TextNormalizer::shared());
    EXPECT_FALSE(normalizer.isNativeAvailable());
    EXPECT_FALSE(normalizer.isTnAvailable());
    EXPECT_EQ(normalizer.version(), std::nullopt);
    const std::string spoken = "twenty five dollars on the third of may";
    EXPECT_EQ(normalizer.normalize(spoken), spoken);
    EXPECT_EQ(normalizer.normalizeSentence(spoken), spoken);
    EXPECT_EQ(normalizer.normalizeSentence(spoken, 4), spoken);
    EXPECT_EQ(normalizer.tnNormalize("$25"), "$25");
    EXPECT_EQ(normalizer.tnNormalizeSentence("$25"), "$25");
    ASRResult result;
    result.text = "hello";
    result.confidence = 0.9f;
    result.tokenTimings = std::vector<TokenTiming>{{"\u2581hello", 7, 0.1, 0.4, 0.9f}};
    result.ctcAppliedTerms = std::vector<std::string>{"Tallyhollow"};
    EXPECT_EQ(normalizer.normalize(result), result);
}

TEST(TextNormalizer, RuleChangesAreRefusedWithAWarning)
{
    testing::ScopedLogCapture capture;
    const TextNormalizer& normalizer = TextNormalizer::shared();
    normalizer.addRule("tally hollow", "Tallyhollow");
    normalizer.addRule("vocal brook", "Vocalbrook");
    EXPECT_EQ(normalizer.ruleCount(), 0);
    EXPECT_FALSE(normalizer.removeRule("tally hollow"));
    normalizer.clearRules();
    const auto records = capture.sink().records();
    ASSERT_EQ(records.size(), 2u);
    for (const auto& record : records) {
        EXPECT_EQ(record.category, "ITN");
        EXPECT_EQ(record.type, UnifiedLogType::error);  // warnings reach the log as its error type
        EXPECT_EQ(record.message, "addRule ignored: NemoTextProcessing engine not linked");
    }
}

}  // namespace
}  // namespace vocalbrook
