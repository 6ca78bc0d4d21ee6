#include "Cleanup/DictionaryFormatting.h"

#include "Cleanup/LocalizedText.h"

namespace DictionaryFormatting {

std::vector<TerminologyEntryRow> filter(const std::vector<TerminologyEntryRow>& entries, std::string_view query)
{
    const std::string trimmed = terminologytext::trimmed(query);
    if (trimmed.empty()) {
        return entries;
    }
    std::vector<TerminologyEntryRow> kept;
    for (const TerminologyEntryRow& row : entries) {
        bool matches = localizedtext::containsIgnoringCase(row.entry.canonicalText, trimmed);
        for (const TerminologyVariant& variant : row.entry.variants) {
            matches = matches || localizedtext::containsIgnoringCase(variant.text, trimmed);
        }
        if (matches) {
            kept.push_back(row);
        }
    }
    return kept;
}

}  // namespace DictionaryFormatting
