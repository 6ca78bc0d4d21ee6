#pragma once

#include "Meetings/Database/TerminologyRows.h"

#include <string>
#include <string_view>
#include <vector>

namespace DictionaryFormatting {

// The stored spellings as the editor shows them: one per line, no trailing line feed.
std::string editorText(const std::vector<TerminologyVariant>& variants);

// The editor's lines as recognised spellings: trimmed, blank lines and repeats (same matching
// form) dropped, first occurrences kept as typed.
std::vector<std::string> variants(std::string_view editorText);

// "No terms yet", "1 term", "12 terms · 3 paused".
std::string summary(const std::vector<TerminologyEntryRow>& entries);

// The entries whose correct form or one of whose variants contains the trimmed query,
// case-insensitively in the user's locale (accents count), in the given order. A blank
// query keeps every entry; the enabled flag plays no part.
std::vector<TerminologyEntryRow> filter(const std::vector<TerminologyEntryRow>& entries, std::string_view query);

}  // namespace DictionaryFormatting
