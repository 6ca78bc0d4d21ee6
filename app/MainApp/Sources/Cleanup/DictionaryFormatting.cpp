#include "Cleanup/DictionaryFormatting.h"

#include "Cleanup/LocalizedText.h"
#include "Cleanup/TerminologyApplier.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <set>

namespace DictionaryFormatting {

namespace {

bool isLineBreak(UChar32 c)
{
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

std::vector<std::string_view> lines(std::string_view text)
{
    std::vector<std::string_view> found;
    std::size_t lineStart = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t at = 0; at < length;) {
        const std::int32_t start = at;
        UChar32 c = 0;
        U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), at, length, c);
        if (!isLineBreak(c)) {
            continue;
        }
        found.push_back(text.substr(lineStart, static_cast<std::size_t>(start) - lineStart));
        if (c == 0x0D && at < length && text[static_cast<std::size_t>(at)] == '\n') {
            ++at;  // CR LF is one break
        }
        lineStart = static_cast<std::size_t>(at);
    }
    found.push_back(text.substr(lineStart));
    return found;
}

}  // namespace

std::string editorText(const std::vector<TerminologyVariant>& variants)
{
    std::string text;
    for (std::size_t i = 0; i < variants.size(); ++i) {
        if (i > 0) {
            text += '\n';
        }
        text += variants[i].text;
    }
    return text;
}

std::vector<std::string> variants(std::string_view editorText)
{
    std::vector<std::string> taken;
    std::set<std::string> keys;
    for (const std::string_view line : lines(editorText)) {
        std::string candidate = terminologytext::trimmed(line);
        std::string key = TerminologyNormalizer::normalizedForMatching(candidate);
        if (key.empty() || !keys.insert(std::move(key)).second) {
            continue;
        }
        taken.push_back(std::move(candidate));
    }
    return taken;
}

std::string summary(const std::vector<TerminologyEntryRow>& entries)
{
    if (entries.empty()) {
        return "No terms yet";
    }
    std::string text = entries.size() == 1 ? std::string("1 term") : std::to_string(entries.size()) + " terms";
    std::size_t paused = 0;
    for (const TerminologyEntryRow& row : entries) {
        paused += row.isEnabled ? 0 : 1;
    }
    if (paused > 0) {
        text += " \xC2\xB7 " + std::to_string(paused) + " paused";
    }
    return text;
}

std::vector<TerminologyEntryRow> filter(const std::vector<TerminologyEntryRow>& entries, std::string_view query)
{
    const std::vector<std::size_t> kept = matching(entries, query);
    return VisibleTerms(entries, kept).rows();
}

std::vector<std::size_t> matching(const std::vector<TerminologyEntryRow>& entries, std::string_view query)
{
    std::vector<std::size_t> kept;
    const std::string trimmed = terminologytext::trimmed(query);
    if (trimmed.empty()) {
        kept.resize(entries.size());
        for (std::size_t i = 0; i < kept.size(); ++i) kept[i] = i;
        return kept;
    }
    localizedtext::CaseInsensitiveSearch search(trimmed);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const TerminologyEntryRow& row = entries[i];
        const bool matches = search.foundIn(row.entry.canonicalText)
            || std::ranges::any_of(row.entry.variants, [&](const TerminologyVariant& v) { return search.foundIn(v.text); });
        if (matches) {
            kept.push_back(i);
        }
    }
    return kept;
}

}  // namespace DictionaryFormatting

const TerminologyEntryRow* VisibleTerms::find(std::string_view id) const
{
    for (std::size_t i = 0; i < size(); ++i) {
        if ((*this)[i].entry.id == id) return &(*this)[i];
    }
    return nullptr;
}

std::vector<TerminologyEntryRow> VisibleTerms::rows() const
{
    std::vector<TerminologyEntryRow> copied;
    copied.reserve(size());
    for (std::size_t i = 0; i < size(); ++i) copied.push_back((*this)[i]);
    return copied;
}

bool operator==(const VisibleTerms& a, const VisibleTerms& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}
