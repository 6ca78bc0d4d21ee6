#include "Meetings/Database/Workspace.h"

#include "Meetings/Database/RawValues.h"

#include <ostream>

namespace {

constexpr std::pair<WorkspaceColor, std::string_view> colors[] = {
    {WorkspaceColor::blue, "blue"},     {WorkspaceColor::teal, "teal"},   {WorkspaceColor::purple, "purple"},
    {WorkspaceColor::coral, "coral"},   {WorkspaceColor::pink, "pink"},   {WorkspaceColor::amber, "amber"},
    {WorkspaceColor::graphite, "graphite"},
};

}  // namespace

std::ostream& operator<<(std::ostream& os, const WorkspaceID& id)
{
    return os << id.rawValue;
}

std::string_view toString(WorkspaceColor color)
{
    return rawvalues::of(colors, color);
}

std::optional<WorkspaceColor> workspaceColorFromString(std::string_view text)
{
    return rawvalues::find(colors, text);
}

std::ostream& operator<<(std::ostream& os, WorkspaceColor color)
{
    return os << toString(color);
}
