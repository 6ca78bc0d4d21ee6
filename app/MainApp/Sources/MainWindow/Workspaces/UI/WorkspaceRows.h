#pragma once

#include "Meetings/Operations/WorkspaceSwitcherPresentation.h"

#include <QString>
#include <QVariantList>
#include <QVariantMap>

// The switcher presentation as every workspace menu reads it: id, name, initials, colorCode,
// isActive and digit (absent from the tenth row on).
namespace WorkspaceRows {
QString colorCode(WorkspaceColor color);
QVariantMap row(const WorkspaceSwitcherPresentation::Row& row);
QVariantList rows(const WorkspaceSwitcherPresentation& presentation);
}  // namespace WorkspaceRows
