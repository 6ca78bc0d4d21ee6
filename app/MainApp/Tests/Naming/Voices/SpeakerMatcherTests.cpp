#include "MemoryProfileStore.h"

#include "Naming/Voices/SpeakerMatcher.h"
#include "VoiceTestTime.h"

#include <QLoggingCategory>

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

namespace {

using namespace std::chrono_literals;
using M = SpeakerMatcher;

// Every line of the "SpeakerMatcher" category while it lives.
class MatcherLog {
public:
    MatcherLog()
    {
        lines().clear();
        m_previous = qInstallMessageHandler(&MatcherLog::handle);
    }
    ~MatcherLog() { qInstallMessageHandler(m_previous); }
    static std::vector<std::string>& lines()
    {
        static std::vector<std::string> captured;
        return captured;
    }

private:
    static void handle(QtMsgType, const QMessageLogContext& context, const QString& message)
    {
        if (context.category && std::string_view(context.category) == "com.tallyhollow.SpeakerMatcher") {
            lines().push_back(message.toStdString());
        }
    }
    QtMessageHandler m_previous;
};

const Embedding probe {1, 0};

// A unit vector at roughly `distance` from the probe [1, 0].
Embedding near(float distance)
{
    const float x = 1.0F - distance;
    return {x, std::sqrt(1.0F - x * x)};
}

StoredSpeaker sampled(std::string name, std::vector<Embedding> samples, std::optional<Embedding> centroid = {})
{
    StoredSpeaker voice;
    voice.name = std::move(name);
    voice.embeddings = std::move(samples);
    voice.centroid = std::move(centroid);
    return voice;
}

struct Fixture {
    explicit Fixture(std::vector<StoredSpeaker> voices = {}, float threshold = M::defaultThreshold)
        : store(std::make_shared<MemoryProfileStore>(std::move(voices)))
        , matcher(store, threshold, M::defaultConfidenceMargin, VoicePseudonymizer({}), [] { return at(1'800'000'000); })
    {
    }
    std::shared_ptr<MemoryProfileStore> store;
    SpeakerMatcher matcher;
};

std::vector<std::string> names(const std::vector<TopCandidate>& candidates)
{
    std::vector<std::string> result;
    for (const auto& candidate : candidates) {
        result.push_back(candidate.name);
    }
    return result;
}

}  // namespace

TEST(SpeakerMatcherMatching, DecisionsAndTheirLogLines)
{
    auto synthetic = sampled("Zed", {probe});
    synthetic.isSynthetic = true;
    struct Case {
        const char* name;
        std::vector<StoredSpeaker> voices;
        Embedding embedding;
        std::string assigned;
        std::vector<std::string> candidates;
        std::string logPrefix;
    };
    const Case cases[] = {
        {"no saved voices", {}, probe, "S1", {}, "speaker_match label=S1 result=no_candidates"},
        {"alone at 0.39", {sampled("Ann", {near(0.39F)})}, probe, "Ann", {"Ann"}, "speaker_match_assigned label=S1 speaker=speaker_"},
        // 1 − q is never exactly 0.4f in float32; the nearest distance above it is refused.
        {"just above 0.4", {sampled("Ann", {{0.59999996F, 0.8F}})}, probe, "S1", {"Ann"},
         "speaker_match_rejected label=S1 reason=above_threshold dist=0.400000 threshold=0.400000 candidate=speaker_"},
        {"0.20 and 0.25: below margin", {sampled("Ann", {near(0.20F)}), sampled("Bo", {near(0.25F)})}, probe, "S1",
         {"Ann", "Bo"}, "speaker_match_rejected label=S1 reason=below_margin margin=0.050000 min=0.100000 candidate=speaker_"},
        {"synthetic never weighed", {synthetic, sampled("Ann", {near(0.3F)})}, probe, "Ann", {"Ann"}, "speaker_match_assigned"},
        {"centroid beats far samples", {sampled("Ann", {near(0.9F)}, probe)}, probe, "Ann", {"Ann"}, "speaker_match_assigned"},
        {"empty voice sorts last, never taken", {sampled("Amy", {}), sampled("Ann", {near(0.1F)})}, probe, "Ann",
         {"Ann", "Amy"}, "speaker_match_assigned"},
        {"other length is distance 2", {sampled("Ann", {{1, 0, 0}})}, probe, "S1", {"Ann"}, "speaker_match_rejected label=S1 reason=above_threshold dist=2.000000"},
        {"zero embedding", {sampled("Ann", {probe})}, {0, 0}, "S1", {"Ann"}, "speaker_match_rejected label=S1 reason=above_threshold dist=2.000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fixture(c.voices);
        MatcherLog log;
        const auto result = fixture.matcher.matchVerbose({{"S1", c.embedding}}, {}, 3);
        ASSERT_EQ(result.size(), 1U);
        EXPECT_EQ(result.at("S1").assignedName, c.assigned);
        EXPECT_EQ(names(result.at("S1").topCandidates), c.candidates);
        ASSERT_EQ(MatcherLog::lines().size(), 1U);
        EXPECT_TRUE(MatcherLog::lines()[0].starts_with(c.logPrefix)) << MatcherLog::lines()[0];
    }
}

TEST(SpeakerMatcherMatching, VoiceWithoutDataIsListedWithTheLargestFloat)
{
    Fixture fixture({sampled("Amy", {})});
    const auto result = fixture.matcher.matchVerbose({{"S1", probe}}, {}, 3);
    EXPECT_EQ(result.at("S1").topCandidates, (std::vector<TopCandidate> {{"Amy", 3.4028235e38F, std::nullopt}}));
}

TEST(SpeakerMatcherMatching, ThresholdIsStrict)
{
    // [1, √3] is exactly 0.5 from the probe in float32.
    const Embedding half {1.0F, std::sqrt(3.0F)};
    ASSERT_EQ(M::cosineDistance(probe, half), 0.5F);
    EXPECT_EQ(Fixture({sampled("Ann", {half})}, 0.5F).matcher.matchVerbose({{"S1", probe}}, {}, 3).at("S1").assignedName, "S1");
    EXPECT_EQ(Fixture({sampled("Ann", {half})}, 0.50001F).matcher.matchVerbose({{"S1", probe}}, {}, 3).at("S1").assignedName,
              "Ann");
}

TEST(SpeakerMatcherMatching, TopThreeOfFiveClosestFirstTiesInStoreOrder)
{
    Fixture fixture({sampled("E", {near(0.9F)}), sampled("D", {near(0.7F)}), sampled("B", {near(0.5F)}),
                     sampled("C", {near(0.5F)}), sampled("A", {near(0.6F)})});
    const auto result = fixture.matcher.matchVerbose({{"S1", probe}}, {}, 3);
    EXPECT_EQ(names(result.at("S1").topCandidates), (std::vector<std::string> {"B", "C", "A"}));
    EXPECT_TRUE(fixture.matcher.matchVerbose({{"S1", probe}}, {}, 0).at("S1").topCandidates.empty());
}

TEST(SpeakerMatcherMatching, OverlapRuleOnOneTrack)
{
    using Spans = std::vector<M::Span>;
    const Spans overlapping {{0, 10, "A"}, {5, 15, "B"}};
    struct Case {
        const char* name;
        std::string first, second;
        float firstDistance, secondDistance;
        bool overlap;  // else the turns only touch
        bool withSpans;
        std::map<std::string, std::string> expected;
    };
    const Case cases[] = {
        {"same track, farther reverts", "R_1", "R_2", 0.2F, 0.1F, true, true, {{"R_1", "R_1"}, {"R_2", "Ann"}}},
        {"same track, tie: later label reverts", "R_1", "R_2", 0.1F, 0.1F, true, true, {{"R_1", "Ann"}, {"R_2", "R_2"}}},
        {"different tracks keep", "M_1", "R_1", 0.1F, 0.2F, true, true, {{"M_1", "Ann"}, {"R_1", "Ann"}}},
        {"single track keys", "S1", "S2", 0.1F, 0.2F, true, true, {{"S1", "Ann"}, {"S2", "S2"}}},
        {"touching turns keep", "R_1", "R_2", 0.1F, 0.2F, false, true, {{"R_1", "Ann"}, {"R_2", "Ann"}}},
        {"no spans, no rule", "R_1", "R_2", 0.1F, 0.2F, true, false, {{"R_1", "Ann"}, {"R_2", "Ann"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fixture({sampled("Ann", {probe}), sampled("Bo", {{0, 1}})});
        Spans spans;
        if (c.withSpans) {
            spans = {{0, 10, c.first}, {c.overlap ? 5.0 : 10.0, 15, c.second}};
        }
        const auto result = fixture.matcher.matchVerbose({{c.first, near(c.firstDistance)}, {c.second, near(c.secondDistance)}},
                                                         spans, 3);
        std::map<std::string, std::string> assigned;
        for (const auto& [label, match] : result) {
            assigned[label] = match.assignedName;
            EXPECT_EQ(match.topCandidates.size(), 2U);  // a reverted label keeps its candidates
        }
        EXPECT_EQ(assigned, c.expected);
    }
}

TEST(SpeakerMatcherMatching, CosineDistanceOfVectorsThatCannotBeCompared)
{
    const float nan = std::nanf("");
    struct Case {
        const char* name;
        Embedding a, b;
        float expected;
    };
    const Case cases[] = {
        {"same direction", {2, 0}, {5, 0}, 0}, {"opposite", {1, 0}, {-1, 0}, 2}, {"empty", {}, {}, 2},
        {"lengths differ", {1}, {1, 0}, 2},     {"zero vector", {0, 0}, {1, 0}, 2}, {"NaN", {nan, 0}, {1, 0}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(M::cosineDistance(c.a, c.b), c.expected);
    }
}

TEST(SpeakerMatcherMatching, FailedReadMatchesAsIfNothingWereSaved)
{
    Fixture fixture({sampled("Ann", {probe})});
    fixture.store->failReads = true;
    MatcherLog log;
    const auto result = fixture.matcher.matchVerbose({{"S1", probe}}, {}, 3);
    EXPECT_EQ(result.at("S1"), (M::VerboseMatch {"S1", {}}));
    EXPECT_EQ(MatcherLog::lines().at(0), "Failed to read speaker DB: disk I/O error (SQLite 10)");
    EXPECT_EQ(MatcherLog::lines().at(1), "speaker_match label=S1 result=no_candidates");
}

TEST(SpeakerMatcherMatching, LogNamesVoicesOnlyByKeyedPseudonym)
{
    Fixture fixture({sampled("Ann", {probe})});
    MatcherLog log;
    (void)fixture.matcher.matchVerbose({{"S1", probe}}, {}, 3);
    const std::string line = MatcherLog::lines().at(0);
    EXPECT_EQ(line.find("Ann"), std::string::npos);
    const VoicePseudonymizer zeroKey({});
    EXPECT_NE(line.find("speaker=" + zeroKey.pseudonym("Ann") + " "), std::string::npos) << line;
    EXPECT_EQ(zeroKey.pseudonym("Ann").size(), std::string("speaker_").size() + 8);
    // Another key gives another pseudonym: a list of likely names can't be hashed against it.
    VoicePseudonymizer::Key other {};
    other[0] = 1;
    EXPECT_NE(VoicePseudonymizer(other).pseudonym("Ann"), zeroKey.pseudonym("Ann"));
    const std::array<std::uint8_t, 32> root {7};
    EXPECT_EQ(VoicePseudonymizer::fromRootKey(root).pseudonym("Ann"), VoicePseudonymizer::fromRootKey(root).pseudonym("Ann"));
}

TEST(SpeakerMatcherOperations, RenameMergeDelete)
{
    auto ann = sampled("Ann", {{1, 0}});
    ann.personID = "p-ann";
    ann.confirmations = {{"m1|S1", "m1", "S1", {1, 0}, 5, at(100)}};
    auto ben = sampled("Ben", {{0, 1}});
    ben.personID = "p-ben";
    ben.confirmations = {{"m2|S2", "m2", "S2", {0, 1}, 5, at(200)}};

    {
        Fixture fixture({ann, ben});
        EXPECT_EQ(fixture.matcher.renameSpeaker("Ann", "Ann"), M::RenameResult::noop);
        EXPECT_EQ(fixture.store->accesses, 0);
        EXPECT_EQ(fixture.matcher.renameSpeaker("Cy", "Dee"), M::RenameResult::notFound);
        EXPECT_EQ(fixture.matcher.renameSpeaker("Ann", "Ben"), M::RenameResult::merged);
        ASSERT_EQ(fixture.store->voices.size(), 1U);
        const auto& merged = fixture.store->voices[0];
        EXPECT_EQ(merged.name, "Ben");
        EXPECT_EQ(merged.personID, "p-ben");
        ASSERT_EQ(merged.confirmations.size(), 2U);
        EXPECT_EQ(merged.confirmations[0].id, "m2|S2");  // the survivor's first
        EXPECT_EQ(merged.confirmations[1].id, "m1|S1");
        const auto& context = fixture.store->contexts.back();
        EXPECT_EQ(context.tombstoneReason, PersonDeletionReason::merged);
        EXPECT_EQ(context.mergedInto, (std::map<std::string, std::string> {{"p-ann", "p-ben"}}));
    }
    {
        Fixture fixture({ann});
        EXPECT_EQ(fixture.matcher.renameSpeaker("Ann", "Anna"), M::RenameResult::renamed);
        auto expected = ann;
        expected.name = "Anna";
        EXPECT_EQ(fixture.store->voices, std::vector<StoredSpeaker> {expected});
        EXPECT_EQ(fixture.store->contexts.back().tombstoneReason, PersonDeletionReason::forgotten);
    }
    {
        Fixture fixture({ann, ben});
        EXPECT_FALSE(fixture.matcher.mergeSpeakers("Ann", "Zoe"));
        EXPECT_EQ(fixture.store->voices.size(), 2U);
        EXPECT_FALSE(fixture.matcher.mergeSpeakers("Ann", "Ann"));
        EXPECT_TRUE(fixture.matcher.mergeSpeakers("Ann", "Ben"));
        EXPECT_EQ(fixture.store->voices.size(), 1U);
        EXPECT_TRUE(fixture.matcher.deleteSpeaker("Ben"));
        EXPECT_FALSE(fixture.matcher.deleteSpeaker("Ben"));
        EXPECT_TRUE(fixture.store->voices.empty());
        EXPECT_EQ(fixture.store->contexts.back(), SpeakerProfileWriteContext::removal(PersonDeletionReason::forgotten, at(1'800'000'000)));
    }
    {
        const SpeakerMatcher off(std::make_shared<NoSpeakerProfileStore>(), 0.4F, 0.1F, VoicePseudonymizer({}));
        EXPECT_FALSE(off.persistsProfiles());
        EXPECT_EQ(off.renameSpeaker("Ann", "Ben"), M::RenameResult::notFound);
        EXPECT_FALSE(off.mergeSpeakers("Ann", "Ben"));
        EXPECT_FALSE(off.deleteSpeaker("Ann"));
        EXPECT_TRUE(off.allSpeakerNames().empty());
    }
}

TEST(SpeakerMatcherOperations, WriteThatFailsIsNeverReportedAsDone)
{
    auto ann = sampled("Ann", {{1, 0}});
    Fixture fixture({ann});
    fixture.store->failWrites = true;
    MatcherLog log;
    EXPECT_EQ(fixture.matcher.renameSpeaker("Ann", "Anna"), M::RenameResult::notFound);
    EXPECT_FALSE(fixture.matcher.deleteSpeaker("Ann"));
    EXPECT_FALSE(fixture.matcher.updateDB({{"S1", "Ann"}}, {{"S1", {1, 0}}}, {}, {}, "m1", std::nullopt, false, at(5)));
    EXPECT_EQ(fixture.store->voices, std::vector<StoredSpeaker> {ann});
    EXPECT_EQ(std::ranges::count_if(MatcherLog::lines(), [](const std::string& line) {
                  return line.starts_with("Speaker DB mutation failed: ");
              }),
              3);
}

TEST(SpeakerMatcherOperations, RecencyOrder)
{
    std::vector<StoredSpeaker> voices;
    const auto used = [&](std::string name, std::optional<VoiceTimestamp> lastUsed, std::int64_t uses) {
        StoredSpeaker voice;
        voice.name = std::move(name);
        voice.lastUsed = lastUsed;
        voice.useCount = uses;
        voices.push_back(std::move(voice));
    };
    used("zed", std::nullopt, 9);
    used("Week", at(1'000'000), 1);
    used("Bob", at(2'000'000), 2);
    used("Yesterday", at(3'000'000), 1);
    used("alice", at(2'000'000), 2);
    used("Carl", at(2'000'000), 5);
    used("Amy", std::nullopt, 0);
    std::vector<std::string> order;
    for (const auto& voice : M::rankByRecency(voices)) {
        order.push_back(voice.name);
    }
    EXPECT_EQ(order, (std::vector<std::string> {"Yesterday", "Carl", "alice", "Bob", "Week", "Amy", "zed"}));
}

TEST(SpeakerMatcherOperations, MergedBaselinesKeepTheLastThreeSamples)
{
    const SpeakerVoiceBaseline a {{{1}, {2}, {3}}, Embedding {0, 0}, 1, at(10), 2};
    const SpeakerVoiceBaseline b {{{4}, {5}}, Embedding {4, 4}, 3, at(20), 5};
    const auto merged = M::mergeBaselines(a, b);
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->embeddings, (std::vector<Embedding> {{3}, {4}, {5}}));
    EXPECT_EQ(merged->centroid, (Embedding {3, 3}));
    EXPECT_EQ(merged->centroidSampleCount, 4);
    EXPECT_EQ(merged->lastUsed, at(20));
    EXPECT_EQ(merged->useCount, 7);
    EXPECT_FALSE(M::mergeBaselines(std::nullopt, std::nullopt));
    // Two voices with no data at all: the survivor stays as it was.
    const auto lone = sampled("Ann", {});
    EXPECT_EQ(M::merged(lone, sampled("Bo", {})), lone);
}

TEST(SpeakerMatcherConfirmations, UpdateDB)
{
    const Embedding e1 {1, 0};
    const Embedding e2 {0, 1};
    {
        Fixture fixture;
        EXPECT_TRUE(fixture.matcher.updateDB({}, {}, {}, {}, std::nullopt, std::nullopt, false, at(1)));
        EXPECT_TRUE(fixture.matcher.updateDB({}, {}, {}, {}, "s", std::set<std::string> {}, false, at(1)));
        EXPECT_EQ(fixture.store->accesses, 0);
    }
    {
        SCOPED_TRACE("s|R_1 twice");
        Fixture fixture;
        ASSERT_TRUE(fixture.matcher.updateDB({{"R_1", "Anna"}, {"R_2", "R_2"}}, {{"R_1", e1}, {"R_2", e2}}, {}, {{"R_1", 4.0}},
                                             "s", std::nullopt, false, at(10)));
        ASSERT_TRUE(fixture.matcher.updateDB({{"R_1", "Anna"}}, {{"R_1", e2}}, {}, {{"R_1", 4.0}}, "s", std::nullopt, false, at(20)));
        ASSERT_EQ(fixture.store->voices.size(), 1U);  // R_2 kept its own name: no voice
        const auto& anna = fixture.store->voices[0];
        ASSERT_EQ(anna.confirmations.size(), 1U);
        EXPECT_EQ(anna.confirmations[0].id, "s|R_1");
        EXPECT_EQ(anna.confirmations[0].embedding, e2);
        EXPECT_EQ(anna.useCount, 1);
        EXPECT_EQ(anna.lastUsed, at(20));
        EXPECT_EQ(anna.centroid, e2);
        EXPECT_EQ(anna.centroidSampleCount, 1);
    }
    {
        SCOPED_TRACE("R_1 moves from Anna to Ben");
        Fixture fixture;
        ASSERT_TRUE(fixture.matcher.updateDB({{"R_1", "Anna"}}, {{"R_1", e1}}, {}, {{"R_1", 4.0}}, "s", std::nullopt, false, at(10)));
        ASSERT_TRUE(fixture.matcher.updateDB({{"R_1", "Ben"}}, {{"R_1", e1}}, {}, {{"R_1", 4.0}}, "s", std::nullopt, false, at(20)));
        ASSERT_EQ(fixture.store->voices.size(), 2U);
        EXPECT_EQ(fixture.store->voices[0].name, "Anna");
        EXPECT_TRUE(fixture.store->voices[0].confirmations.empty());
        EXPECT_TRUE(fixture.store->voices[0].embeddings.empty());
        EXPECT_EQ(fixture.store->voices[1].name, "Ben");
        EXPECT_EQ(fixture.store->voices[1].confirmations.size(), 1U);
    }
    {
        SCOPED_TRACE("2.9 s of speech");
        Fixture fixture;
        ASSERT_TRUE(fixture.matcher.updateDB({{"S1", "Cy"}}, {{"S1", e1}}, {}, {{"S1", 2.9}}, std::nullopt, std::nullopt, false, at(10)));
        const auto& cy = fixture.store->voices.at(0);
        EXPECT_EQ(cy.embeddings, std::vector<Embedding> {e1});
        EXPECT_FALSE(cy.centroid);
        EXPECT_EQ(cy.centroidSampleCount, 0);
        EXPECT_EQ(cy.confirmations.at(0).id.size(), 36U);  // a random UUID without a meeting
        EXPECT_FALSE(cy.confirmations.at(0).sourceMeetingSlug);
    }
    {
        SCOPED_TRACE("legacy voice with ten samples");
        StoredSpeaker legacy;
        legacy.name = "Dee";
        for (int i = 0; i < 10; ++i) {
            legacy.embeddings.push_back({float(i), 1});
        }
        legacy.centroid = Embedding {1, 1};
        legacy.centroidSampleCount = 3;
        legacy.useCount = 10;
        legacy.personID = "p-dee";
        for (const bool replace : {false, true}) {
            Fixture fixture({legacy});
            ASSERT_TRUE(fixture.matcher.updateDB({{"S1", "Dee"}}, {{"S1", {5, 5}}}, {}, {{"S1", 3.0}}, "m", std::nullopt, replace, at(10)));
            const auto& dee = fixture.store->voices.at(0);
            EXPECT_EQ(dee.personID, "p-dee");
            if (!replace) {
                ASSERT_TRUE(dee.legacyBaseline);
                EXPECT_EQ(dee.legacyBaseline->embeddings.size(), 10U);
                EXPECT_EQ(dee.embeddings, (std::vector<Embedding> {{8, 1}, {9, 1}, {5, 5}}));
                EXPECT_EQ(dee.centroid, (Embedding {2, 2}));
                EXPECT_EQ(dee.centroidSampleCount, 4);
                EXPECT_EQ(dee.useCount, 11);
            } else {
                EXPECT_FALSE(dee.legacyBaseline);
                EXPECT_EQ(dee.embeddings, (std::vector<Embedding> {{5, 5}}));
                EXPECT_EQ(dee.centroid, (Embedding {5, 5}));
                EXPECT_EQ(dee.useCount, 1);
            }
        }
    }
    {
        SCOPED_TRACE("authorities reach the write");
        Fixture fixture;
        const SpeakerAuthorityRecord record {at(3), "operator-attestation", 4, "text", "1.0", std::nullopt};
        ASSERT_TRUE(fixture.matcher.updateDB({{"S1", "Eve"}}, {{"S1", e1}}, {{"Eve", record}}, {}, "m", std::nullopt, false, at(10)));
        EXPECT_EQ(fixture.store->contexts.back(),
                  (SpeakerProfileWriteContext {{{"Eve", record}}, std::nullopt, {}, at(10), std::nullopt}));
    }
}
