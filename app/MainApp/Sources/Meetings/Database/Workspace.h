#pragma once

#include "Support/JsonEncoding.h"

#include <compare>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

// The identifier of a workspace, as every workspace_id column stores it. Any text is an
// identifier; "personal" always exists.
struct WorkspaceID {
    std::string rawValue;

    static WorkspaceID personal() { return WorkspaceID {"personal"}; }
    friend auto operator<=>(const WorkspaceID&, const WorkspaceID&) = default;
};

std::ostream& operator<<(std::ostream& os, const WorkspaceID& id);

// A workspace's badge colour; raw values are the case names.
enum class WorkspaceColor { blue, teal, purple, coral, pink, amber, graphite };

std::string_view toString(WorkspaceColor color);
std::optional<WorkspaceColor> workspaceColorFromString(std::string_view text);
std::ostream& operator<<(std::ostream& os, WorkspaceColor color);

// One row of `workspace` as the rest of the application sees it.
struct WorkspaceRecord {
    WorkspaceID id;
    std::string name;
    WorkspaceColor color = WorkspaceColor::graphite;
    std::int64_t sortOrder = 0;
    jsonenc::Timestamp createdAt {};
    jsonenc::Timestamp updatedAt {};

    friend bool operator==(const WorkspaceRecord&, const WorkspaceRecord&) = default;
};
