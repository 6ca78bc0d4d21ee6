#pragma once

// The new-or-rename workspace sheet and the removal sheet as values: what they show and what
// each button does. Pure.

#include "Meetings/Database/Workspace.h"
#include "Meetings/Operations/WorkspaceRemoval.h"

#include <optional>
#include <string>

struct WorkspaceDraft {
    std::string name;  // as typed
    WorkspaceColor color = WorkspaceColor::blue;
    friend bool operator==(const WorkspaceDraft&, const WorkspaceDraft&) = default;
};

// Create a workspace (no record), or rename and recolour one.
struct WorkspaceEditorPresentation {
    std::optional<WorkspaceRecord> editing;
    std::optional<std::string> shortcut;  // "Ctrl+Alt+3"

    static WorkspaceEditorPresentation add(std::optional<std::string> shortcut) { return {std::nullopt, std::move(shortcut)}; }
    static WorkspaceEditorPresentation edit(WorkspaceRecord record, std::optional<std::string> shortcut)
    {
        return {std::move(record), std::move(shortcut)};
    }
    // "add", or the workspace id: one sheet per target.
    std::string id() const { return editing ? editing->id.rawValue : std::string("add"); }
    WorkspaceDraft initialDraft() const;
    std::string title() const { return editing ? "Rename Workspace" : "New Workspace"; }
    std::string confirmTitle() const { return editing ? "Save" : "Create Workspace"; }
    // "Switch to it with Ctrl+Alt+3", or none without a shortcut.
    std::optional<std::string> shortcutLine() const;

    friend bool operator==(const WorkspaceEditorPresentation&, const WorkspaceEditorPresentation&) = default;
};

namespace WorkspaceEditorRules {
// The badge follows the trimmed name; "?" while it is blank.
std::string badgeInitials(const WorkspaceDraft& draft);
bool canConfirm(const WorkspaceDraft& draft);
}  // namespace WorkspaceEditorRules

// The removal sheet: choose what becomes of the content, then, for deleting, tick to confirm.
struct WorkspaceRemovalSheetState {
    enum class Step { choose, confirmDeletion };
    Step step = Step::choose;
    WorkspaceRemovalMode mode = WorkspaceRemovalMode::moveToPersonal;
    bool isConfirmed = false;
    bool isRemoving = false;  // the host runs a removal: every button waits for its answer

    // "Continue": the removal to ask for, or none when the sheet moves to its second step.
    std::optional<WorkspaceRemovalMode> pressContinue();
    std::optional<WorkspaceRemovalMode> pressDelete();
    bool canContinue() const { return !isRemoving; }
    bool canDelete() const { return isConfirmed && !isRemoving; }

    friend bool operator==(const WorkspaceRemovalSheetState&, const WorkspaceRemovalSheetState&) = default;
};

namespace WorkspaceRemovalText {
// `Delete "Name"?`
std::string title(const std::string& name);
// `Delete everything in "Name"`
std::string warning(const std::string& name);
std::string confirmationBody(const WorkspaceContentCounts& counts);
// `Duplicate people become "Sam (Name)".`
std::string duplicateCaption(const std::string& name);
}  // namespace WorkspaceRemovalText
