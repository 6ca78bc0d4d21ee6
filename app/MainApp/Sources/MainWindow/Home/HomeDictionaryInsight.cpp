#include "MainWindow/Home/HomeDictionaryInsight.h"

std::string HomeDictionaryInsight::headline() const
{
    if (!repeatedCorrections.empty()) {
        return repeatedCorrections.size() == 1 ? std::string("1 correction to remember")
                                               : std::to_string(repeatedCorrections.size()) + " corrections to remember";
    }
    return terminologyCount == 1 ? std::string("1 term") : std::to_string(terminologyCount) + " terms";
}

std::optional<std::string> HomeDictionaryInsight::detail() const
{
    if (repeatedCorrections.empty()) {
        return std::nullopt;
    }
    // The database only returns corrections made in two meetings or more, so always plural.
    const auto& first = repeatedCorrections.front();
    return "\"" + first.originalText + "\" \xE2\x86\x92 \"" + first.replacementText + "\" in "
        + std::to_string(first.meetingCount) + " meetings";
}
