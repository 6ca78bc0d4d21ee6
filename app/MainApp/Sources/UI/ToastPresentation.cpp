#include "UI/ToastPresentation.h"

#include <unicode/listformatter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>

namespace ToastPresentation {

namespace {

std::string concat(std::initializer_list<std::string_view> pieces)
{
    std::string text;
    for (std::string_view piece : pieces) {
        text += piece;
    }
    return text;
}

std::string countedOrSingular(int count, std::string_view plural, std::string_view singular, std::string_view workspace)
{
    if (count > 1) {
        return concat({std::to_string(count), plural, workspace});
    }
    return concat({singular, workspace});
}

}  // namespace

std::string assistantDictionary(std::string_view term, bool created)
{
    return concat({"Your assistant ", created ? "added" : "updated", " \u201C", term, "\u201D in the Dictionary"});
}

std::string assistantTemplate(std::string_view name, bool created)
{
    return concat({"Your assistant ", created ? "added" : "updated", " the \u201C", name, "\u201D template"});
}

std::string added(int count, std::string_view workspace)
{
    return countedOrSingular(count, " meetings added to ", "Added to ", workspace);
}

std::string moved(int count, std::string_view workspace)
{
    return countedOrSingular(count, " meetings moved to ", "Moved to ", workspace);
}

std::string peopleAdded(const std::vector<std::string>& names, std::string_view locale)
{
    const icu::Locale where = locale.empty() ? icu::Locale::getDefault() : icu::Locale(std::string(locale).c_str());
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::ListFormatter> formatter(
        icu::ListFormatter::createInstance(where, ULISTFMT_TYPE_AND, ULISTFMT_WIDTH_WIDE, status));
    std::string joined;
    if (U_SUCCESS(status) && formatter) {
        std::vector<icu::UnicodeString> items;
        items.reserve(names.size());
        for (const auto& name : names) {
            items.push_back(icu::UnicodeString::fromUTF8(name));
        }
        icu::UnicodeString result;
        formatter->format(items.data(), int32_t(items.size()), result, status);
        if (U_SUCCESS(status)) {
            result.toUTF8String(joined);
        }
    }
    if (joined.empty()) {  // ICU without list data: plain commas rather than nothing
        for (std::size_t i = 0; i < names.size(); ++i) {
            joined += (i == 0 ? "" : ", ") + names[i];
        }
    }
    return joined + " added to People";
}

}  // namespace ToastPresentation
