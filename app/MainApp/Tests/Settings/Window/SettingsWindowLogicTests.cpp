// The Settings window's decisions without a window: tabs, the ring's phases and geometry, the
// processing statistics rows, the diagnostics summary and the launch-at-login request.
#include "Settings/Window/AdvancedSettingsPresentation.h"
#include "Settings/Window/GeneralSettingsPresentation.h"
#include "Settings/Window/ProcessingStatsPresentation.h"
#include "Settings/Window/SettingsHighlight.h"
#include "Settings/Window/SettingsTabs.h"
#include "Settings/Window/ThirdPartyLicensesPresentation.h"

#include <QVariantList>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

TEST(SettingsTabs, SidebarListsNineTabsInOrderWithTheirSymbols)
{
    std::vector<std::pair<std::string, std::string>> shown;
    for (const SettingsTab tab : SettingsTabs::visible()) {
        shown.emplace_back(SettingsTabs::info(tab).title, SettingsTabs::info(tab).systemImage);
    }
    const std::vector<std::pair<std::string, std::string>> expected {
        {"General", "gear"},          {"Call Detection", "waveform.badge.magnifyingglass"},
        {"Audio", "mic"},             {"Transcription", "waveform"},
        {"Speakers", "person.2.wave.2"}, {"Summary", "doc.text"},
        {"AI Assistants", "sparkles"}, {"Storage", "internaldrive"},
        {"Advanced", "wrench.and.screwdriver"},
    };
    EXPECT_EQ(shown, expected);
}

TEST(SettingsTabs, StoredValueThatNamesNoListedTabShowsGeneral)
{
    struct Case {
        const char* stored;
        SettingsTab shown;
    };
    const Case cases[] = {
        {"storage", SettingsTab::storage},    {"protocol", SettingsTab::protocolTab},
        {"diarization", SettingsTab::diarization}, {"ask", SettingsTab::general},
        {"Storage", SettingsTab::general},    {"", SettingsTab::general},
        {"protocolTab", SettingsTab::general},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(SettingsTabs::restoredSelection(c.stored), c.shown);
    }
}

class SettingsHighlightRun : public ::testing::Test {
protected:
    SettingsHighlight::Time at(std::chrono::milliseconds offset) const { return m_start + offset; }
    SettingsHighlightState after(std::chrono::milliseconds offset)
    {
        m_highlight.advance(at(offset));
        return m_highlight.state();
    }

    SettingsHighlight::Time m_start {};
    SettingsHighlight m_highlight;
};

TEST_F(SettingsHighlightRun, ArmedForTwoSecondsThenFadesForHalfASecond)
{
    m_highlight.arrive(SettingsAnchor::batteryRule, at(0ms));
    struct Case {
        std::chrono::milliseconds offset;
        SettingsHighlightState state;
    };
    const Case cases[] = {
        {0ms, SettingsHighlightState::armed(SettingsAnchor::batteryRule)},
        {1999ms, SettingsHighlightState::armed(SettingsAnchor::batteryRule)},
        {2000ms, SettingsHighlightState::fading(SettingsAnchor::batteryRule)},
        {2499ms, SettingsHighlightState::fading(SettingsAnchor::batteryRule)},
        {2500ms, SettingsHighlightState::idle()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset.count());
        EXPECT_EQ(after(c.offset), c.state);
    }
    EXPECT_FALSE(m_highlight.nextDeadline()) << "the run is over";
}

TEST_F(SettingsHighlightRun, TapOrTabChangeEndsTheRingAndTheRunLeavesIdleAlone)
{
    for (const bool tap : {true, false}) {
        SCOPED_TRACE(tap ? "tap" : "tab change");
        m_highlight.arrive(SettingsAnchor::permissions, at(0ms));
        after(500ms);
        tap ? m_highlight.tap() : m_highlight.tabChanged();
        EXPECT_EQ(m_highlight.state(), SettingsHighlightState::idle());
        EXPECT_EQ(after(2000ms), SettingsHighlightState::idle()) << "the 2 s step finds no armed ring";
        EXPECT_EQ(after(2600ms), SettingsHighlightState::idle());
    }
}

TEST_F(SettingsHighlightRun, RepeatedRequestRearmsAndRestartsTheTwoSeconds)
{
    m_highlight.arrive(SettingsAnchor::updates, at(0ms));
    EXPECT_EQ(after(2200ms), SettingsHighlightState::fading(SettingsAnchor::updates));
    m_highlight.arrive(SettingsAnchor::updates, at(2200ms));
    EXPECT_EQ(m_highlight.state(), SettingsHighlightState::armed(SettingsAnchor::updates));
    EXPECT_EQ(after(4199ms), SettingsHighlightState::armed(SettingsAnchor::updates)) << "2 s from the second arming";
    EXPECT_EQ(after(4200ms), SettingsHighlightState::fading(SettingsAnchor::updates));
}

TEST_F(SettingsHighlightRun, TabOnlyRequestCancelsTheRunButLeavesTheRingArmed)
{
    m_highlight.arrive(SettingsAnchor::processingDepth, at(0ms));
    m_highlight.arrive(std::nullopt, at(100ms));
    EXPECT_FALSE(m_highlight.nextDeadline());
    EXPECT_EQ(after(5000ms), SettingsHighlightState::armed(SettingsAnchor::processingDepth));
    m_highlight.tap();
    EXPECT_EQ(m_highlight.state(), SettingsHighlightState::idle());
}

TEST(SettingsRing, RowAndCardMarginsAndCorners)
{
    const HighlightRect marks {100, 200, 300, 40};
    EXPECT_EQ(SettingsRing::frame(marks, SettingsAnchorStyle::row), (SettingsRingFrame {{93, 193, 314, 54}, 8}));
    EXPECT_EQ(SettingsRing::frame(marks, SettingsAnchorStyle::card), (SettingsRingFrame {{90, 190, 320, 60}, 10}));
}

TEST(SettingsRing, CardOutranksRowsAndRingsTheUnionOfAllMarks)
{
    std::map<SettingsAnchor, SettingsAnchorBounds> bounds;
    bounds[SettingsAnchor::batteryRule].add({20, 110, 400, 30}, SettingsAnchorStyle::row);
    bounds[SettingsAnchor::batteryRule].add({10, 80, 420, 160}, SettingsAnchorStyle::card);
    bounds[SettingsAnchor::keepRecordings].add({0, 0, 50, 10}, SettingsAnchorStyle::row);

    EXPECT_EQ(SettingsRing::frame(SettingsHighlightState::armed(SettingsAnchor::batteryRule), bounds),
              (SettingsRingFrame {{0, 70, 440, 180}, 10}));
    EXPECT_EQ(SettingsRing::frame(SettingsHighlightState::fading(SettingsAnchor::keepRecordings), bounds),
              (SettingsRingFrame {{-7, -7, 64, 24}, 8}));
    EXPECT_FALSE(SettingsRing::frame(SettingsHighlightState::idle(), bounds));
    EXPECT_FALSE(SettingsRing::frame(SettingsHighlightState::armed(SettingsAnchor::permissions), bounds))
        << "an anchor with no marks on the pane draws nothing";
    EXPECT_EQ(SettingsRing::opacity(SettingsHighlightState::armed(SettingsAnchor::batteryRule)), 1.0);
    EXPECT_EQ(SettingsRing::opacity(SettingsHighlightState::fading(SettingsAnchor::batteryRule)), 0.0);
}

StageConfig config(StageKind stage, std::optional<std::string> engine, std::optional<std::string> mode = std::nullopt)
{
    return {stage, std::move(engine), std::move(mode)};
}

TEST(ProcessingStatsRows, AverageRateAndCountTexts)
{
    struct Case {
        double average;
        std::optional<double> rtf;
        int count;
        ProcessingStatsPresentation::Row row;
    };
    const Case cases[] = {
        {59.9, std::nullopt, 3, {"Transcribing \xC2\xB7 Parakeet", "\xC3\x98 59s", std::nullopt, "(n=3)"}},
        {60, 0.25, 1, {"Transcribing \xC2\xB7 Parakeet", "\xC3\x98 1:00", "15.0 s/audio-min", "(n=1)"}},
        {125.7, 0.0125, 12345, {"Transcribing \xC2\xB7 Parakeet", "\xC3\x98 2:05", "0.8 s/audio-min", "(n=12345)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.average);
        const std::map<StageConfig, StageTimingStats::StageAggregate> aggregates {
            {config(StageKind::transcribing, "ParakeetEngine"), {c.count, c.average, c.rtf}}};
        EXPECT_EQ(ProcessingStatsPresentation::rows(aggregates), std::vector {c.row});
    }
}

TEST(ProcessingStatsRows, LabelsAndOrder)
{
    const std::map<StageConfig, StageTimingStats::StageAggregate> aggregates {
        {config(StageKind::generatingProtocol, "ParakeetEngine", "offline"), {1, 1, {}}},
        {config(StageKind::generatingProtocol, "openAICompatible"), {1, 1, {}}},
        {config(StageKind::generatingProtocol, "local_ollama"), {1, 1, {}}},
        {config(StageKind::diarizing, "Brook", "offline"), {1, 1, {}}},
        {config(StageKind::diarizing, "Brook", "fast"), {1, 1, {}}},
        {config(StageKind::transcribing, "Whisper"), {1, 1, {}}},
        {config(StageKind::transcribing, std::nullopt), {1, 1, {}}},
        {config(StageKind::transcribing, "EngineEngine"), {1, 1, {}}},
    };
    std::vector<std::string> labels;
    for (const auto& row : ProcessingStatsPresentation::rows(aggregates)) {
        labels.push_back(row.label);
    }
    const std::vector<std::string> expected {
        "Transcribing \xC2\xB7 unknown",          // no engine sorts first
        "Transcribing \xC2\xB7 Engine",           // "Engine" is cut once
        "Transcribing \xC2\xB7 Whisper",
        "Identifying speakers \xC2\xB7 fast \xC2\xB7 Brook",
        "Identifying speakers \xC2\xB7 offline \xC2\xB7 Brook",
        "Summary \xC2\xB7 unknown",  // timed before summaries named their provider
        "Summary \xC2\xB7 Built-in",
        "Summary \xC2\xB7 OpenAI-Compatible API",
    };
    EXPECT_EQ(labels, expected);
}

TEST(ProcessingStatsRows, WindowChoices)
{
    EXPECT_EQ(ProcessingStatsPresentation::windowChoice(7), ProcessingStatsPresentation::WindowChoice::seven);
    EXPECT_EQ(ProcessingStatsPresentation::windowChoice(90), ProcessingStatsPresentation::WindowChoice::ninety);
    EXPECT_FALSE(ProcessingStatsPresentation::windowChoice(14));
    EXPECT_EQ(ProcessingStatsPresentation::lookBackSeconds(ProcessingStatsPresentation::WindowChoice::thirty), 2'592'000);
    EXPECT_EQ(ProcessingStatsPresentation::windowLabel(ProcessingStatsPresentation::WindowChoice::seven), "Last 7 days");
}

TEST(DiagnosticsSummary, EightKeysWithRawProviderAndTheModelsAskUses)
{
    AdvancedSettingsPresentation::SettingsFacts facts;
    facts.localModel = "gemma4:e4b-it-qat";
    facts.ask.chatProvider = AskProvider::openAICompatible;
    facts.ask.chatModelName = "llama3.1";
    facts.recordOnly = true;
    const std::map<std::string, std::string> expected {
        {"askChatModel", "llama3.1"},
        {"askEmbeddingModel", "qwen3-embedding:0.6b"},
        {"diarize", "true"},
        {"localModel", "gemma4:e4b-it-qat"},
        {"protocolProvider", "local_ollama"},
        {"recordOnly", "true"},
        {"vadEnabled", "false"},
        {"verboseCapture", "true"},
    };
    EXPECT_EQ(AdvancedSettingsPresentation::settingsSummary(facts), expected);
}

TEST(PermissionRows, SystemAudioAndMicrophoneStates)
{
    using Row = AdvancedSettingsPresentation::PermissionRowState;
    EXPECT_EQ(AdvancedSettingsPresentation::systemAudioRow(PermissionStatus::broken),
              (Row {"Not working. Toggle it off and on in Settings.", false, true, false}));
    // Nothing asks on this desktop, so neither row may promise a prompt.
    EXPECT_EQ(AdvancedSettingsPresentation::systemAudioRow(PermissionStatus::notDetermined),
              (Row {"Required. Checked the first time you record a call.", false, false, true}));
    EXPECT_EQ(AdvancedSettingsPresentation::microphoneRow(MicrophoneAuthorization::notDetermined),
              (Row {"Checked on first recording", false, true, false}));
    EXPECT_EQ(AdvancedSettingsPresentation::microphoneRow(MicrophoneAuthorization::restricted).detail,
              "Denied. Click to open Settings.");
}

TEST(GeneralSettings, RecordOnlyBannerNamesTheRecordingsFolderFromHome)
{
    EXPECT_EQ(GeneralSettingsPresentation::recordOnlyBannerDetail("/home/ann/.local/share/Tallyhollow", "/home/ann"),
              "Recordings stay on this computer in ~/.local/share/Tallyhollow/recordings. Nothing is transcribed, labeled "
              "or summarized.");
    EXPECT_EQ(GeneralSettingsPresentation::exportFolderDisplay(std::nullopt, "/home/ann/Documents/Tallyhollow", "/home/ann"),
              "~/Documents/Tallyhollow");
    EXPECT_EQ(GeneralSettingsPresentation::exportFolderDisplay("/mnt/exports", "/home/ann/Documents/Tallyhollow", "/home/ann"),
              "/mnt/exports");
}

TEST(LaunchAtLoginRequestTests, ShowsWhatWasAskedUntilEachApplyComesBack)
{
    const auto off = LaunchAtLoginPolicy::presentation(LoginItemStatus::notRegistered, true);
    LaunchAtLoginRequest request;
    request.ask(true);
    EXPECT_TRUE(request.shownOn(off)) << "on at once";
    request.ask(false);
    EXPECT_FALSE(request.shownOn(off));
    request.finish({LoginItemStatus::notRegistered, "Could not write the autostart entry."});
    EXPECT_EQ(request.state(), LaunchAtLoginRequest::State::settled);
    EXPECT_EQ(request.failure(), "Could not write the autostart entry.");
    request.refreshed(LoginItemStatus::enabled);
    EXPECT_TRUE(request.failure()) << "a status read keeps the failure line";
    request.finish({LoginItemStatus::enabled, std::nullopt});
    EXPECT_FALSE(request.failure()) << "a later success clears it";
    EXPECT_TRUE(request.shownOn(LaunchAtLoginPolicy::presentation(request.status(), true)));
}

TEST(ThirdPartyLicenses, WhatAnEntryShows)
{
    ThirdPartyNotices::Entry entry;
    entry.kind = "model";
    entry.sourceDescription = "Parakeet TDT 0.6B";
    entry.sourceURL = "huggingface.co/nvidia";  // no scheme: shown as text
    entry.canonicalURL = "https://creativecommons.org/licenses/by/4.0/";
    entry.additionalNotices = {{"a", "NOTICE", "same text", std::nullopt, "not a url", "same text"},
                               {"b", "Patent grant", "short", std::nullopt, "https://example.org/p", "long text"}};
    EXPECT_EQ(ThirdPartyLicensesPresentation::sourceLabel(entry), "Source model");
    entry.kind = "package";
    EXPECT_EQ(ThirdPartyLicensesPresentation::sourceLabel(entry), "Dependency");
    const QVariantMap shown = ThirdPartyLicensesPresentation::entry(entry);
    EXPECT_FALSE(shown.value("sourceIsLink").toBool());
    EXPECT_TRUE(shown.value("licenseIsLink").toBool());
    EXPECT_FALSE(shown.value("hasRevision").toBool());
    const QVariantList notices = shown.value("notices").toList();
    ASSERT_EQ(notices.size(), 2);
    EXPECT_EQ(notices[0].toMap().value("licenseText").toString(), QString()) << "equal to the text: shown once";
    EXPECT_EQ(notices[0].toMap().value("link").toString(), QString()) << "an unparsable address shows no link";
    EXPECT_EQ(notices[1].toMap().value("licenseText").toString(), QStringLiteral("long text"));
    entry.sourceDescription.clear();
    EXPECT_FALSE(ThirdPartyLicensesPresentation::sourceLabel(entry));
    EXPECT_EQ(ThirdPartyLicensesPresentation::countLine(12), QStringLiteral("12 components"));
}

}  // namespace
