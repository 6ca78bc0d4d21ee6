#pragma once

#include "Meetings/Database/MeetingRecord.h"
#include "UI/ObjectCommand.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

class MeetingTranscriptService;

// How the recording entry of a meeting's menu looks.
struct RecordingCommands {
    enum class Kind { menu, exportAudio };
    Kind kind = Kind::exportAudio;  // exportAudio: no offload engine, a plain "Export Audio" entry
    ObjectCommandList menu;  // the Recording submenu's groups

    static RecordingCommands submenu(ObjectCommandList groups) { return {Kind::menu, std::move(groups)}; }
    static RecordingCommands plainExport() { return {}; }
};

// The callbacks a menu owner supplies for one meeting; an absent one disables its entry.
struct MeetingCommandActions {
    std::function<void(MeetingStage)> runStage;
    std::function<bool(MeetingStage)> canRunStage = [](MeetingStage) { return false; };
    std::function<void()> openInNewWindow;
    std::function<void()> exportMeeting;
    RecordingCommands recording;
    std::function<void()> exportAudio;
    std::function<void()> rename;
    std::function<void()> renameWithAI;
    std::optional<std::string> renameWithAIHelp;
    std::function<void()> restorePreviousTitle;
    std::function<void()> editSpeakers;
    std::function<void()> correct;
    std::optional<std::string> correctHelp;
    std::function<void()> updateSummary;
    std::optional<std::string> updateSummaryHelp;
    std::vector<WorkspaceRecord> moveTargets;  // in menu order; the meeting's own is dropped
    std::function<void(const WorkspaceID&)> move;
    std::function<void()> deleteMeeting;
};

// What the offload engine allows for a meeting's recording, and what it runs.
struct MeetingRecordingMenu {
    bool transferRunning = false;  // a move or a download of this meeting runs
    bool canMove = false;
    std::optional<std::string> destinationName {};
    bool needsDestinationSetup = false;
    bool canDownload = false;
    bool canExportAudio = false;

    std::function<void()> cancel {};
    std::function<void()> moveNow {};
    std::function<void()> setUpDestination {};
    std::function<void()> download {};
    std::function<void()> downloadThenExport {};
};

namespace MoveToWorkspaceMenu {
// Every workspace but the source, in the given order.
std::vector<WorkspaceRecord> targets(const std::vector<WorkspaceRecord>& workspaces, const WorkspaceID& source);
}

// A meeting's command menu as data, shared by the document's actions menu and the list's row menu.
namespace MeetingCommands {

ObjectCommandList groups(const MeetingRecord& record, const MeetingCommandActions& actions);
// The Recording submenu: no groups, or one.
ObjectCommandList recording(const MeetingRecordingMenu& menu);
// A summary exists and neither a title suggestion nor a summary rewrite runs for the meeting.
bool canRedoOutputs(const MeetingRecord& record, const std::set<std::string>& titleSuggestionsInFlight,
                    const std::set<std::string>& summariesGenerating);
// The same, read from the transcript service's title suggestions and summary rewrites in flight.
bool canRedoOutputs(const MeetingRecord& record, const MeetingTranscriptService& service);

// The help texts owners put into the actions.
std::string renameWithAIHelp(bool hasSummary);
std::string updateSummaryHelp(bool hasSummary);
std::string correctHelp(bool phraseSelected);

}  // namespace MeetingCommands
