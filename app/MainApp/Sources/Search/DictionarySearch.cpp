#include "Search/DictionarySearch.h"

#include "Cleanup/DictionaryFormatting.h"
#include "Cleanup/LocalizedText.h"

#include <algorithm>

namespace DictionarySearch {

Rank rank(const TerminologyEntryRow& entry, std::string_view query)
{
    if (localizedtext::equalIgnoringCase(entry.entry.canonicalText, query)) {
        return Rank::canonicalExact;
    }
    if (localizedtext::beginsWithIgnoringCase(entry.entry.canonicalText, query)) {
        return Rank::canonicalPrefix;
    }
    // Every variant is tested for equality before any for a prefix.
    for (const TerminologyVariant& variant : entry.entry.variants) {
        if (localizedtext::equalIgnoringCase(variant.text, query)) {
            return Rank::variantExact;
        }
    }
    for (const TerminologyVariant& variant : entry.entry.variants) {
        if (localizedtext::beginsWithIgnoringCase(variant.text, query)) {
            return Rank::variantPrefix;
        }
    }
    return Rank::contains;
}

std::vector<DictionaryPaletteHit> hits(const std::vector<TerminologyEntryRow>& entries, std::string_view query,
                                       std::optional<std::size_t> limit)
{
    const std::string trimmed = terminologytext::trimmed(query);
    if (trimmed.empty()) {
        return {};
    }
    struct Ranked {
        DictionaryPaletteHit hit;
        Rank rank;
    };
    std::vector<Ranked> ranked;
    for (TerminologyEntryRow& entry : DictionaryFormatting::filter(entries, trimmed)) {
        DictionaryPaletteHit hit {std::move(entry), {}};
        for (const TerminologyVariant& variant : hit.entry.entry.variants) {
            if (localizedtext::containsIgnoringCase(variant.text, trimmed)) {
                hit.matchedVariants.push_back(variant);
            }
        }
        const Rank r = rank(hit.entry, trimmed);
        ranked.push_back({std::move(hit), r});
    }
    // Stable: within a rank the caller's order stays.
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) { return a.rank < b.rank; });
    std::vector<DictionaryPaletteHit> result;
    for (Ranked& r : ranked) {
        if (limit && result.size() >= *limit) {
            break;
        }
        result.push_back(std::move(r.hit));
    }
    return result;
}

}  // namespace DictionarySearch
