#include "MainWindow/Workspaces/WorkspaceEditor.h"

#include "MainWindow/Workspaces/WorkspaceManagePresentation.h"
#include "Meetings/Operations/WorkspaceSwitcherPresentation.h"

#include <QString>

WorkspaceDraft WorkspaceEditorPresentation::initialDraft() const
{
    if (editing) return {editing->name, editing->color};
    return {};
}

std::optional<std::string> WorkspaceEditorPresentation::shortcutLine() const
{
    if (!shortcut) return std::nullopt;
    return "Switch to it with " + *shortcut;
}

namespace WorkspaceEditorRules {

namespace {
std::string trimmed(const std::string& text)
{
    // Qt's white space covers the line breaks the database trims as well.
    return QString::fromStdString(text).trimmed().toStdString();
}
}  // namespace

std::string badgeInitials(const WorkspaceDraft& draft)
{
    const std::string name = trimmed(draft.name);
    return name.empty() ? "?" : WorkspaceSwitcherPresentation::initials(name);
}

bool canConfirm(const WorkspaceDraft& draft)
{
    return !trimmed(draft.name).empty();
}

}  // namespace WorkspaceEditorRules

std::optional<WorkspaceRemovalMode> WorkspaceRemovalSheetState::pressContinue()
{
    if (isRemoving || step != Step::choose) return std::nullopt;
    if (mode == WorkspaceRemovalMode::deleteEverything) {
        step = Step::confirmDeletion;
        return std::nullopt;
    }
    isRemoving = true;
    return WorkspaceRemovalMode::moveToPersonal;
}

std::optional<WorkspaceRemovalMode> WorkspaceRemovalSheetState::pressDelete()
{
    if (step != Step::confirmDeletion || !canDelete()) return std::nullopt;
    isRemoving = true;
    return WorkspaceRemovalMode::deleteEverything;
}

namespace WorkspaceRemovalText {

std::string title(const std::string& name)
{
    return "Delete \"" + name + "\"?";
}

std::string warning(const std::string& name)
{
    return "Delete everything in \"" + name + "\"";
}

std::string confirmationBody(const WorkspaceContentCounts& counts)
{
    return WorkspaceManagePresentation::deletionSentence(counts)
           + " Everything is removed from Tallyhollow and can't be recovered here."
             " Exported files and your own backups aren't touched.";
}

std::string duplicateCaption(const std::string& name)
{
    return "Duplicate people become \"Sam (" + name + ")\".";
}

}  // namespace WorkspaceRemovalText
