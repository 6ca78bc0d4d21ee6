#include "Naming/ConfirmedNames.h"
#include "Naming/DraftNameCarryOver.h"
#include "Naming/RecognitionOutcome.h"
#include "Naming/SpeakerNamingRules.h"
#include "Naming/SpeakerSampleSelection.h"
#include "Naming/Voices/SpeakerPseudonym.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

namespace rules = SpeakerNamingRules;
using Segment = SpeakerNamingData::Segment;
using Names = std::map<std::string, std::string>;

std::vector<rules::Speaker> speakers(std::initializer_list<const char*> labels)
{
    std::vector<rules::Speaker> list;
    for (const char* label : labels) {
        list.push_back({label, std::nullopt, 0});
    }
    return list;
}

}  // namespace

TEST(SpeakerNamingRules, SpeakersAndTheirSuggestedNames)
{
    SpeakerNamingData data;
    data.mapping = {{"A", "SPEAKER_2"}, {"B", "R_S3"}, {"C", "Speaker 2"}, {"D", "S"}, {"E", "SPEAKER_"}, {"F", "Sam"}};
    data.speakingTimes = {{"A", 3}};
    data.segments = {{0, 1, "G"}};
    const auto list = rules::computeSpeakers(data);
    std::vector<std::optional<std::string>> suggested;
    for (const auto& speaker : list) {
        suggested.push_back(speaker.autoName);
    }
    EXPECT_EQ(suggested, (std::vector<std::optional<std::string>> {std::nullopt, std::nullopt, "Speaker 2", "S", "SPEAKER_",
                                                                   "Sam", std::nullopt}));
    EXPECT_EQ(list.back(), (rules::Speaker {"G", std::nullopt, 0}));  // only in the turns
    EXPECT_EQ(list.front().speakingTime, 3);
    EXPECT_EQ(rules::computeInitialNames(list)[2], "Speaker 2");
    EXPECT_EQ(rules::computeInitialNames(list)[0], "");
}

TEST(SpeakerNamingRules, SimilarVoicesAndFullRecognition)
{
    // [1, 0] and [0.82, √(1 − 0.82²)] lie 0.18 apart (to float precision): a pair.
    const float x = 0.82F;
    const std::map<std::string, std::vector<float>> embeddings {
        {"A", {1, 0}}, {"B", {x, std::sqrt(1 - x * x)}}, {"C", {0, 1}}, {"D", {1, 0, 0}}};
    const auto pairs = rules::similarVoicePairs(speakers({"A", "B", "C", "D"}), embeddings);
    ASSERT_EQ(pairs.size(), 1U);
    EXPECT_EQ(pairs[0], (SimilarVoicePair {"A", "B", 0, 1}));
    const SimilarVoicePair swapped {"R_3", "R_1", 0, 1};
    EXPECT_EQ(swapped.id(), "R_1|R_3");
    EXPECT_NE(swapped, (SimilarVoicePair {"R_1", "R_3", 1, 0}));
    EXPECT_EQ((SimilarVoicePair {"R_1", "R_3", 1, 0}).id(), swapped.id());

    SpeakerNamingData named;
    named.mapping = {{"A", "Ann"}, {"B", "Bo"}};
    named.embeddings = {{"A", {1, 0}}, {"B", {0, 1}}};
    EXPECT_TRUE(rules::isFullyRecognized(named, true));
    named.embeddings["B"] = {x, std::sqrt(1 - x * x)};
    EXPECT_FALSE(rules::isFullyRecognized(named, true));
    EXPECT_FALSE(rules::isFullyRecognized(SpeakerNamingData {}, true));
}

TEST(SpeakerNamingRules, DraftsMappingFilterAndRanking)
{
    const auto three = speakers({"S1", "S2", "S3"});
    EXPECT_EQ(rules::buildSpeakerMapping(three, {"Ann", "  "}),
              (Names {{"S1", "Ann"}, {"S2", "Unidentified speaker 2"}, {"S3", "Unidentified speaker 3"}}));
    // A trailing return typed into a name does not become part of it.
    EXPECT_EQ(rules::buildSpeakerMapping(three, {"Ann\n", "\r\n", " Bo\t"}),
              (Names {{"S1", "Ann"}, {"S2", "Unidentified speaker 2"}, {"S3", "Bo"}}));
    EXPECT_EQ(rules::draftNames(three, {" Ann\n"}), (Names {{"S1", "Ann"}, {"S2", ""}, {"S3", ""}}));

    EXPECT_EQ(rules::filterByQuery({"Bojo", "Mary Jones", "Ann", "John"}, " jo "),
              (std::vector<std::string> {"Mary Jones", "John", "Bojo"}));
    EXPECT_EQ(rules::filterByQuery({"B", "A"}, " \n"), (std::vector<std::string> {"B", "A"}));
    EXPECT_EQ(rules::rankedKnownNames({"Bob", "Anna Smith", "Zoe", "anna"}, "anna k."),
              (std::vector<std::string> {"Anna Smith", "anna", "Bob", "Zoe"}));
    EXPECT_EQ(rules::rankedKnownNames({"Bob", "Anna"}, std::nullopt), (std::vector<std::string> {"Bob", "Anna"}));

    for (const auto* name : {"Speaker 12", "Unidentified speaker 3", "Speaker \xD9\xA3" /* Arabic-Indic 3 */}) {
        EXPECT_TRUE(SpeakerPseudonym::isPseudonym(name)) << name;
    }
    for (const auto* name : {"speaker 3", "Speaker ", "Speaker 3a", "Speakers 3", "Ana", "Speaker \xFF"}) {
        EXPECT_FALSE(SpeakerPseudonym::isPseudonym(name)) << name;
    }
    EXPECT_EQ(SpeakerPseudonym::nextAvailable({"Speaker 1", "Speaker 3"}), "Speaker 2");
}

TEST(SpeakerSampleSelection, CleanStretchesOfOwnSpeech)
{
    struct Case {
        const char* name;
        std::string label;
        std::vector<Segment> segments;
        std::vector<std::pair<double, double>> expected;
        double window = SpeakerSampleSelection::purityWindow;
    };
    const std::vector<Case> cases {
        {"one turn, margin 0.1", "S1", {{10, 13, "S1"}}, {{10.1, 12.9}}},
        {"short turn, trimmed to the minimum", "S1", {{0, 1.8, "S1"}}, {{0.1, 1.7}}},
        {"too short", "S1", {{0, 1.4, "S1"}}, {}},
        {"reversed turn", "S1", {{5, 2, "S1"}}, {}},
        {"30 s: first and last eight seconds", "S1", {{0, 30, "S1"}}, {{0.1, 8.1}, {21.9, 29.9}}},
        {"another speaker inside", "R_1", {{10, 14, "R_1"}, {11, 11.5, "R_2"}}, {{11.8, 13.9}}},
        {"other track never cuts", "R_1", {{10, 13, "R_1"}, {11, 11.5, "M_1"}}, {{10.1, 12.9}}},
        {"five become first, third, fifth", "S1",
         {{0, 2, "S1"}, {3, 5, "S1"}, {6, 8, "S1"}, {9, 11, "S1"}, {12, 14, "S1"}},
         {{0.1, 1.9}, {6.1, 7.9}, {12.1, 13.9}}},
        {"four kept, given out of order: first, index two, last", "S1",
         {{9, 11, "S1"}, {0, 2, "S1"}, {6, 8, "S1"}, {3, 5, "S1"}},
         {{0.1, 1.9}, {6.1, 7.9}, {9.1, 10.9}}},
        {"equal starts: the first made is kept", "S1", {{0, 3, "S1"}, {0, 5, "S1"}}, {{0.1, 2.9}}},
        {"own turns overlapping: one starting inside the last kept is dropped", "S1",
         {{0, 4, "S1"}, {2, 6, "S1"}, {5, 9, "S1"}},
         {{0.1, 3.9}, {5.1, 8.9}}},
        {"exactly the minimum, slightly more, slightly less", "S1",
         {{0, 1.5, "S1"}, {3, 4.6, "S1"}, {6, 7.49, "S1"}},
         {{0, 1.5}, {3.05, 4.55}}},
        {"a guard touching the turn does not cut it", "R_1",
         {{10, 13, "R_1"}, {13.5, 14, "R_2"}, {8, 9.5, "R_3"}},
         {{10.1, 12.9}},
         0.5},
        {"overlapping turns of others, in any order", "S1",
         {{0, 20, "S1"}, {5.5, 8, "S2"}, {12, 12.5, "S3"}, {5, 6, "S2"}},
         {{0.1, 4.7}, {8.3, 11.7}, {12.8, 19.9}}},
        {"a long range cut by another speaker of the track", "M_1",
         {{0, 40, "M_1"}, {30, 31, "M_2"}, {1, 2, "R_1"}, {3, 4, "S1"}},
         {{0.1, 8.1}, {21.7, 29.7}, {31.3, 39.3}}},
        {"unprefixed labels share the single track", "S1",
         {{0, 10, "S1"}, {4, 5, "A"}, {6, 7, "R_1"}},
         {{0.1, 3.7}, {5.3, 9.9}}},
        {"a turn inside another speaker's gives nothing", "S1",
         {{2, 4, "S1"}, {0, 10, "S2"}, {11, 14, "S1"}},
         {{11.1, 13.9}}},
        // Degenerate guards split a range instead of cutting it.
        {"a zero-length turn without a window splits the range", "S1",
         {{0, 4, "S1"}, {2, 2, "S2"}},
         {{0.1, 1.9}, {2.1, 3.9}},
         0},
        {"a reversed turn of another speaker", "S1", {{0, 10, "S1"}, {6, 4, "S2"}}, {{0.1, 5.7}}},
        {"a reversed turn, then a cut: the input order holds", "S1",
         {{0, 10, "S1"}, {6, 1, "S2"}, {3, 3.5, "S3"}},
         {{0.1, 2.7}, {3.8, 5.7}}},
        {"a cut, then a reversed turn", "S1", {{0, 10, "S1"}, {3, 3.5, "S3"}, {6, 1, "S2"}}, {{0.1, 2.7}, {3.8, 9.9}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto samples = SpeakerSampleSelection::representativeSamples(
            c.label, c.segments, SpeakerSampleSelection::minimumDuration, c.window);
        ASSERT_EQ(samples.size(), c.expected.size());
        for (std::size_t i = 0; i < samples.size(); ++i) {
            EXPECT_NEAR(samples[i].start, c.expected[i].first, 1e-9);
            EXPECT_NEAR(samples[i].end, c.expected[i].second, 1e-9);
            EXPECT_EQ(samples[i].speaker, c.label);
        }
    }
}

namespace {

// The selection as first written: every own turn against every other turn of its track.
std::vector<Segment> straightforwardSamples(const std::string& label, const std::vector<Segment>& segments, double window)
{
    const auto trackOf = [](const std::string& name) { return name.starts_with("R_") ? 0 : name.starts_with("M_") ? 1 : 2; };
    const double minDuration = SpeakerSampleSelection::minimumDuration;
    std::vector<Segment> candidates;
    for (const auto& own : segments) {
        if (own.speaker != label || !(own.start < own.end)) {
            continue;
        }
        std::vector<std::pair<double, double>> clean {{own.start, own.end}};
        for (const auto& other : segments) {
            if (other.speaker == label || trackOf(other.speaker) != trackOf(label)) {
                continue;
            }
            const double low = other.start - window;
            const double high = other.end + window;
            std::vector<std::pair<double, double>> next;
            for (const auto& [l, m] : clean) {
                if (!(low < m && l < high)) {
                    next.emplace_back(l, m);
                    continue;
                }
                if (low > l) {
                    next.emplace_back(l, low);
                }
                if (high < m) {
                    next.emplace_back(std::max(high, l), m);
                }
            }
            clean = std::move(next);
        }
        for (const auto& [l, m] : clean) {
            const double margin = std::min(std::max((m - l - minDuration) * 0.5, 0.0), 0.1);
            const double length = (m - margin) - (l + margin);
            if (length < minDuration) {
                continue;
            }
            const double sample = std::min(length, 8.0);
            candidates.push_back({l + margin, l + margin + sample, label});
            if (length >= minDuration + 2 * sample) {
                candidates.push_back({m - margin - sample, m - margin, label});
            }
        }
    }
    std::ranges::stable_sort(candidates, {}, &Segment::start);
    std::vector<Segment> kept;
    for (const auto& candidate : candidates) {
        if (kept.empty() || candidate.start >= kept.back().end) {
            kept.push_back(candidate);
        }
    }
    if (kept.size() > 3) {
        return {kept.front(), kept[kept.size() / 2], kept.back()};
    }
    return kept;
}

}  // namespace

TEST(SpeakerSampleSelection, SameChoiceAsEveryTurnAgainstEveryTurn)
{
    // Crowded random meetings on a 0.1 s grid, so that turns touch, tie, nest and run backwards.
    std::mt19937 random(11);
    const std::vector<std::string> labels {"R_1", "R_2", "M_1", "M_2", "S1", "S2", "S3"};
    std::uniform_int_distribution<std::size_t> pick(0, labels.size() - 1);
    std::uniform_int_distribution<int> tenth(0, 1200);
    std::uniform_int_distribution<int> length(-60, 150);
    for (int round = 0; round < 300; ++round) {
        std::vector<Segment> segments;
        const int count = 1 + round % 60;
        for (int i = 0; i < count; ++i) {
            const double start = tenth(random) / 10.0;
            const int tenths = length(random);
            segments.push_back({start, start + (tenths < 0 && round % 3 ? 1 : tenths) / 10.0, labels[pick(random)]});
        }
        const double window = round % 4 == 0 ? 0 : SpeakerSampleSelection::purityWindow;
        for (const auto& label : labels) {
            ASSERT_EQ(SpeakerSampleSelection::representativeSamples(label, segments, SpeakerSampleSelection::minimumDuration,
                                                                    window),
                      straightforwardSamples(label, segments, window))
                << "round " << round << ", " << label;
        }
    }
}

TEST(ConfirmedNames, ReviewRecordsAndTurnRenames)
{
    SpeakerNamingData data;
    data.mapping = {{"R_1", "Ann"}, {"M_1", "M_1"}, {"S9", "S9"}};
    data.speakingTimes = {{"R_1", 5}, {"M_1", 3}, {"S9", 1}};
    data.segments = {{0, 4, "R_1"}};
    data.isDualSource = true;
    data.micDelay = 0.3;
    data.singleSourceTrack = TranscriptSourceTrack::app;
    const auto records = ConfirmedNames::speakerReview(data, {{"R_1", "Ann"}, {"M_1", ""}});
    ASSERT_EQ(records.size(), 3U);
    EXPECT_EQ(records[0].label, "M_1");
    EXPECT_EQ(records[0].sourceTrack, TranscriptSourceTrack::mic);
    EXPECT_EQ(records[0].confirmedName, "");  // taken as given
    EXPECT_FALSE(records[0].suggestedName);
    EXPECT_EQ(records[1].sourceTrack, TranscriptSourceTrack::app);
    EXPECT_EQ(records[1].suggestedName, "Ann");
    ASSERT_EQ(records[1].samples.size(), 1U);
    EXPECT_NEAR(records[1].samples[0].first, 0.1, 1e-9);
    EXPECT_EQ(records[2].confirmedName, "S9");
    EXPECT_EQ(records[2].sourceTrack, TranscriptSourceTrack::app);  // the payload's single track
    EXPECT_EQ(records[2].micDelay, 0.3);
    data.isDualSource = false;
    EXPECT_EQ(ConfirmedNames::speakerReview(data, {}).at(0).micDelay, 0);

    EXPECT_EQ(ConfirmedNames::merged(data, {{"M_1", "Bo"}, {"R_1", ""}}), (Names {{"M_1", "Bo"}, {"R_1", "Ann"}, {"S9", "S9"}}));

    const std::string transcript = "[00:01] S1: hello S1: there\n[00:02] S2: hi\n[00:03] Anna: yes\n[00:04] S3: no";
    // Two speakers swap names: each line changes once, never twice.
    EXPECT_EQ(ConfirmedNames::renamedTurns(transcript, {{"S1", "S2"}, {"S2", "S1"}, {"S3", "Bo"}}, {{"S3", "Anna"}}),
              "[00:01] S2: hello S1: there\n[00:02] S1: hi\n[00:03] Bo: yes\n[00:04] Bo: no");

    EXPECT_EQ(ConfirmedNames::turnStamp(59.9), "[00:59]");
    EXPECT_EQ(ConfirmedNames::turnStamp(3725), "[1:02:05]");
}

TEST(RecognitionOutcome, EventsPerLabelAndTheSummaryLine)
{
    const QUuid job = QUuid::fromString(QStringLiteral("{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}"));
    const VoiceTimestamp now {std::chrono::milliseconds(1'700'000'000'000)};
    const Names suggested {{"R_1", "Ann"}, {"R_2", "R_2"}, {"M_1", "Cy"}, {"S1", "S1"}};
    const Names typed {{"R_1", "Ann"}, {"R_2", "Bo"}, {"M_1", "Dee"}, {"S1", " "}, {"S2", "Eve"}};
    const std::map<std::string, std::vector<TopCandidate>> candidates {{"R_1", {{"Ann", 0.1F, std::nullopt}}}};
    const auto events = RecognitionOutcome::events(suggested, typed, candidates, job, "Weekly", std::nullopt, now);
    ASSERT_EQ(events.size(), 5U);
    std::map<std::string, RecognitionAction> actions;
    for (const auto& event : events) {
        actions[event.label] = event.action;
        EXPECT_EQ(event.ts, now);
        EXPECT_EQ(event.jobID, "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    }
    EXPECT_EQ(actions, (std::map<std::string, RecognitionAction> {{"M_1", RecognitionAction::corrected},
                                                                  {"R_1", RecognitionAction::accepted},
                                                                  {"R_2", RecognitionAction::added},
                                                                  {"S1", RecognitionAction::skipped},
                                                                  {"S2", RecognitionAction::added}}));
    EXPECT_EQ(events[0].track, RecognitionTrack::mic);
    EXPECT_EQ(events[1].topCandidates, candidates.at("R_1"));
    EXPECT_FALSE(events[2].autoName);  // its own label is no suggestion
    EXPECT_EQ(RecognitionOutcome::summaryLine(events),
              "[recognition] outcome accepted=1 corrected=1 added=2 skipped=1 dismissed=0 auto_accepted=0");

    const auto skipped = RecognitionOutcome::events(suggested, std::nullopt, {}, job, "Weekly", std::nullopt, now);
    EXPECT_TRUE(std::ranges::all_of(skipped, [](const RecognitionEvent& e) {
        return e.action == RecognitionAction::dismissed && !e.userName;
    }));
    const auto automatic = RecognitionOutcome::events({{"S1", "Ann"}}, Names {{"S1", "Ann"}}, {}, job, "W",
                                                      RecognitionAction::autoAccepted, now);
    EXPECT_EQ(automatic.at(0).action, RecognitionAction::autoAccepted);
}

TEST(DraftNameCarryOver, GreedyOneToOneWithinTheLimit)
{
    const auto unit = [](float distance) {
        const float x = 1.0F - distance;
        return std::vector<float> {x, std::sqrt(1.0F - x * x)};
    };
    struct Case {
        const char* name;
        std::map<std::string, std::vector<float>> before, after;
        Names drafts;
        Names expected;
    };
    const std::vector<Case> cases {
        {"a named and an empty draft", {{"S1", {1, 0}}, {"S2", {0, 1}}}, {{"N1", {0, 1}}, {"N2", unit(0.05F)}},
         {{"S1", "Ann"}, {"S2", " "}}, {{"N2", "Ann"}}},
        {"drafts are trimmed, blanks never carried", {{"S1", {1, 0}}, {"S2", {0, 1}}}, {{"N1", {1, 0}}, {"N2", {0, 1}}},
         {{"S1", " Ann\n"}, {"S2", "\n"}}, {{"N1", "Ann"}}},
        {"the nearer pair wins, the other takes its next", {{"S1", {1, 0}}, {"S2", unit(0.1F)}},
         {{"N1", {1, 0}}, {"N2", unit(0.2F)}}, {{"S1", "Ann"}, {"S2", "Bo"}}, {{"N1", "Ann"}, {"N2", "Bo"}}},
        {"too far", {{"S1", {1, 0}}}, {{"N1", unit(0.31F)}}, {{"S1", "Ann"}}, {}},
        // Equal distances: the earlier old label, then the earlier new label, takes the pair.
        {"ties by labels", {{"S2", {1, 0}}, {"S1", {1, 0}}}, {{"N2", {1, 0}}, {"N1", {1, 0}}},
         {{"S1", "Ann"}, {"S2", "Bo"}}, {{"N1", "Ann"}, {"N2", "Bo"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DraftNameCarryOver::matchDraftNames(c.before, c.after, c.drafts), c.expected);
    }
    // The limit itself is accepted.
    const std::vector<float> half {1.0F, std::sqrt(3.0F)};  // exactly 0.5 from [1, 0]
    EXPECT_EQ(DraftNameCarryOver::matchDraftNames({{"S1", {1, 0}}}, {{"N1", half}}, {{"S1", "Ann"}}, 0.5F),
              (Names {{"N1", "Ann"}}));
}
