#include "Naming/Voices/SpeakerMatcher.h"
#include "Naming/Voices/SpeakerProfileExpiry.h"
#include "Naming/Voices/SpeakerProfileStore.h"
#include "Naming/Voices/SpeakerPseudonym.h"
#include "Naming/Voices/VoicePseudonymizer.h"
#include "VoiceTestTime.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using M = SpeakerMatcher;

SpeakerConfirmation confirmation(std::string slug, std::string cluster, Embedding embedding, double seconds,
                                 VoiceTimestamp createdAt)
{
    return SpeakerConfirmation {slug + "|" + cluster, slug, cluster, std::move(embedding), seconds, createdAt};
}

}  // namespace

TEST(SpeakerMatcherArithmetic, RunningAndMergedCentroids)
{
    EXPECT_EQ(M::updateCentroid(Embedding {1, 1}, 3, {5, 5}), (M::Centroid {{2, 2}, 4}));
    const Embedding wide(256, 0.5F);
    EXPECT_EQ(M::updateCentroid(std::nullopt, 9, wide), (M::Centroid {wide, 1}));
    EXPECT_EQ(M::updateCentroid(Embedding {}, 9, {1}), (M::Centroid {{1}, 1}));
    EXPECT_FALSE(M::updateCentroid(wide, 3, Embedding(192, 1.0F)));
    EXPECT_FALSE(M::updateCentroid(wide, 3, {}));

    struct Case {
        const char* name;
        std::optional<Embedding> a;
        std::int64_t aCount;
        std::optional<Embedding> b;
        std::int64_t bCount;
        M::MergedCentroid expected;
    };
    const Case cases[] = {
        {"weighted by count", Embedding {0, 0}, 1, Embedding {4, 4}, 3, {Embedding {3, 3}, 4}},
        {"both counts zero", Embedding {1, 2}, 0, Embedding {3, 4}, 0, {Embedding {0, 0}, 0}},
        {"total below two divides by one", Embedding {2, 2}, 1, Embedding {6, 6}, 0, {Embedding {2, 2}, 1}},
        {"lengths differ: larger count", Embedding {1}, 1, Embedding {2, 2}, 5, {Embedding {2, 2}, 6}},
        {"lengths differ: a on a tie", Embedding {1}, 2, Embedding {2, 2}, 2, {Embedding {1}, 4}},
        {"only b", std::nullopt, 2, Embedding {7}, 1, {Embedding {7}, 3}},
        {"neither", std::nullopt, 2, std::nullopt, 1, {std::nullopt, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(M::mergeCentroids(c.a, c.aCount, c.b, c.bCount), c.expected);
    }

    EXPECT_EQ(M::meanEmbedding(std::vector<Embedding> {{1, 2}, {3, 4}}), (Embedding {2, 3}));
    EXPECT_FALSE(M::meanEmbedding(std::vector<Embedding> {{1, 2}, {3}}));
    EXPECT_FALSE(M::meanEmbedding(std::vector<Embedding> {}));
    EXPECT_FALSE(M::meanEmbedding(std::vector<Embedding> {{}, {}}));
}

TEST(SpeakerMatcherRecompute, ALegacyVoiceKeepsItsBaselineAndFoldsInItsFirstConfirmation)
{
    StoredSpeaker legacy;
    legacy.name = "Ann";
    for (int i = 0; i < 10; ++i) {
        legacy.embeddings.push_back({float(i), 0});
    }
    legacy.centroid = Embedding {4, 4};
    legacy.centroidSampleCount = 3;
    legacy.useCount = 5;
    legacy.personID = "p-1";
    const auto baseline = M::inferredBaseline(legacy);
    ASSERT_TRUE(baseline);
    EXPECT_EQ(baseline->embeddings.size(), 10U);

    const auto rebuilt = M::recomputedSpeaker("Ann", baseline, {confirmation("s", "R_1", {8, 8}, 3.0, at(100))}, false,
                                              legacy.personID);
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt->embeddings, (std::vector<Embedding> {{8, 0}, {9, 0}, {8, 8}}));
    EXPECT_EQ(rebuilt->centroid, (Embedding {5, 5}));
    EXPECT_EQ(rebuilt->centroidSampleCount, 4);
    EXPECT_EQ(rebuilt->useCount, 6);
    EXPECT_EQ(rebuilt->lastUsed, at(100));
    EXPECT_EQ(rebuilt->legacyBaseline, baseline);
    EXPECT_EQ(rebuilt->personID, "p-1");

    // Without the baseline only the confirmation's data is left.
    const auto replaced = M::recomputedSpeaker("Ann", std::nullopt, rebuilt->confirmations, false, legacy.personID);
    EXPECT_EQ(replaced->embeddings, (std::vector<Embedding> {{8, 8}}));
    EXPECT_EQ(replaced->centroid, (Embedding {8, 8}));
    EXPECT_EQ(replaced->useCount, 1);
    EXPECT_FALSE(M::recomputedSpeaker("Ann", std::nullopt, {}, false, std::nullopt));
}

TEST(SpeakerMatcherRecompute, TimeOrderDrivesSamplesAndCentroidButTheListKeepsItsOrder)
{
    const std::vector<SpeakerConfirmation> given {
        confirmation("s", "late", {9, 9}, 10, at(300)),
        confirmation("s", "short", {1, 1}, 2.9, at(100)),
        confirmation("s", "early", {3, 3}, 10, at(200)),
    };
    const auto voice = M::recomputedSpeaker("Ann", std::nullopt, given, true, std::nullopt);
    ASSERT_TRUE(voice);
    EXPECT_EQ(voice->embeddings, (std::vector<Embedding> {{1, 1}, {3, 3}, {9, 9}}));
    EXPECT_EQ(voice->centroid, (Embedding {6, 6}));  // the 2.9 s speaker never moved it
    EXPECT_EQ(voice->centroidSampleCount, 2);
    EXPECT_EQ(voice->confirmations, given);
    EXPECT_EQ(voice->lastUsed, at(300));
    EXPECT_TRUE(voice->isSynthetic);
}

TEST(SpeakerMatcherRecompute, RemovingAMeetingsConfirmations)
{
    StoredSpeaker ann;
    ann.name = "Ann";
    ann.personID = "p-ann";
    ann.confirmations = {confirmation("s", "R_1", {1, 1}, 5, at(10))};
    StoredSpeaker ben;
    ben.name = "Ben";
    ben.confirmations = {confirmation("s", "R_2", {2, 2}, 5, at(10)), confirmation("t", "R_1", {4, 4}, 5, at(20))};
    const std::vector<StoredSpeaker> voices {
        *M::recomputedSpeaker(ann.name, std::nullopt, ann.confirmations, false, ann.personID),
        *M::recomputedSpeaker(ben.name, std::nullopt, ben.confirmations, false, std::nullopt)};

    const auto dropped = M::removingConfirmations("s", voices, std::nullopt, false);
    ASSERT_EQ(dropped.size(), 1U);
    EXPECT_EQ(dropped[0].name, "Ben");
    EXPECT_EQ(dropped[0].confirmations.size(), 1U);
    EXPECT_EQ(dropped[0].centroid, (Embedding {4, 4}));

    const auto kept = M::removingConfirmations("s", voices, std::nullopt, true);
    ASSERT_EQ(kept.size(), 2U);
    StoredSpeaker empty;
    empty.name = "Ann";
    empty.personID = "p-ann";
    EXPECT_EQ(kept[0], empty);

    const auto onlyR2 = M::removingConfirmations("s", voices, std::set<std::string> {"R_2"}, false);
    EXPECT_EQ(onlyR2[0].confirmations.size(), 1U);
    EXPECT_EQ(onlyR2[1].confirmations.size(), 1U);
    const auto noneListed = M::removingConfirmations("s", voices, std::set<std::string> {}, false);
    EXPECT_EQ(noneListed, voices);
}

TEST(SpeakerProfileExpiryRule, LatestOfThreeDatesAgainstTheCutOff)
{
    const VoiceTimestamp cutoff = at(1'000'000);
    const auto voice = [](std::string name) {
        StoredSpeaker speaker;
        speaker.name = std::move(name);
        return speaker;
    };
    auto atCutoff = voice("at cut-off");
    atCutoff.lastUsed = cutoff;
    auto secondBefore = voice("one second before");
    secondBefore.lastUsed = cutoff - 1s;
    auto undated = voice("undated");
    auto confirmedLater = voice("confirmed later");
    confirmedLater.lastUsed = cutoff - 100s;
    confirmedLater.confirmations = {confirmation("s", "R", {}, 1, cutoff + 1s)};
    auto baselineLater = voice("baseline later");
    baselineLater.legacyBaseline = SpeakerVoiceBaseline {{}, std::nullopt, 0, cutoff + 5s, 0};
    auto allOld = voice("all old");
    allOld.lastUsed = cutoff - 3s;
    allOld.confirmations = {confirmation("s", "R", {}, 1, cutoff - 2s)};
    allOld.legacyBaseline = SpeakerVoiceBaseline {{}, std::nullopt, 0, cutoff - 1ms, 0};

    const std::vector<StoredSpeaker> voices {atCutoff, secondBefore, undated, confirmedLater, baselineLater, allOld};
    EXPECT_EQ(SpeakerProfileExpiry::expiredNames(voices, cutoff),
              (std::vector<std::string> {"one second before", "undated", "all old"}));
}

TEST(SpeakerPseudonymRule, SmallestFreeNumber)
{
    EXPECT_EQ(SpeakerPseudonym::nextAvailable({}), "Speaker 1");
    EXPECT_EQ(SpeakerPseudonym::nextAvailable({"Speaker 1", "Speaker 2", "Speaker 4"}), "Speaker 3");
    EXPECT_EQ(SpeakerPseudonym::nextAvailable({"Speaker 2", "speaker 1"}), "Speaker 1");
}

TEST(NoSpeakerProfileStoreBehaviour, HoldsNothingAndStillAnswersTheChange)
{
    NoSpeakerProfileStore store;
    EXPECT_FALSE(store.isPersistent());
    StoredSpeaker ann;
    ann.name = "Ann";
    ASSERT_TRUE(store.replaceSpeakerProfiles({ann}, {}));
    EXPECT_TRUE(store.loadSpeakerProfiles()->empty());
    const auto seen = store.mutate({}, [&](std::vector<StoredSpeaker>& voices) {
        const auto count = voices.size();
        voices.push_back(ann);
        return count;
    });
    EXPECT_EQ(seen, 0U);
    EXPECT_TRUE(store.loadSpeakerProfiles()->empty());
}

namespace {

TEST(VoicePseudonymizer, StableKeyedTokensAndNoneForNoName)
{
    const VoicePseudonymizer one(VoicePseudonymizer::Key {1});
    const VoicePseudonymizer other(VoicePseudonymizer::Key {2});
    EXPECT_EQ(one.pseudonym(""), "speaker_anon");
    const std::string token = one.pseudonym("Ada");
    EXPECT_EQ(token.size(), 16u);
    EXPECT_TRUE(token.starts_with("speaker_"));
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef", 8), std::string::npos);
    EXPECT_EQ(one.pseudonym("Ada"), token);
    EXPECT_NE(other.pseudonym("Ada"), token);  // keyed: a list of likely names does not reverse it
}

}  // namespace
