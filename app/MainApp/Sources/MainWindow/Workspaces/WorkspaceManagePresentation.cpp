#include "MainWindow/Workspaces/WorkspaceManagePresentation.h"

#include "Meetings/Operations/WorkspaceSwitcherPresentation.h"

#include <algorithm>

namespace {

std::string counted(std::int64_t n, std::string_view one, std::string_view many)
{
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

}  // namespace

namespace WorkspaceShortcutText {

std::optional<std::string> forPosition(std::size_t position)
{
    if (position > 8) return std::nullopt;
    return "Ctrl+Alt+" + std::to_string(position + 1);
}

std::optional<std::string> nextShortcut(std::size_t workspaceCount)
{
    return forPosition(workspaceCount);
}

std::optional<char> keyForDigit(int digit)
{
    // One unsigned comparison keeps negative numbers out too.
    if (static_cast<unsigned>(digit) > 9U) return std::nullopt;
    return static_cast<char>('0' + digit);
}

}  // namespace WorkspaceShortcutText

std::vector<WorkspaceManagePresentation::Row>
WorkspaceManagePresentation::rows(const std::vector<WorkspaceRecord>& workspaces,
                                  const std::map<WorkspaceID, WorkspaceContentCounts>& counts)
{
    std::vector<Row> result;
    result.reserve(workspaces.size());
    for (std::size_t i = 0; i < workspaces.size(); ++i) {
        const WorkspaceRecord& w = workspaces[i];
        std::string summary = "Empty";
        if (const auto it = counts.find(w.id); it != counts.end()) {
            const auto& c = it->second;
            if (c.meetings != 0 || c.people != 0 || c.terms != 0) {
                summary = counted(c.meetings, "meeting", "meetings") + " \u00B7 " + counted(c.people, "person", "people")
                          + " \u00B7 " + counted(c.terms, "term", "terms");
            }
        }
        result.push_back(Row {.id = w.id,
                              .name = w.name,
                              .initials = WorkspaceSwitcherPresentation::initials(w.name),
                              .color = w.color,
                              .counts = std::move(summary),
                              .shortcut = WorkspaceShortcutText::forPosition(i),
                              .isDefault = w.id == WorkspaceID::personal()});
    }
    return result;
}

std::string WorkspaceManagePresentation::deletionSentence(const WorkspaceContentCounts& c)
{
    if (c.meetings == 0 && c.people == 0 && c.terms == 0) return "It holds nothing yet.";
    return "It holds " + counted(c.meetings, "meeting", "meetings") + ", " + counted(c.people, "saved voice", "saved voices")
           + " and " + counted(c.terms, "dictionary term", "dictionary terms") + ".";
}

namespace ManageWorkspacesFooter {

bool canDelete(const std::optional<WorkspaceManagePresentation::Row>& selected)
{
    return selected && !selected->isDefault;
}

std::string deleteHelp(const std::optional<WorkspaceManagePresentation::Row>& selected)
{
    if (!selected) return "Select a workspace first.";
    if (selected->isDefault) return "Personal can't be deleted.";
    return "Delete the selected workspace.";
}

}  // namespace ManageWorkspacesFooter

namespace ManageWorkspaceCommands {

std::vector<ManageWorkspaceCommand> groups(const WorkspaceManagePresentation::Row& row)
{
    return {
        {ManageWorkspaceCommand::Action::rename, 0, "Rename\u2026", "pencil", false, true, std::nullopt,
         "workspace-rename-" + row.id.rawValue},
        {ManageWorkspaceCommand::Action::remove, 1, "Delete\u2026", "trash", true, !row.isDefault,
         row.isDefault ? std::optional<std::string>("Personal can't be deleted.") : std::nullopt,
         "workspace-delete-" + row.id.rawValue},
    };
}

}  // namespace ManageWorkspaceCommands

std::vector<WorkspaceID> movedWorkspaceOrder(std::vector<WorkspaceID> ids, std::size_t from, std::size_t to)
{
    if (from >= ids.size() || to > ids.size() || to == from || to == from + 1) return ids;
    WorkspaceID moving = ids[from];
    ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(from));
    const std::size_t at = to > from ? to - 1 : to;
    ids.insert(ids.begin() + static_cast<std::ptrdiff_t>(at), std::move(moving));
    return ids;
}
