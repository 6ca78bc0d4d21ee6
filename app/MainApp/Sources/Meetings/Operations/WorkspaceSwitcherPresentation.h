#pragma once

// The rows every workspace switcher draws: names, initials, colours, the active row and the
// Ctrl+Alt+digit shortcuts. Pure; recomputed whenever a host draws.

#include "Meetings/Database/Workspace.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct WorkspaceSwitcherPresentation {
    struct Row {
        WorkspaceID id;
        std::string name;
        std::string initials;
        WorkspaceColor color = WorkspaceColor::graphite;
        bool isActive = false;
        std::optional<int> shortcutDigit {};
        friend bool operator==(const Row&, const Row&) = default;
    };

    Row active;
    std::optional<std::string> subtitle {};
    std::vector<Row> rows {};

    static WorkspaceSwitcherPresentation compute(const std::vector<WorkspaceRecord>& workspaces, const WorkspaceID& active,
                                                 std::optional<int> meetingCount);
    // "PE" for Personal, "CW" for Client work, "?" for a blank name.
    static std::string initials(std::string_view name);
    // The same rows with another workspace active; unchanged when no row has that id.
    WorkspaceSwitcherPresentation reflagged(const WorkspaceID& active) const;

    friend bool operator==(const WorkspaceSwitcherPresentation&, const WorkspaceSwitcherPresentation&) = default;
};

namespace WorkspaceColors {
// "#378ADD" and friends.
std::string_view code(WorkspaceColor color) noexcept;
// Red, green and blue in 0…1, read from the code.
std::array<double, 3> components(WorkspaceColor color);
}  // namespace WorkspaceColors
