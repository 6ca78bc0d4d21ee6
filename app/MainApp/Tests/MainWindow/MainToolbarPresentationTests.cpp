#include "MainWindow/FileDropPresentation.h"
#include "MainWindow/MainToolbarPresentation.h"
#include "MainWindow/ShortcutCheatSheet.h"

#include <gtest/gtest.h>

using Tone = StatusPillPresentation::Tone;
using S = TranscriberState;

TEST(StatusPillPresentation, EveryStateAndWatchingFlag)
{
    struct Case { std::optional<S> state; bool watching; bool failed; const char* label; Tone tone; };
    const Case cases[] = {
        {std::nullopt, false, false, "Off", Tone::gray},
        {std::nullopt, true, false, "Ready to record calls", Tone::green},
        {S::idle, false, false, "Off", Tone::gray},
        {S::idle, true, false, "Ready to record calls", Tone::green},
        {S::watching, false, false, "Ready to record calls", Tone::green},
        {S::recording, false, false, "Recording", Tone::red},
        {S::transcribing, true, false, "Transcribing", Tone::blue},
        {S::recordingDone, false, false, "Transcribing", Tone::blue},
        {S::generatingProtocol, false, false, "Generating summary", Tone::blue},
        {S::waitingForSpeakerCount, false, false, "Waiting for the speaker count", Tone::blue},
        {S::waitingForSpeakerNames, false, false, "Waiting for names", Tone::blue},
        {S::protocolReady, false, false, "Summary ready", Tone::green},
        {S::error, true, false, "Error", Tone::red},
        // A failed recording shows while call detection watches, until one works.
        {S::watching, true, true, "Recording failed", Tone::red},
        {S::recording, true, true, "Recording", Tone::red},
        {std::nullopt, false, true, "Off", Tone::gray},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(StatusPillPresentation::compute(c.state, c.watching, c.failed), (StatusPillPresentation {c.label, c.tone}));
    }
}

TEST(ToolbarRecordPresentation, StopsWhileAManualRecordingRunsOrTheStateRecords)
{
    const ToolbarRecordPresentation stop {true, "Stop", "stop.fill"};
    const ToolbarRecordPresentation record {false, "Record", "record.circle"};
    struct Case { std::optional<S> state; bool manual; ToolbarRecordPresentation expected; };
    const Case cases[] = {
        {std::nullopt, false, record},
        {S::watching, false, record},
        {S::error, false, record},
        {S::recording, false, stop},
        {std::nullopt, true, stop},
        {S::watching, true, stop},  // the manual recording wins over whatever the loop reports
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ToolbarRecordPresentation::compute(c.state, c.manual), c.expected);
    }
}

TEST(EngineStatusPresentation, DownloadPercentRoundsHalfAwayAndErrorsShowOnlyWhileUnloaded)
{
    using M = EngineModelState;
    struct Case { M state; double progress; std::optional<std::string> error; const char* line; };
    const Case cases[] = {
        {M::downloading, 0.424, std::nullopt, "Downloading model… 42%"},
        {M::downloading, 0.426, std::nullopt, "Downloading model… 43%"},
        {M::downloading, 0.125, std::nullopt, "Downloading model… 13%"},
        {M::downloading, 0.0, std::nullopt, "Downloading model… 0%"},
        {M::downloading, 1.0, std::nullopt, "Downloading model… 100%"},
        {M::unloaded, 0, std::nullopt, "Model not loaded"},
        {M::unloaded, 0, std::string("Disk full"), "Disk full"},
        {M::loading, 0, std::string("Disk full"), "Loading model…"},
        {M::loaded, 0, std::string("Disk full"), "Model ready"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(EngineStatusPresentation::line(c.state, c.progress, c.error), c.line);
    }
}

TEST(WorkspaceShortcuts, NextDigitUntilNineWorkspacesExist)
{
    EXPECT_EQ(WorkspaceShortcuts::next(0), "Ctrl+Alt+1");
    EXPECT_EQ(WorkspaceShortcuts::next(8), "Ctrl+Alt+9");
    EXPECT_EQ(WorkspaceShortcuts::next(9), std::nullopt);
    EXPECT_EQ(WorkspaceShortcuts::digit(8), 9);
    EXPECT_EQ(WorkspaceShortcuts::digit(9), std::nullopt);  // the tenth row has no key
}

TEST(StopAndIgnoreLabel, ButtonFaceDoublesEveryAmpersandSoNoneIsTakenForAMnemonic)
{
    struct Case { std::string app; std::string title; std::string face; };
    const Case cases[] = {
        {"Zoom", "Stop & Ignore Zoom", "Stop && Ignore Zoom"},
        {"AT&T Meet & Talk", "Stop & Ignore AT&T Meet & Talk", "Stop && Ignore AT&&T Meet && Talk"},
        {"", "Stop & Ignore ", "Stop && Ignore "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.app);
        const std::string title = StopAndIgnoreLabel::title(c.app);
        EXPECT_EQ(title, c.title);
        EXPECT_EQ(StopAndIgnoreLabel::buttonText(title), c.face);
    }
}

TEST(ActiveWorkspaceLabel, NameOrTheIdentifierWhenTheRecordIsGone)
{
    const std::vector<WorkspaceRecord> workspaces = {{WorkspaceID::personal(), "Personal", WorkspaceColor::blue, 0, {}, {}},
                                                     {WorkspaceID {"w2"}, "Clients", WorkspaceColor::teal, 1, {}, {}}};
    EXPECT_EQ(activeWorkspaceLabel(workspaces, WorkspaceID {"w2"}), "Clients");
    EXPECT_EQ(activeWorkspaceLabel({}, WorkspaceID::personal()), "personal");
}

TEST(FileDropPresentation, TheFourLooks)
{
    const std::string formats = "WAV, MP3, AIFF, M4A, FLAC, MP4 or MOV";
    struct Case {
        const char* name;
        ImportDropPolicy::Verdict verdict;
        bool ffmpeg;
        FileDropPresentation expected;
    };
    const Case cases[] = {
        {"accept, URLs not readable yet", ImportDropPolicy::Verdict::accept({}), false,
         {"Add to Personal", "Drop audio or video files", "Release to choose a title and workspace", true}},
        {"accept two files", ImportDropPolicy::Verdict::accept({"/tmp/a.wav", "/tmp/b.mp3"}), false,
         {"Add to Personal", "2 single files → 2 meetings", "Release to choose a title and workspace", true}},
        {"refuse without ffmpeg", ImportDropPolicy::Verdict::refuse(), false,
         {"Not an audio or video file", formats, std::nullopt, false}},
        {"refuse with ffmpeg", ImportDropPolicy::Verdict::refuse(), true,
         {"Not an audio or video file", formats + ", and MKV, WebM or OGG", std::nullopt, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FileDropPresentation::make(c.verdict, "Personal", c.ffmpeg), c.expected);
    }
}

TEST(ShortcutCheatSheet, FourGroupsFourteenRowsWrittenTheLinuxWay)
{
    const auto& groups = ShortcutCheatSheet::groups();
    ASSERT_EQ(groups.size(), 4u);
    const std::vector<std::pair<std::string, std::size_t>> shape = {
        {"Recording", 4}, {"Workspace", 1}, {"Finding things", 5}, {"Windows", 4}};
    for (std::size_t i = 0; i < shape.size(); ++i) {
        EXPECT_EQ(groups[i].title, shape[i].first);
        EXPECT_EQ(groups[i].items.size(), shape[i].second);
    }
    EXPECT_EQ(groups[1].items[0].shortcut, "Ctrl+Alt+1–9");
    EXPECT_EQ(groups[3].items.back(), (ShortcutCheatSheet::Item {"Quit Tallyhollow", "Ctrl+Q"}));
    for (const auto& group : groups) {
        for (const auto& item : group.items) {
            EXPECT_EQ(item.shortcut.find("⌘"), std::string::npos) << item.title;
        }
    }
}
