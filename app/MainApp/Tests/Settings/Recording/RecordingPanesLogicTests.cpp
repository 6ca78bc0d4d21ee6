// The recording and processing panes' decisions as plain values: the write-up estimate and the
// battery footer, tool labels, the consent and notice texts, and what each pane shows.
#include "Settings/Recording/InlineMarkdown.h"
#include "Settings/Recording/OutputSettingsLogic.h"
#include "Settings/Recording/RecordingPanesPresentation.h"
#include "Settings/Recording/WriteUpEstimate.h"
#include "Settings/Store/AcknowledgementSheets.h"

#include <gtest/gtest.h>

namespace {

StageTimingEvent event(StageKind stage, double wall, double audio)
{
    StageTimingEvent e;
    e.stage = stage;
    e.wallClockSeconds = wall;
    e.audioSeconds = audio;
    return e;
}

TEST(WriteUpEstimateTests, MinutesPerHourByDepth)
{
    // Transcription 0.05, speakers 0.02, summary 0.03 seconds per audio second.
    const std::vector<StageTimingEvent> events {
        event(StageKind::transcribing, 5, 100),  event(StageKind::transcribing, 15, 300),
        event(StageKind::diarizing, 2, 100),     event(StageKind::generatingProtocol, 3, 100),
        event(StageKind::generatingProtocol, 9, 0),  // no audio: left out of the rate
    };
    struct Case {
        ProcessingDepth depth;
        std::optional<int> minutes;
    };
    const Case cases[] = {
        {ProcessingDepth::protocolFull, 6},  // 0.10 × 60
        {ProcessingDepth::speakers, 4},      // 0.07 × 60 = 4.2
        {ProcessingDepth::transcript, 3},
        {ProcessingDepth::recordOnly, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.depth));
        EXPECT_EQ(WriteUpEstimate::minutesPerHour(events, c.depth), c.minutes);
    }
}

TEST(WriteUpEstimateTests, RoundsHalvesUpAndNeverBelowOne)
{
    struct Case {
        double rate;
        std::optional<int> minutes;
    };
    const Case cases[] = {{0.025, 2}, {0.004, 1}, {0.0, 1}, {0.0125, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        const std::vector<StageTimingEvent> events {event(StageKind::transcribing, c.rate * 1000, 1000)};
        EXPECT_EQ(WriteUpEstimate::minutesPerHour(events, ProcessingDepth::transcript), c.minutes);
    }
}

TEST(WriteUpEstimateTests, NoUsableTranscriptionTimingGivesNoEstimate)
{
    const std::vector<StageTimingEvent> noAudio {event(StageKind::transcribing, 10, 0)};
    const std::vector<StageTimingEvent> noTranscription {event(StageKind::diarizing, 2, 100),
                                                         event(StageKind::generatingProtocol, 3, 100)};
    EXPECT_FALSE(WriteUpEstimate::minutesPerHour({}, ProcessingDepth::protocolFull));
    EXPECT_FALSE(WriteUpEstimate::minutesPerHour(noAudio, ProcessingDepth::protocolFull));
    EXPECT_FALSE(WriteUpEstimate::minutesPerHour(noTranscription, ProcessingDepth::protocolFull));
}

TEST(BatteryRuleFooterTests, WithAndWithoutAnEstimate)
{
    EXPECT_EQ(BatteryRuleFooter::text(std::nullopt),
              "Writing up uses the whole processor for a short time. Any meeting can be written up now from Home.");
    EXPECT_EQ(BatteryRuleFooter::text(1),
              "Writing up uses the whole processor, about 1 minute per hour of meeting on this computer. Any meeting can be "
              "written up now from Home.");
    EXPECT_EQ(BatteryRuleFooter::text(12345), "Writing up uses the whole processor, about 12345 minutes per hour of meeting on "
                                              "this computer. Any meeting can be written up now from Home.");
}

TEST(BatteryRuleRows, OnlyWaitIfLowIsRecommended)
{
    const auto& rows = batteryRuleRows();
    ASSERT_EQ(rows.size(), 3U);
    EXPECT_EQ(rows[0].title, "Write up right away");
    EXPECT_EQ(rows[1].title, "Wait if the battery is low");
    EXPECT_EQ(rows[2].title, "Wait for power");
    EXPECT_EQ((std::vector {rows[0].recommended, rows[1].recommended, rows[2].recommended}),
              (std::vector {false, true, false}));
}

TEST(OutputSettingsLogicTests, BinarySourceLabels)
{
    struct Case {
        const char* path;
        const char* label;
    };
    const Case cases[] = {
        {"/Users/me/Library/Application Support/Claude/claude-code/2.1.3/claude", "Claude Desktop"},
        {"/home/me/.config/Claude/claude-code/2.1.3/claude", "Claude Desktop"},
        {"/opt/homebrew/x/.nvm/y/claude", "nvm"},
        {"/home/me/.volta/bin/claude", "Volta"},
        {"/home/me/.bun/bin/claude", "Bun"},
        {"/opt/homebrew/bin/codex", "Homebrew"},
        {"/home/linuxbrew/.linuxbrew/bin/codex", "Homebrew"},
        {"/opt/local/bin/codex", "MacPorts"},
        {"/opt/localx/bin/codex", "bin"},
        {"/home/me/.npm-global/bin/codex", "npm"},
        {"/home/me/.claude/local/claude", "Claude"},
        {"/home/me/.local/bin/claude", "Local"},
        {"/usr/local/bin/codex", "usr/local"},
        {"/usr/local/lib/codex", "lib"},
        {"/Users/me/tools/claude", "tools"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(OutputSettingsLogic::binarySourceLabel(c.path), c.label);
    }
}

TEST(OutputSettingsLogicTests, ShortBinaryLabelsAndDisplayPaths)
{
    const std::filesystem::path home = "/Users/me";
    struct Case {
        const char* path;
        const char* label;
    };
    const Case cases[] = {
        {"/Users/me/.nvm/versions/node/20.11.0/bin/claude", "~/.nvm/\xE2\x80\xA6/bin/claude"},
        {"/usr/local/bin/claude", "/usr/local/bin/claude"},
        {"/opt/homebrew/lib/node_modules/codex/bin/codex", "/opt/\xE2\x80\xA6/bin/codex"},
        {"/Users/me/a/b/c/d/e", "~/a/\xE2\x80\xA6/d/e"},
        {"/Users/me/a/b/c/d", "~/a/b/c/d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(OutputSettingsLogic::shortBinaryLabel(c.path, home), c.label);
    }
    EXPECT_EQ(OutputSettingsLogic::displayPath("/Users/me", home), "~");
    EXPECT_EQ(OutputSettingsLogic::displayPath("/Users/me/Documents", "/Users/me/"), "~/Documents");
    EXPECT_EQ(OutputSettingsLogic::displayPath("/Users/meg/x", home), "/Users/meg/x");
}

TEST(OutputSettingsLogicTests, MergePickerOptionsKeepsTheCurrentValue)
{
    using List = std::vector<std::string>;
    EXPECT_EQ(OutputSettingsLogic::mergePickerOptions({}, "m"), (List {"m"}));
    EXPECT_EQ(OutputSettingsLogic::mergePickerOptions({"a", "b"}, ""), (List {"a", "b"}));
    EXPECT_EQ(OutputSettingsLogic::mergePickerOptions({"a", "b"}, "b"), (List {"a", "b"}));
    EXPECT_EQ(OutputSettingsLogic::mergePickerOptions({"a", "b", "a"}, "c"), (List {"c", "a", "b", "a"}));
}

TEST(ConsentCopy, ParticipantNoticeIsTheSixParagraphsExactly)
{
    EXPECT_EQ(ParticipantNoticeCopy::noticeText(),
              "This meeting is recorded with Tallyhollow, an app on the organizer's computer.\n\n"
              "What is recorded. The audio of this call and the organizer's microphone, transcribed into notes.\n\n"
              "Where it goes. The recording and transcript are kept by the organizer, on their computer or in storage they "
              "chose. If the organizer connected an AI service, parts of the transcript may be sent to it for summaries.\n\n"
              "Saved voices. Only if the organizer turned this on, a short record of how you sound may be kept to label you "
              "in later meetings. You can ask them to delete it.\n\n"
              "How long. Until the organizer deletes the meeting.\n\n"
              "Questions. Ask the organizer, or ask them not to record you.");
}

TEST(ConsentCopy, SheetsCarryTheirParagraphsWithTheProductName)
{
    const auto& call = AcknowledgementSheetPresentation::callDetection().paragraphs;
    ASSERT_EQ(call.size(), 2U);
    EXPECT_TRUE(call[0].starts_with("**Recording can start on its own.** With Call Detection on, Tallyhollow starts"));
    EXPECT_TRUE(call[1].starts_with("Tallyhollow does not notify"));
    EXPECT_EQ(AcknowledgementSheetPresentation::recordingResponsibility().paragraphs.size(), 2U);
    EXPECT_EQ(AcknowledgementSheetPresentation::speakerRecognition().paragraphs.size(), 4U);
}

TEST(InlineMarkdownTests, KeepsEmphasisStrongAndLinksElseShowsTheTextAsWritten)
{
    // `spoken` is what a screen reader reads: the same words with no markup.
    struct Case {
        const char* markdown;
        const char* shown;
        const char* spoken;
    };
    const Case cases[] = {
        {"**Recording laws vary.** They differ", "<b>Recording laws vary.</b> They differ", "Recording laws vary. They differ"},
        {"The [GDPR](https://gdpr-info.eu/art-9-gdpr/) puts", "The <a href=\"https://gdpr-info.eu/art-9-gdpr/\">GDPR</a> puts",
         "The GDPR puts"},
        {"an *emphasis* & more", "an <i>emphasis</i> &amp; more", "an emphasis & more"},
        {"raw <b>html</b> stays text", "raw &lt;b&gt;html&lt;/b&gt; stays text", "raw <b>html</b> stays text"},
        {"- a list item", "- a list item", "- a list item"},
        {"with `code` in it", "with `code` in it", "with `code` in it"},
        {"# A heading", "# A heading", "# A heading"},
        {"**unclosed bold", "**unclosed bold", "**unclosed bold"},
        {"two\nlines", "two lines", "two lines"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.markdown);
        EXPECT_EQ(InlineMarkdown::rendered(c.markdown), c.shown);
        EXPECT_EQ(InlineMarkdown::spoken(c.markdown), c.spoken);
    }
}

TEST(SpeakersPane, RetainedVoicesAndTheNoticeRow)
{
    using Notice = SpeakersPanePresentation::RecognitionNotice;
    EXPECT_EQ(SpeakersPanePresentation::retainedProfiles(1), "1 saved voice is kept but no longer used. Delete them in People.");
    EXPECT_EQ(SpeakersPanePresentation::retainedProfiles(3), "3 saved voices are kept but no longer used. Delete them in People.");
    struct Case {
        const char* name;
        bool enabled;
        int version;
        std::optional<std::string> on;
        long long voices;
        Notice::Kind kind;
    };
    const Case cases[] = {
        {"on, current, dated", true, 4, "16 Dec 2026", 0, Notice::Kind::acknowledged},
        {"on, current, undated", true, 4, std::nullopt, 5, Notice::Kind::nothing},
        {"on, version 3", true, 3, "16 Dec 2026", 0, Notice::Kind::stale},
        {"on, never", true, 0, std::nullopt, 0, Notice::Kind::stale},
        {"off with voices", false, 4, "16 Dec 2026", 2, Notice::Kind::retained},
        {"off without voices", false, 4, "16 Dec 2026", 0, Notice::Kind::nothing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SpeakersPanePresentation::recognitionNotice(c.enabled, c.version, c.on, c.voices).kind, c.kind);
    }
    EXPECT_EQ(SpeakersPanePresentation::recognitionNotice(true, 4, "16 Dec 2026", 0).text, "Acknowledged 16 Dec 2026.");
}

TEST(SpeakersPane, ExactNumberStartsAtOneUnlessAlreadyCounting)
{
    EXPECT_EQ(SpeakersPanePresentation::countForExactNumber(0), 1);
    EXPECT_EQ(SpeakersPanePresentation::countForExactNumber(1), 1);
    EXPECT_EQ(SpeakersPanePresentation::countForExactNumber(12), 12);
    EXPECT_FALSE(SpeakersPanePresentation::exactNumberSelected(0));
    EXPECT_TRUE(SpeakersPanePresentation::exactNumberSelected(12));
    EXPECT_EQ(SpeakersPanePresentation::totalPeopleLabel(12), "Total people: 12");
}

TEST(TranscriptionPane, ModelStatusRowAndTexts)
{
    using State = TranscriptionPanePresentation::ModelState;
    EXPECT_EQ(TranscriptionPanePresentation::modelStatus(State::unloaded, 0, std::nullopt).buttonTitle, "Load Model");
    const auto failed = TranscriptionPanePresentation::modelStatus(State::unloaded, 0, "disk full");
    EXPECT_EQ(failed.buttonTitle, "Try Again");
    EXPECT_EQ(failed.error, "disk full");
    struct Case {
        double fraction;
        const char* caption;
    };
    const Case cases[] = {{0, "Downloading model\xE2\x80\xA6 0%"}, {0.999, "Downloading model\xE2\x80\xA6 99%"},
                          {1.0, "Downloading model\xE2\x80\xA6 100%"}, {std::nan(""), "Downloading model\xE2\x80\xA6 0%"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fraction);
        EXPECT_EQ(TranscriptionPanePresentation::modelStatus(State::downloading, c.fraction, std::nullopt).caption, c.caption);
    }
    EXPECT_EQ(TranscriptionPanePresentation::thresholdText(0.5F), "0.50");
    EXPECT_EQ(TranscriptionPanePresentation::thresholdText(0.95F), "0.95");
    EXPECT_FLOAT_EQ(TranscriptionPanePresentation::snappedThreshold(0.67), 0.65F);
    EXPECT_FLOAT_EQ(TranscriptionPanePresentation::snappedThreshold(2), 0.9F);
}

TEST(SummaryPane, ReadinessWarningAndDownloadTexts)
{
    using Readiness = SummaryPanePresentation::LocalReadiness;
    EXPECT_EQ(SummaryPanePresentation::readiness(std::nullopt), Readiness::needsDownload);
    EXPECT_EQ(SummaryPanePresentation::readiness(LlamaModelState::failed("x")), Readiness::needsDownload);
    EXPECT_EQ(SummaryPanePresentation::readiness(LlamaModelState::downloading(0.3)), Readiness::downloading);
    EXPECT_EQ(SummaryPanePresentation::readiness(LlamaModelState::downloaded()), Readiness::ready);
    EXPECT_TRUE(SummaryPanePresentation::showsLocalModelWarning(ProtocolProvider::builtIn, Readiness::needsDownload));
    EXPECT_FALSE(SummaryPanePresentation::showsLocalModelWarning(ProtocolProvider::none, Readiness::needsDownload))
        << "only the stored provider counts";
    EXPECT_FALSE(SummaryPanePresentation::showsLocalModelWarning(ProtocolProvider::builtIn, Readiness::downloading));
    EXPECT_EQ(SummaryPanePresentation::effectiveProvider(ProtocolProvider::none, ProtocolProvider::codex), ProtocolProvider::codex);

    EXPECT_EQ(SummaryPanePresentation::confirmTitle(std::nullopt), "Download model ()?");
    const auto unknown = SummaryPanePresentation::modelStatus(std::nullopt, std::nullopt);
    EXPECT_EQ(unknown.text, "Not downloaded");
    EXPECT_EQ(unknown.buttonTitle, "Download Model ()");
    const auto failed = SummaryPanePresentation::modelStatus(LlamaModelState::failed("No room"), std::nullopt);
    EXPECT_EQ(failed.text, "No room");
    EXPECT_EQ(failed.buttonTitle, "Try Again");
}

TEST(CallDetectionPane, IgnoredAppNameLookupOrder)
{
    const auto running = [](const std::string& id) -> std::optional<std::string> {
        return id == "zoom" ? std::optional<std::string>("Zoom Meetings") : std::nullopt;
    };
    const auto installed = [](const std::string& id) -> std::optional<std::string> {
        return id == "zoom" || id == "teams" ? std::optional<std::string>(id == "zoom" ? "Zoom" : "Teams") : std::nullopt;
    };
    using CallDetectionPanePresentation::ignoredAppDisplayName;
    EXPECT_EQ(ignoredAppDisplayName("zoom", "Zoom (stored)", running, installed), "Zoom (stored)");
    EXPECT_EQ(ignoredAppDisplayName("zoom", "", running, installed), "Zoom Meetings");
    EXPECT_EQ(ignoredAppDisplayName("teams", std::nullopt, running, installed), "Teams");
    EXPECT_EQ(ignoredAppDisplayName("gone", std::nullopt, running, installed), "Name unavailable");
    EXPECT_EQ(ignoredAppDisplayName("gone", std::nullopt, {}, {}), "Name unavailable");
}

}  // namespace
