// Tables of the naming views' pure rules: times, sample keys, chips, texts, attestation and the
// person-name verdict.
#include "Naming/PersonNameEdit.h"
#include "Naming/SpeakerNamingSession.h"
#include "Naming/SpeakerNamingViewRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using NameMap = std::map<std::string, std::string>;
using Disclosure = SpeakerKnownChips::Disclosure;

}  // namespace

TEST(SpeakerNamingViewRules, FormattedTimeCutsToWholeSeconds)
{
    struct Case { double seconds; const char* text; };
    const Case cases[] = {{0, "0s"}, {42.7, "42s"}, {59.9, "59s"}, {60, "1:00"}, {61.5, "1:01"}, {65, "1:05"},
                          {3725, "62:05"}, {-3, "0s"}, {std::numeric_limits<double>::quiet_NaN(), "0s"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(formattedTime(c.seconds), c.text);
    }
}

TEST(SpeakerNamingViewRules, SampleKeysUseTheShortestExactTextAndKeepTheLabel)
{
    struct Case { double start, end; const char* key; };
    const Case cases[] = {{0, 2, "S1|0.0|2.0"}, {1.5, 3.25, "S1|1.5|3.25"}, {0.1, 0.30000000000000004, "S1|0.1|0.30000000000000004"},
                          {1e-7, 12345678.5, "S1|1e-07|12345678.5"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(sampleKey("S1", c.start, c.end), c.key);
    }
    EXPECT_NE(sampleKey("S1", 1, 2), sampleKey("S2", 1, 2));
}

TEST(SpeakerNamingViewRules, ChipsShowEightUntilExpandedOrTyped)
{
    const std::vector<std::string> twelve {"Ann", "Anna", "Annika", "Dan", "Jan", "Stan", "Ana", "Hanna", "Ivan", "Joan", "Bo", "Cy"};
    const std::vector<std::string> eight(twelve.begin(), twelve.begin() + 8);
    struct Case {
        const char* name;
        const std::vector<std::string>* known;
        std::string typed;
        bool expanded;
        std::size_t visible;
        Disclosure disclosure;
        int hidden;
    };
    const Case cases[] = {
        {"empty, collapsed", &twelve, "", false, 8, Disclosure::more, 4},
        {"empty, expanded", &twelve, "", true, 12, Disclosure::less, 0},
        {"eight names, collapsed", &eight, "", false, 8, Disclosure::none, 0},
        {"eight names, expanded", &eight, "", true, 8, Disclosure::none, 0},
        {"typed, ten match", &twelve, "an", false, 10, Disclosure::none, 0},
        {"typed, ten match, expanded", &twelve, "an", true, 10, Disclosure::less, 0},
        {"blanks lift the limit", &twelve, "  ", false, 12, Disclosure::none, 0},
        {"nothing matches", &twelve, "zz", false, 0, Disclosure::none, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto chips = speakerKnownChips(*c.known, c.typed, std::nullopt, c.expanded);
        EXPECT_EQ(chips.visible.size(), c.visible);
        EXPECT_EQ(chips.disclosure, c.disclosure);
        EXPECT_EQ(chips.hiddenCount, c.hidden);
    }
    // The suggestion's first word ranks its names first.
    EXPECT_EQ(speakerKnownChips({"Bo", "Cy Long", "Dee"}, "", std::string("Cy"), false).visible.front(), "Cy Long");
}

TEST(SpeakerNamingViewRules, HeaderFooterAndNoticeTexts)
{
    EXPECT_EQ(SpeakerReviewTexts::speakerCountLine(0), "0 speakers found");
    EXPECT_EQ(SpeakerReviewTexts::speakerCountLine(1), "1 speaker found");
    EXPECT_EQ(SpeakerReviewTexts::speakerCountLine(2), "2 speakers found");
    EXPECT_EQ(SpeakerReviewTexts::footerCounts(2, 1), "2 named · 1 unidentified");

    const auto finished = SpeakerReviewContext::completedMeeting(false, false);
    EXPECT_EQ(SpeakerReviewTexts::title(SpeakerReviewContext::initialNaming()), "Review Speakers");
    EXPECT_EQ(SpeakerReviewTexts::title(finished), "Edit Speakers");
    EXPECT_EQ(SpeakerReviewTexts::leaveTitle(false), "Continue Processing");
    EXPECT_EQ(SpeakerReviewTexts::leaveTitle(true), "Cancel");
    EXPECT_EQ(SpeakerReviewTexts::saveTitle(false), "Save Names");
    EXPECT_EQ(SpeakerReviewTexts::saveTitle(true), "Save Changes");

    EXPECT_EQ(SpeakerReviewTexts::stageText(SpeakerAnalysisState::analyzing(SpeakerAnalysisStage::transcribingRecording)),
              "Transcribing recording…");
    EXPECT_FALSE(SpeakerReviewTexts::stageText(SpeakerAnalysisState::failed("x")));
    EXPECT_EQ(SpeakerReviewTexts::foundVoicesLine(SpeakerAnalysisState::succeeded(2), 3), "Found 3 voices · previously 2");
    EXPECT_FALSE(SpeakerReviewTexts::foundVoicesLine(SpeakerAnalysisState::succeeded(3), 3));
    EXPECT_FALSE(SpeakerReviewTexts::foundVoicesLine(SpeakerAnalysisState::idle(), 3));

    EXPECT_EQ(SpeakerReviewTexts::reanalysisEffect(SpeakerReviewContext::completedMeeting(true, false)),
              "This older meeting must be transcribed again. Some wording may change.");
    EXPECT_EQ(SpeakerReviewTexts::reanalysisEffect(SpeakerReviewContext::completedMeeting(false, true)),
              "This analyzes the recording again. Transcript wording will stay the same.");
    EXPECT_EQ(SpeakerReviewTexts::similarVoiceWarning({"S2", "S4", 1, 3}),
              "These voices may be the same person: Speaker 2 and Speaker 4.");
}

TEST(SpeakerAttestation, OnlyNewPeopleAreListedOnceByTheirFirstLabel)
{
    struct Case {
        const char* name;
        NameMap mapping;
        bool profilesActive;
        std::vector<std::string> listed;
    };
    const Case cases[] = {
        {"saved voices not in use", {{"S1", "Cy"}}, false, {}},
        {"one name for two speakers", {{"S3", "Cy"}, {"S1", "Dee"}, {"S2", "Cy"}}, true, {"Dee", "Cy"}},
        {"known exactly, or only in another case", {{"S1", "Ana"}, {"S2", "ana"}}, true, {"ana"}},
        {"pseudonyms", {{"S1", "Speaker 2"}, {"S2", "Unidentified speaker 10"}, {"S3", "Speaker 2b"}}, true, {"Speaker 2b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SpeakerAttestation::namesNeedingAttestation(c.mapping, {"Ana"}, c.profilesActive), c.listed);
    }
}

TEST(SpeakerAttestation, AFinishedMeetingAsksOnlyAboutVoicesWhoseNameChanged)
{
    SpeakerNamingData data;
    data.mapping = {{"S1", "Cy"}, {"S2", "Dee"}};
    data.embeddings = {{"S1", {1}}, {"S2", {1}}, {"S3", {1}}};
    const NameMap saved {{"S1", "Cy"}, {"S2", "Eve"}, {"S3", "Fay"}, {"S4", "Gus"}};  // S4 has no voice

    const auto finished = SpeakerReviewContext::completedMeeting(false, false);
    EXPECT_EQ(SpeakerAttestation::profileEligibleMapping(saved, data, finished), (NameMap {{"S2", "Eve"}, {"S3", "Fay"}}));
    EXPECT_EQ(SpeakerAttestation::profileEligibleMapping(saved, data, SpeakerReviewContext::initialNaming()),
              (NameMap {{"S1", "Cy"}, {"S2", "Eve"}, {"S3", "Fay"}}));
    data.embeddings.clear();
    EXPECT_TRUE(SpeakerAttestation::profileEligibleMapping(saved, data, SpeakerReviewContext::initialNaming()).empty());
}

TEST(SpeakerAttestation, CheckedPeopleShareOneMoment)
{
    const VoiceTimestamp now {std::chrono::milliseconds(1'700'000'000'000)};
    const NameMap mapping {{"S1", "Cy"}, {"S2", "Dee"}, {"S3", "Eve"}};
    const auto confirmation = SpeakerAttestation::confirmation(mapping, {"Cy", "Eve"}, now, std::string("2.4"));
    EXPECT_EQ(confirmation.mapping, mapping);
    ASSERT_EQ(confirmation.attestations.size(), 2U);
    for (const auto& [name, record] : confirmation.attestations) {
        SCOPED_TRACE(name);
        EXPECT_EQ(record.attestedAt, now);
        EXPECT_EQ(record.appVersion, "2.4");
        EXPECT_EQ(record.attestationText, SpeakerAttestation::text);
    }
    EXPECT_TRUE(SpeakerAttestation::confirmation(mapping, {}, now, std::nullopt).attestations.empty());
}

TEST(PersonNameEdit, Verdicts)
{
    using K = PersonNameEdit::Kind;
    struct Case { const char* proposed; const char* current; PersonNameEdit verdict; };
    const Case cases[] = {
        {"  \n", "Ann", {K::empty, ""}},
        {" Ann ", "Ann", {K::unchanged, ""}},
        {"Ann", " Ann", {K::rename, "Ann"}},  // the current name is not trimmed
        {"Bo\n", "Ann", {K::taken, "Bo"}},
        {"bo", "Ann", {K::rename, "bo"}},  // exact comparison
        {"Cy", "Ann", {K::rename, "Cy"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.proposed);
        EXPECT_EQ(PersonNameEdit::verdict(c.proposed, c.current, {"Bo", "Dee"}), c.verdict);
    }
}
