#include "Naming/PersonNameEdit.h"

#include "Support/Text/UnicodeText.h"

#include <algorithm>

PersonNameEdit PersonNameEdit::verdict(const std::string& proposed, const std::string& current,
                                       const std::vector<std::string>& existingNames)
{
    std::string name = unicodetext::trimmed(proposed);
    if (name.empty()) {
        return {Kind::empty, {}};
    }
    if (name == current) {
        return {Kind::unchanged, {}};
    }
    if (std::ranges::find(existingNames, name) != existingNames.end()) {
        return {Kind::taken, std::move(name)};
    }
    return {Kind::rename, std::move(name)};
}
