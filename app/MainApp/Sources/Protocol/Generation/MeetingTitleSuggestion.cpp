#include "Protocol/Generation/MeetingTitleSuggestion.h"

#include "Protocol/Generation/GenerationText.h"
#include "Support/Text/GraphemeText.h"

#include <array>
#include <vector>

namespace MeetingTitleSuggestion {

namespace {

bool isContent(std::string_view line)
{
    const std::string_view trimmed = generationtext::trimScalars(line, U" \t");
    if (trimmed.empty() || trimmed.starts_with('#') || trimmed.starts_with("**")) {
        return false;
    }
    return trimmed.find_first_not_of("-=") != std::string_view::npos;
}

}  // namespace

std::string input(std::string_view protocol)
{
    const auto lines = generationtext::split(protocol, '\n', false);
    std::size_t first = 0;
    while (first < lines.size() && !isContent(lines[first])) {
        ++first;
    }
    if (first == lines.size()) {
        return {};
    }
    std::string joined;
    for (std::size_t i = first; i < lines.size(); ++i) {
        if (i > first) {
            joined += '\n';
        }
        joined.append(lines[i]);
    }
    return graphemetext::prefix(generationtext::trimWhitespace(joined), inputLimit);
}

std::string systemText(std::string_view language)
{
    return "You name meetings. From the meeting summary below, write a title in " + std::string(language)
           + ".\n\nRules:\n- 3 to 7 words. No more.\n- Name the actual subject discussed \u2014 never \"Meeting "
             "Summary\", \"Meeting\" or the app's name.\n- Ground it in the text. Do not invent a topic that is not "
             "there.\n- Output the title and nothing else: no quotes, no Markdown, no trailing period,\n  no "
             "explanation before or after.";
}

std::optional<std::string> sanitize(std::string_view reply)
{
    std::string_view text = generationtext::trimWhitespace(reply);
    if (text.empty() || text.find("</think>") != std::string_view::npos
        || graphemetext::count(text) > longestReply) {
        return std::nullopt;
    }
    const auto lines = generationtext::split(text, '\n', true);
    text = lines.empty() ? std::string_view() : lines.front();
    text = generationtext::trimScalars(text, U"#*->\u2022 \t");
    static constexpr std::array<std::string_view, 4> labels = {"title:", "\u043d\u0430\u0437\u0432\u0430\u043d\u0438\u0435:",
                                                               "\u043d\u0430\u0437\u0432\u0430:",
                                                               "\u0437\u0430\u0433\u043e\u043b\u043e\u0432\u043e\u043a:"};
    std::string current(text);
    for (const auto label : labels) {
        if (generationtext::lowercased(current).starts_with(label)) {
            // Drop as many characters as the label has.
            const std::size_t count = graphemetext::count(label);
            const std::string head = graphemetext::prefix(current, count);
            current.erase(0, head.size());
        }
    }
    std::string_view cleaned = generationtext::trimScalars(current, U" \t\"'`\u00ab\u00bb*_");
    cleaned = generationtext::trimScalars(cleaned, U".,;:");
    const std::string title = generationtext::collapseWhitespace(cleaned);
    const std::string lower = generationtext::lowercased(title);
    if (title.empty() || lower == "meeting protocol" || lower == "meeting summary") {
        return std::nullopt;
    }
    if (graphemetext::count(title) <= titleLength) {
        return title;
    }
    const std::string head = graphemetext::prefix(title, titleLength);
    const std::size_t space = head.rfind(' ');
    if (space != std::string::npos && generationtext::charactersBefore(head, space) >= shortestWordCut) {
        return head.substr(0, space);
    }
    return std::string(generationtext::trimScalars(head, U" \t"));
}

}  // namespace MeetingTitleSuggestion
