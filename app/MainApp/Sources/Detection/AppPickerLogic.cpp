#include "Detection/AppPickerLogic.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <string_view>

namespace {

std::unique_ptr<icu::Collator> caseInsensitiveCollator()
{
    // The C and POSIX locales would collate by code point, upper case apart: use the root order.
    const icu::Locale user = icu::Locale::getDefault();
    const bool posix = std::string_view(user.getVariant()) == "POSIX" || std::string_view(user.getName()) == "c";
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(posix ? icu::Locale::getRoot() : user, status));
    if (U_FAILURE(status) || !collator) return nullptr;
    collator->setStrength(icu::Collator::SECONDARY);
    return collator;
}

std::string lowercased(const std::string& text)
{
    std::string lower;
    icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(lower);
    return lower;
}

bool isSpaceOrBreak(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::string AppPickerLogic::trimmed(const std::string& text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isSpaceOrBreak(text[begin])) ++begin;
    while (end > begin && isSpaceOrBreak(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

std::string AppPickerLogic::resolvedTitle(const std::string& typed, const std::string& appName)
{
    const std::string title = trimmed(typed);
    return title.empty() ? appName : title;
}

std::vector<RunningApp> AppPickerLogic::filter(const std::vector<RunningApp>& apps, const std::string& query)
{
    const std::string needle = lowercased(trimmed(query));
    if (needle.empty()) return apps;
    std::vector<RunningApp> prefixMatches;
    std::vector<RunningApp> substringMatches;
    for (const auto& app : apps) {
        const std::string name = lowercased(app.name);
        bool wordPrefix = false;
        std::size_t start = 0;
        while (start <= name.size() && !wordPrefix) {
            const std::size_t space = name.find(' ', start);
            const std::string_view piece(name.data() + start, (space == std::string::npos ? name.size() : space) - start);
            wordPrefix = !piece.empty() && piece.starts_with(needle);
            if (space == std::string::npos) break;
            start = space + 1;
        }
        if (wordPrefix) {
            prefixMatches.push_back(app);
        } else if (name.find(needle) != std::string::npos) {
            substringMatches.push_back(app);
        }
    }
    prefixMatches.insert(prefixMatches.end(), substringMatches.begin(), substringMatches.end());
    return prefixMatches;
}

std::vector<RunningApp> AppPickerLogic::rank(std::vector<RunningApp> apps, const std::optional<std::string>& excludingBundleID)
{
    if (excludingBundleID) {
        std::erase_if(apps, [&](const RunningApp& app) { return app.bundleIdentifier == excludingBundleID; });
    }
    return order(std::move(apps));
}

std::vector<RunningApp> AppPickerLogic::order(std::vector<RunningApp> apps)
{
    const auto collator = caseInsensitiveCollator();
    std::ranges::stable_sort(apps, [&collator](const RunningApp& a, const RunningApp& b) {
        UErrorCode status = U_ZERO_ERROR;
        const UCollationResult result =
            collator ? collator->compareUTF8(a.name, b.name, status) : (lowercased(a.name) < lowercased(b.name) ? UCOL_LESS
                                                                        : lowercased(b.name) < lowercased(a.name) ? UCOL_GREATER
                                                                                                                  : UCOL_EQUAL);
        if (result != UCOL_EQUAL) return result == UCOL_LESS;
        return a.id < b.id;
    });
    return apps;
}

bool AppPickerLogic::localizedCaseInsensitiveLess(const std::string& a, const std::string& b)
{
    const auto collator = caseInsensitiveCollator();
    if (!collator) return lowercased(a) < lowercased(b);
    UErrorCode status = U_ZERO_ERROR;
    return collator->compareUTF8(a, b, status) == UCOL_LESS;
}
