#pragma once

#include <memory>
#include <string>
#include <string_view>

// Case-insensitive comparisons in the user's current locale; accents and width count.
namespace localizedtext {

bool equalIgnoringCase(std::string_view a, std::string_view b);
// -1, 0 or 1, as the user's locale orders the two texts.
int compareIgnoringCase(std::string_view a, std::string_view b);
bool containsIgnoringCase(std::string_view text, std::string_view query);
bool beginsWithIgnoringCase(std::string_view text, std::string_view query);

// One query looked for in many texts, as containsIgnoringCase does, with the collator and the
// search built once. Texts and a query of plain printable ASCII, under a collation without
// tailoring, are compared byte by byte, which is what the collation says of them.
class CaseInsensitiveSearch {
public:
    explicit CaseInsensitiveSearch(std::string_view query);
    ~CaseInsensitiveSearch();
    CaseInsensitiveSearch(const CaseInsensitiveSearch&) = delete;
    CaseInsensitiveSearch& operator=(const CaseInsensitiveSearch&) = delete;

    bool foundIn(std::string_view text);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace localizedtext
