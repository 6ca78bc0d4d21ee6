#pragma once

#include "Meetings/Database/TerminologyRows.h"

#include <cstddef>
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
// The same choice as positions in `entries`, ascending, so that a keystroke copies no row.
std::vector<std::size_t> matching(const std::vector<TerminologyEntryRow>& entries, std::string_view query);

}  // namespace DictionaryFormatting

// The rows a filter keeps, read in place: either a whole list or some of its positions. It
// refers to the lists it was made from and lives no longer than they stay unchanged.
class VisibleTerms {
public:
    VisibleTerms(const std::vector<TerminologyEntryRow>& rows) noexcept  // every row of a list
        : m_entries(&rows)
    {
    }
    VisibleTerms(const std::vector<TerminologyEntryRow>& entries, const std::vector<std::size_t>& kept) noexcept
        : m_entries(&entries)
        , m_kept(&kept)
    {
    }

    std::size_t size() const noexcept { return m_kept ? m_kept->size() : m_entries->size(); }
    bool empty() const noexcept { return size() == 0; }
    const TerminologyEntryRow& operator[](std::size_t i) const { return (*m_entries)[m_kept ? (*m_kept)[i] : i]; }
    // The row with this id, if listed.
    const TerminologyEntryRow* find(std::string_view id) const;
    // The listed rows, copied.
    std::vector<TerminologyEntryRow> rows() const;
    // The same rows in the same order.
    friend bool operator==(const VisibleTerms& a, const VisibleTerms& b);

private:
    const std::vector<TerminologyEntryRow>* m_entries;
    const std::vector<std::size_t>* m_kept = nullptr;
};
