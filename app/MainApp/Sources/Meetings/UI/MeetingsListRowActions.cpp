#include "Meetings/UI/MeetingsListRowActions.h"

namespace {

std::function<void()> bound(const std::function<void(const std::string&)>& handler, const std::string& slug)
{
    if (!handler) {
        return {};
    }
    return [handler, slug] { handler(slug); };
}

}  // namespace

MeetingCommandActions meetingsRowActions(const MeetingRecord& record, const MeetingsRowContext& context,
                                         const MeetingsRowHandlers& handlers)
{
    MeetingCommandActions actions;
    if (context.stageRunner && handlers.runStage) {
        actions.runStage = [run = handlers.runStage, record](MeetingStage stage) { run(record, stage); };
        actions.canRunStage = [runner = *context.stageRunner, record](MeetingStage stage) {
            return runner.canRun(stage, record);
        };
    }
    const std::string& slug = record.slug;
    actions.openInNewWindow = bound(handlers.openInNewWindow, slug);
    actions.exportMeeting = bound(handlers.exportMeeting, slug);
    actions.recording = RecordingCommands::plainExport();
    actions.exportAudio = bound(handlers.exportAudio, slug);
    actions.rename = bound(handlers.rename, slug);
    if (context.canRedoOutputs) {
        actions.renameWithAI = bound(handlers.renameWithAI, slug);
    }
    actions.renameWithAIHelp = MeetingCommands::renameWithAIHelp(record.hasProtocol);
    actions.restorePreviousTitle = bound(handlers.restorePreviousTitle, slug);
    actions.editSpeakers = bound(handlers.editSpeakers, slug);
    // A meeting the pipeline is working on gets its summary rewritten by the pipeline.
    if (context.canRedoOutputs && !record.liveStage) {
        actions.updateSummary = bound(handlers.updateSummary, slug);
    }
    actions.updateSummaryHelp = MeetingCommands::updateSummaryHelp(record.hasProtocol);
    actions.moveTargets = context.workspaces;
    if (context.hasMoveService && handlers.move) {
        actions.move = [move = handlers.move, slug](const WorkspaceID& destination) { move(slug, destination); };
    }
    actions.deleteMeeting = bound(handlers.requestDelete, slug);
    return actions;
}
