#pragma once

// What the workspace manager and its removal sheet say about each workspace. Pure.

#include "Meetings/Database/Workspace.h"
#include "Meetings/Operations/Workspaces.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace WorkspaceShortcutText {
// "Ctrl+Alt+1" … "Ctrl+Alt+9" by position from 0; none from the tenth workspace on.
std::optional<std::string> forPosition(std::size_t position);
// The shortcut a workspace created now gets (it goes last): none once nine exist.
std::optional<std::string> nextShortcut(std::size_t workspaceCount);
// The key of a digit shortcut: the digit's character for 0–9, none otherwise.
std::optional<char> keyForDigit(int digit);
}  // namespace WorkspaceShortcutText

struct WorkspaceManagePresentation {
    struct Row {
        WorkspaceID id;
        std::string name;
        std::string initials;
        WorkspaceColor color = WorkspaceColor::graphite;
        std::string counts;  // "Empty" or "3 meetings · 1 person · 0 terms"
        std::optional<std::string> shortcut;
        bool isDefault = false;  // Personal, by id
        friend bool operator==(const Row&, const Row&) = default;
    };

    static std::vector<Row> rows(const std::vector<WorkspaceRecord>& workspaces,
                                 const std::map<WorkspaceID, WorkspaceContentCounts>& counts);
    // "It holds nothing yet." or "It holds 2 meetings, 1 saved voice and 1 dictionary term."
    static std::string deletionSentence(const WorkspaceContentCounts& counts);
};

// The footer and the commands of the manager for the selected row.
namespace ManageWorkspacesFooter {
bool canDelete(const std::optional<WorkspaceManagePresentation::Row>& selected);
std::string deleteHelp(const std::optional<WorkspaceManagePresentation::Row>& selected);
}  // namespace ManageWorkspacesFooter

// One entry of a workspace's command menu; `group` separates them with a divider.
struct ManageWorkspaceCommand {
    enum class Action { rename, remove };
    Action action = Action::rename;
    int group = 0;
    std::string title;
    std::string systemImage;
    bool isDestructive = false;
    bool isEnabled = true;
    std::optional<std::string> help;
    std::string a11yID;
    friend bool operator==(const ManageWorkspaceCommand&, const ManageWorkspaceCommand&) = default;
};

namespace ManageWorkspaceCommands {
std::vector<ManageWorkspaceCommand> groups(const WorkspaceManagePresentation::Row& row);
}  // namespace ManageWorkspaceCommands

// The ids in their new order after a list move of `from` to before `to` (offsets as a list
// drop gives them: `to` may be one past the end).
std::vector<WorkspaceID> movedWorkspaceOrder(std::vector<WorkspaceID> ids, std::size_t from, std::size_t to);
