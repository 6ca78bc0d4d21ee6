#pragma once

#include "Meetings/Database/MeetingRecord.h"
#include "Meetings/Detail/MeetingCommands.h"
#include "Meetings/Operations/MeetingStageRunner.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

// What the list knows when it builds one row's menu.
struct MeetingsRowContext {
    std::optional<MeetingStageRunner> stageRunner;
    bool canRedoOutputs = false;  // a summary, and no title suggestion or rewrite running for it
    bool hasMoveService = false;
    std::vector<WorkspaceRecord> workspaces;
};

// What the section does for each command; every handler gets the row's slug.
struct MeetingsRowHandlers {
    std::function<void(const MeetingRecord&, MeetingStage)> runStage;
    std::function<void(const std::string&)> openInNewWindow;
    std::function<void(const std::string&)> exportMeeting;
    std::function<void(const std::string&)> exportAudio;
    std::function<void(const std::string&)> rename;
    std::function<void(const std::string&)> renameWithAI;
    std::function<void(const std::string&)> restorePreviousTitle;
    std::function<void(const std::string&)> editSpeakers;
    std::function<void(const std::string&)> updateSummary;
    std::function<void(const std::string&, const WorkspaceID&)> move;
    std::function<void(const std::string&)> requestDelete;
};

// The commands of one row of the meetings list: which exist, with which help, bound to the row.
// Nothing is offered for correcting, which needs a phrase selected in a transcript.
MeetingCommandActions meetingsRowActions(const MeetingRecord& record, const MeetingsRowContext& context,
                                         const MeetingsRowHandlers& handlers);
