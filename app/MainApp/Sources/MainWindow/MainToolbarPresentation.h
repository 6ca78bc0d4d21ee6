#pragma once

#include "ASR/TranscriberStatus.h"
#include "ASR/TranscriptSegments.h"
#include "Meetings/Database/Workspace.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// The record button: opens Record App, or stops the running recording.
struct ToolbarRecordPresentation {
    bool isStop = false;
    std::string title;
    std::string systemImage;

    // Stop while a manual recording runs or the state says recording.
    static ToolbarRecordPresentation compute(std::optional<TranscriberState> state, bool isManualRecording);
    friend bool operator==(const ToolbarRecordPresentation&, const ToolbarRecordPresentation&) = default;
};

// The pill at the toolbar's leading edge: a dot and a few words in one tone.
struct StatusPillPresentation {
    enum class Tone { green, red, blue, gray };
    std::string label;
    Tone tone = Tone::gray;

    // `recordingFailed`: call detection's last recording failed and none has worked since; it
    // shows while the loop watches.
    static StatusPillPresentation compute(std::optional<TranscriberState> state, bool isWatching, bool recordingFailed);
    friend bool operator==(const StatusPillPresentation&, const StatusPillPresentation&) = default;
};

namespace EngineStatusPresentation {
// "Model ready", "Downloading model… 42%"; the error only while unloaded.
std::string line(EngineModelState state, double progress, const std::optional<std::string>& error);
}  // namespace EngineStatusPresentation

namespace WorkspaceShortcuts {
// The first nine workspaces in list order switch with Ctrl+Alt and their position (1–9).
std::optional<int> digit(std::size_t index);
// The shortcut a workspace created now gets: "Ctrl+Alt+" and the next digit; none past nine.
std::optional<std::string> next(std::size_t workspaceCount);
}  // namespace WorkspaceShortcuts

// The active workspace's name, or its identifier's text when no record has it.
std::string activeWorkspaceLabel(const std::vector<WorkspaceRecord>& workspaces, const WorkspaceID& active);

namespace StopAndIgnoreLabel {
// "Stop & Ignore " and the application's name: what is read aloud and shown in tips.
std::string title(const std::string& appName);
// The same text for a button's face, where a lone "&" marks a mnemonic and disappears.
std::string buttonText(const std::string& title);
}  // namespace StopAndIgnoreLabel

namespace MainMenuPresentation {
// The first Recording item.
std::string startStopTitle(bool isWatching);
// The Help menu's links; an address that does not parse is replaced by the root folder.
std::string documentationURL();
std::string feedbackURL(const std::string& appVersion);
}  // namespace MainMenuPresentation
