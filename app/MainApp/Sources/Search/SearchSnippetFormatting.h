#pragma once

#include "Meetings/Database/MeetingSearch.h"

#include <QString>

// Search hits as rich text for QML's StyledText: snippet matches bold, title matches
// underlined, everything the user wrote escaped.
namespace SearchSnippetFormatting {

QString highlighted(const MeetingSearchSnippet& snippet);
// Every occurrence of every query token, ignoring case and accents, root locale.
QString highlightedTitle(const QString& title, const QString& query);
// "01:15" below an hour, "1:02:05" from an hour on.
QString timestampLabel(double seconds);

}  // namespace SearchSnippetFormatting
