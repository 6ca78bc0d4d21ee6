#pragma once

#include "Meetings/Database/TerminologyRows.h"

#include <string_view>
#include <vector>

namespace DictionaryFormatting {

// The entries whose correct form or one of whose variants contains the trimmed query,
// case-insensitively in the user's locale (accents count), in the given order. A blank
// query keeps every entry; the enabled flag plays no part.
std::vector<TerminologyEntryRow> filter(const std::vector<TerminologyEntryRow>& entries, std::string_view query);

}  // namespace DictionaryFormatting
