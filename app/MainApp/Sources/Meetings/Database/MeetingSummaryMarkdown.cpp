#include "Meetings/Database/MeetingSummaryMarkdown.h"

#include "Meetings/Database/TextTrimming.h"

#include <vector>

namespace MeetingSummaryMarkdown {

namespace {

std::optional<std::string> nonEmpty(std::string_view text)
{
    const std::string_view trimmed = texttrim::trimWhitespaceAndNewlines(text);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return std::string(trimmed);
}

}  // namespace

Parts split(std::string_view markdown)
{
    const std::string normalized = texttrim::normalizeLineEnds(markdown);
    const std::string_view text = normalized;
    // Lines are cut at "\n"; the heading is the first line equal to it once blanks are trimmed.
    std::size_t lineStart = 0;
    for (;;) {
        const std::size_t lineEnd = text.find('\n', lineStart);
        const std::string_view line =
            text.substr(lineStart, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - lineStart);
        if (texttrim::trimBlanks(line) == transcriptHeading) {
            // The lines before the heading, joined with "\n", end just before its "\n".
            const std::string_view before = lineStart == 0 ? std::string_view() : text.substr(0, lineStart - 1);
            const std::string_view after =
                lineEnd == std::string_view::npos ? std::string_view() : text.substr(lineEnd + 1);
            return Parts {nonEmpty(before), nonEmpty(after)};
        }
        if (lineEnd == std::string_view::npos) {
            break;
        }
        lineStart = lineEnd + 1;
    }
    return Parts {nonEmpty(text), std::nullopt};
}

std::int64_t hasReadableSummary(const SqlValue& value)
{
    std::string_view text;
    if (const auto* string = std::get_if<std::string>(&value)) {
        text = *string;
    } else if (const auto* blob = std::get_if<SqlBlob>(&value)) {
        text = std::string_view(reinterpret_cast<const char*>(blob->bytes.data()), blob->bytes.size());
        if (!texttrim::isValidUtf8(text)) {
            return 0;
        }
    } else {
        return 0;
    }
    return split(text).body ? 1 : 0;
}

}  // namespace MeetingSummaryMarkdown
