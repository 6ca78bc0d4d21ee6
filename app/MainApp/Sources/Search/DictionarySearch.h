#pragma once

#include "Meetings/Database/TerminologyRows.h"

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

// A dictionary term matched for the palette, with the variants that hold the query.
struct DictionaryPaletteHit {
    TerminologyEntryRow entry;
    std::vector<TerminologyVariant> matchedVariants;  // entry order
    friend bool operator==(const DictionaryPaletteHit&, const DictionaryPaletteHit&) = default;
};

// Which dictionary entries match typed text, best first. Pure; comparisons ignore case in the
// user's locale and keep accents.
namespace DictionarySearch {

enum class Rank { canonicalExact = 0, canonicalPrefix = 1, variantExact = 2, variantPrefix = 3, contains = 4 };

Rank rank(const TerminologyEntryRow& entry, std::string_view trimmedQuery);
std::vector<DictionaryPaletteHit> hits(const std::vector<TerminologyEntryRow>& entries, std::string_view query,
                                       std::optional<std::size_t> limit);

}  // namespace DictionarySearch
