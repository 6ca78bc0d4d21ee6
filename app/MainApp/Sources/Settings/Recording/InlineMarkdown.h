#pragma once

#include <string>
#include <string_view>

// Consent and acknowledgement paragraphs: inline Markdown (emphasis, strong, links) as the
// small HTML subset a Qt Quick Text shows in StyledText. A text with anything else in it (a
// heading, a list, code, raw HTML, an image) is shown as written, asterisks and all.
namespace InlineMarkdown {
std::string rendered(std::string_view markdown);
// The words a screen reader reads for the same text: no markup, links as their words.
std::string spoken(std::string_view markdown);
// The text as written, escaped for StyledText.
std::string plain(std::string_view text);
}  // namespace InlineMarkdown
