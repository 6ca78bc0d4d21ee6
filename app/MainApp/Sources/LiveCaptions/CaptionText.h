#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace captiontext {

// Without leading and trailing spaces, tabs and line ends.
inline std::string trimmed(std::string_view text)
{
    constexpr std::string_view blanks = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

// For log lines: errors and labels, never caption text.
inline QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

}  // namespace captiontext
