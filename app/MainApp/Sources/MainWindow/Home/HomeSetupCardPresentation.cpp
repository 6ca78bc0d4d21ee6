#include "MainWindow/Home/HomeSetupCardPresentation.h"

namespace {

using Task = SetupTask;

struct TaskText {
    const char* title;
    const char* pendingSymbol;
    const char* pendingDetail;  // null: none
    const char* button;         // null: never a button
};

TaskText texts(Task task)
{
    switch (task) {
    case Task::microphone:
        return {"Let it hear your voice", "microphone", "Right now your own words would be missing from the notes", "Fix"};
    case Task::summaryModel: return {"Getting the summary writer ready", "arrow.down.circle", nullptr, "Add"};
    case Task::summaryProvider:
        return {"Choose who writes your summaries", "sparkles", "No summary model comes with this version",
                "Choose\xE2\x80\xA6"};
    case Task::transcription: return {"Ready to write down what was said", "text.bubble", nullptr, nullptr};
    case Task::transferCode:
        return {"Keep a way to move your meetings", "key", "Right now a copy on another computer could not be opened",
                "Set Up\xE2\x80\xA6"};
    case Task::firstMeeting:
        return {"Record your first meeting", "record.circle", "Let it watch for calls, or record any app yourself", "Start"};
    }
    return {"", "", nullptr, nullptr};
}

}  // namespace

HomeSetupCardPresentation HomeSetupCardPresentation::make(const SetupChecklist& checklist)
{
    using K = SetupTaskStatus::Kind;
    const int doneCount = checklist.doneCount;
    const int requiredCount = checklist.requiredCount;
    HomeSetupCardPresentation out;
    out.countText = std::to_string(doneCount) + " of " + std::to_string(requiredCount) + " done";
    out.progressValue = doneCount;
    out.progressTotal = requiredCount < 1 ? 1 : requiredCount;
    for (const auto& in : checklist.rows) {
        const auto text = texts(in.task);
        Row row;
        row.task = in.task;
        row.title = text.title;
        row.buttonObjectName = "home-setup-" + std::string(toString(in.task));
        const Tone waitingTone = in.task == Task::microphone ? Tone::orange : Tone::secondary;
        switch (in.status.kind) {
        case K::inProgress:
            row.symbol = "arrow.down.circle";
            row.symbolTone = waitingTone;
            row.progress = in.status.fraction;
            break;
        case K::failed:
            row.symbol = "exclamationmark.triangle";
            row.symbolTone = Tone::orange;
            row.detail = in.status.message;
            row.detailIsFailure = true;
            break;
        case K::pending:
            row.symbol = text.pendingSymbol;
            row.symbolTone = waitingTone;
            if (text.pendingDetail) row.detail = text.pendingDetail;
            break;
        case K::done:
            row.symbol = "checkmark.circle";
            row.symbolTone = Tone::green;
            row.titleIsSecondary = true;
            break;
        }
        if (text.button && (in.status.kind == K::failed || in.status.kind == K::pending)) {
            row.buttonTitle = text.button;
        }
        out.rows.push_back(std::move(row));
    }
    return out;
}
