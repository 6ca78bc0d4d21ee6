#include "Meetings/Presentation/MeetingsListFormatting.h"

#include <gtest/gtest.h>

#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <memory>

namespace {

using Status = MeetingStageStatus;
using StatusKind = MeetingStatus::Kind;
namespace F = MeetingsListFormatting;

// Dates read in one locale and zone whatever the machine's.
class PinnedLocale : public ::testing::Test {
protected:
    void SetUp() override
    {
        UErrorCode status = U_ZERO_ERROR;
        m_locale = icu::Locale::getDefault();
        icu::Locale::setDefault(icu::Locale("en_US"), status);
        m_zone.reset(icu::TimeZone::createDefault());
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("Europe/Berlin"));
    }
    void TearDown() override
    {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(m_locale, status);
        icu::TimeZone::setDefault(*m_zone);
    }

private:
    icu::Locale m_locale;
    std::unique_ptr<icu::TimeZone> m_zone;
};

MeetingStageLadder ladder(std::vector<std::pair<MeetingStage, Status>> steps)
{
    MeetingStageLadder out;
    for (auto& [stage, status] : steps) {
        out.steps.push_back({stage, status});
    }
    return out;
}

// 4 March 2026 09:00 UTC, 10:00 in Berlin: long enough ago never to read as "today".
const jsonenc::Timestamp march4 {std::chrono::milliseconds(1'772'614'800'000)};

MeetingRecord record(MeetingStageLadder steps = {})
{
    MeetingRecord r;
    r.slug = "m1";
    r.title = "Weekly sync";
    r.startedAt = march4;
    r.ladder = std::move(steps);
    return r;
}

TEST(MeetingsListFormatting, StatusFromTheLadder)
{
    const auto done = Status::done();
    struct Case {
        const char* name;
        MeetingStageLadder ladder;
        bool hasTranscript, hasProtocol, updateRunning;
        MeetingStatus status;
    };
    const Case cases[] = {
        {"running summary", ladder({{MeetingStage::transcript, done}, {MeetingStage::protocolDoc, Status::running()}}),
         false, true, false, MeetingStatus::running(MeetingStage::protocolDoc, false)},
        {"summary being rewritten", ladder({{MeetingStage::protocolDoc, Status::running()}}), false, true, true,
         MeetingStatus::running(MeetingStage::protocolDoc, true)},
        {"rewrite flag only counts for the summary", ladder({{MeetingStage::transcript, Status::running()}}), false,
         false, true, MeetingStatus::running(MeetingStage::transcript, false)},
        {"a running step wins over an earlier failure",
         ladder({{MeetingStage::transcript, Status::failed(MeetingStageFailure::unknown)},
                 {MeetingStage::protocolDoc, Status::running()}}),
         false, false, false, MeetingStatus::running(MeetingStage::protocolDoc, false)},
        {"held", ladder({{MeetingStage::transcript, Status::held(ProcessingHold::thermal())}}), false, false, false,
         MeetingStatus::held(MeetingStage::transcript, ProcessingHold::thermal())},
        {"failed", ladder({{MeetingStage::recording, done}, {MeetingStage::speakers, Status::failed(MeetingStageFailure::interrupted)}}),
         false, false, false, MeetingStatus::failed(MeetingStage::speakers, MeetingStageFailure::interrupted)},
        {"stale", ladder({{MeetingStage::protocolDoc, Status::stale()}}), false, true, false,
         MeetingStatus::outOfDate(MeetingStage::protocolDoc)},
        {"available", ladder({{MeetingStage::transcript, Status::available()}}), false, false, false,
         MeetingStatus::needsAction(MeetingStage::transcript)},
        {"waiting", ladder({{MeetingStage::speakers, Status::waiting()}}), true, false, false,
         MeetingStatus::needsAction(MeetingStage::speakers)},
        {"all done to the summary",
         ladder({{MeetingStage::recording, done}, {MeetingStage::transcript, done}, {MeetingStage::protocolDoc, done}}),
         true, true, false, MeetingStatus::of(StatusKind::protocolReady)},
        {"done to speakers, summary off", ladder({{MeetingStage::speakers, done}, {MeetingStage::protocolDoc, Status::off()}}),
         true, false, false, MeetingStatus::of(StatusKind::transcriptOnly)},
        {"recording only", ladder({{MeetingStage::recording, done}, {MeetingStage::transcript, Status::off()}}), false,
         false, false, MeetingStatus::of(StatusKind::audioOnly)},
        {"empty ladder, nothing stored", ladder({}), false, false, false, MeetingStatus::of(StatusKind::transcriptOnly)},
        {"empty ladder with a summary", ladder({}), true, true, false, MeetingStatus::of(StatusKind::protocolReady)},
        {"only off and expired", ladder({{MeetingStage::recording, Status::expired(std::nullopt)}, {MeetingStage::transcript, Status::off()}}),
         false, false, false, MeetingStatus::of(StatusKind::recordingDeleted)},
        {"only off and expired, with a transcript", ladder({{MeetingStage::recording, Status::expired(std::nullopt)}}),
         true, false, false, MeetingStatus::of(StatusKind::transcriptOnly)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeetingRecord r = record(c.ladder);
        r.hasTranscript = c.hasTranscript;
        r.hasProtocol = c.hasProtocol;
        r.summaryUpdateRunning = c.updateRunning;
        EXPECT_EQ(F::status(r), c.status);
    }
}

TEST(MeetingsListFormatting, StatusLabels)
{
    using S = MeetingStage;
    const std::pair<MeetingStatus, std::string> cases[] = {
        {MeetingStatus::running(S::protocolDoc, true), "Updating summary\xE2\x80\xA6"},
        {MeetingStatus::running(S::recording, false), "Saving audio\xE2\x80\xA6"},
        {MeetingStatus::running(S::transcript, false), "Transcribing\xE2\x80\xA6"},
        {MeetingStatus::running(S::speakers, false), "Identifying speakers\xE2\x80\xA6"},
        {MeetingStatus::running(S::protocolDoc, false), "Generating summary\xE2\x80\xA6"},
        {MeetingStatus::held(S::transcript, ProcessingHold::lowBattery(12)),
         "Battery is at 12% \xC2\xB7 writes up when plugged in"},
        {MeetingStatus::needsAction(S::recording), "Recording deleted"},
        {MeetingStatus::needsAction(S::transcript), "Not transcribed"},
        {MeetingStatus::needsAction(S::speakers), "Waiting for names"},
        {MeetingStatus::needsAction(S::protocolDoc), "No summary yet"},
        {MeetingStatus::outOfDate(S::recording), "Recording is out of date"},
        {MeetingStatus::outOfDate(S::transcript), "Transcript is out of date"},
        {MeetingStatus::outOfDate(S::speakers), "Speakers are out of date"},
        {MeetingStatus::outOfDate(S::protocolDoc), "Summary is out of date"},
        {MeetingStatus::failed(S::transcript, MeetingStageFailure::interrupted), "Stopped at transcript"},
        {MeetingStatus::failed(S::protocolDoc, MeetingStageFailure::interrupted), "Stopped at summary"},
        {MeetingStatus::failed(S::transcript, MeetingStageFailure::emptyTranscript), "No speech detected"},
        {MeetingStatus::failed(S::speakers, MeetingStageFailure::inputUnavailable), "Transcript unavailable"},
        {MeetingStatus::failed(S::recording, MeetingStageFailure::importIncomplete), "Import incomplete"},
        {MeetingStatus::failed(S::protocolDoc, MeetingStageFailure::unknown), "Summary failed"},
        {MeetingStatus::of(StatusKind::protocolReady), "Summary"},
        {MeetingStatus::of(StatusKind::transcriptOnly), "Transcript"},
        {MeetingStatus::of(StatusKind::audioOnly), "Audio only"},
        {MeetingStatus::of(StatusKind::recordingDeleted), "Recording deleted"},
    };
    for (const auto& [status, label] : cases) {
        SCOPED_TRACE(::testing::PrintToString(status));
        EXPECT_EQ(F::statusLabel(status), label);
    }
}

TEST(MeetingsListFormatting, DurationsRoundThenTruncate)
{
    const std::pair<std::optional<double>, std::string> cases[] = {
        {std::nullopt, "\xE2\x80\x94"}, {0.0, "\xE2\x80\x94"},     {-3.0, "\xE2\x80\x94"},
        {std::nan(""), "\xE2\x80\x94"}, {0.4, "0 s"},               {42.0, "42 s"},
        {59.4, "59 s"},                 {59.5, "1 min"},            {90.0, "1 min"},
        {3599.4, "59 min"},             {3599.5, "1:00 h"},         {3600.0, "1:00 h"},
        {3930.0, "1:05 h"},             {36'000.0 + 59 * 60, "10:59 h"},
    };
    for (const auto& [seconds, label] : cases) {
        SCOPED_TRACE(seconds.value_or(-1));
        EXPECT_EQ(F::durationLabel(seconds), label);
    }
}

TEST_F(PinnedLocale, LinesOfARow)
{
    const std::string date = F::listDate(march4);
    EXPECT_EQ(F::day(march4), "Mar 4, 2026");
    EXPECT_EQ(F::weekdayDate(march4), "Wed, Mar 4");
    EXPECT_NE(date.find("Mar 4, 2026"), std::string::npos) << date;
    EXPECT_NE(date.find("10:00"), std::string::npos) << date;  // Berlin, not UTC

    MeetingRecord plain = record();
    plain.durationSeconds = 2700;
    plain.appName = "Zoom";
    plain.languages = std::vector<std::string> {"en", "de"};
    EXPECT_EQ(F::listLine(plain), date + " \xC2\xB7 45 min \xC2\xB7 Zoom");
    EXPECT_EQ(F::metaLine(plain), date + " \xC2\xB7 45 min \xC2\xB7 Zoom \xC2\xB7 EN+DE");

    MeetingRecord named = plain;
    named.appName = named.title;  // the app part would only repeat the title
    named.durationSeconds = std::nullopt;
    EXPECT_EQ(F::listLine(named), date);
    EXPECT_NE(F::detailSubtitle(named).find("Weekly sync"), std::string::npos);

    MeetingRecord working = plain;
    working.ladder = ladder({{MeetingStage::transcript, Status::running()}});
    EXPECT_EQ(F::listLine(working), "Transcribing\xE2\x80\xA6 \xC2\xB7 " + date + " \xC2\xB7 45 min");
    EXPECT_EQ(F::metaLine(working),
              date + " \xC2\xB7 45 min \xC2\xB7 Zoom \xC2\xB7 EN+DE \xC2\xB7 Transcribing\xE2\x80\xA6");

    MeetingRecord incomplete = working;
    CaptureEvidence evidence;
    evidence.expected = {CaptureEvidence::Source::app, CaptureEvidence::Source::mic};
    evidence.retained = {CaptureEvidence::Source::app};
    incomplete.captureEvidence = evidence;
    EXPECT_EQ(F::listLine(incomplete), "Recording incomplete \xC2\xB7 " + date + " \xC2\xB7 45 min");

    MeetingSearchResult hit;
    hit.title = "Weekly sync";
    hit.startedAt = march4;
    hit.durationSeconds = 12.0;
    hit.appName = "Weekly sync";
    EXPECT_EQ(F::metaLine(hit), date + " \xC2\xB7 12 s");
}

TEST_F(PinnedLocale, HeaderSubtitleAndTimeRange)
{
    const std::string time = F::time(march4);
    EXPECT_EQ(F::timeRangeLabel(march4, std::nullopt), time);
    EXPECT_EQ(F::timeRangeLabel(march4, 0.0), time);
    EXPECT_EQ(F::timeRangeLabel(march4, 2700.0), time + "\xE2\x80\x93" + F::time(march4 + std::chrono::minutes(45)));
    EXPECT_NE(F::timeRangeLabel(march4, 2700.0).find("10:45"), std::string::npos);

    MeetingRecord r = record();
    r.durationSeconds = 2700;
    r.appName = "";
    r.languages = std::vector<std::string> {"de", "en", "qq"};
    EXPECT_EQ(F::detailSubtitle(r), "Wed, Mar 4 \xC2\xB7 " + F::timeRangeLabel(march4, 2700.0)
                                        + " \xC2\xB7 German, English, QQ");
    EXPECT_EQ(F::languageChips({"en", "pt-br"}), (std::vector<std::string> {"EN", "PT-BR"}));
}

TEST(MeetingsListFormatting, ChoosingAndOrderingRows)
{
    const auto at = [](int minutes) { return march4 + std::chrono::minutes(minutes); };
    std::vector<MeetingRecord> meetings(4, record());
    meetings[0].slug = "a", meetings[0].title = "Budget review", meetings[0].startedAt = at(0);
    meetings[1].slug = "b", meetings[1].title = "Standup", meetings[1].startedAt = at(30);
    meetings[2].slug = "c", meetings[2].title = "BUDGÉT planning", meetings[2].startedAt = at(30);
    meetings[3].slug = "d", meetings[3].title = "Retro", meetings[3].startedAt = at(60);
    meetings[3].liveStage = MeetingStage::transcript;

    const auto slugs = [](const std::vector<MeetingRecord>& list) {
        std::string out;
        for (const auto& m : list) {
            out += m.slug;
        }
        return out;
    };
    EXPECT_EQ(slugs(F::recentMeetings(meetings, 2)), "bc");  // live one left out, ties keep their order
    EXPECT_EQ(slugs(F::filter(meetings, "  \t")), "abcd");
    EXPECT_EQ(slugs(F::filter(meetings, " budg ")), "ac");
    EXPECT_EQ(slugs(F::filter(meetings, "budgét")), "c");  // case folded, accents kept
    EXPECT_EQ(slugs(F::filter(meetings, "standup ")), "b");
    EXPECT_EQ(slugs(F::rows(meetings, "budg", std::nullopt)), "ca");
    EXPECT_EQ(slugs(F::rows(meetings, "", std::nullopt)), "dbca");

    std::map<std::string, MeetingSearchResult> matches;
    matches["d"] = MeetingSearchResult {};
    EXPECT_EQ(slugs(F::rows(meetings, "budg", matches)), "dca");  // b matches neither way

    EXPECT_EQ(F::filterCountLabel("   ", 3, 12), std::nullopt);
    EXPECT_EQ(F::filterCountLabel(" x", 3, 12), "3 of 12");
    EXPECT_EQ(F::renameTarget("  Weekly sync \n", "Weekly sync"), std::nullopt);
    EXPECT_EQ(F::renameTarget(" \n ", "Weekly sync"), std::nullopt);
    EXPECT_EQ(F::renameTarget("\tPlanning\n", "Weekly sync"), "Planning");
}

}  // namespace
