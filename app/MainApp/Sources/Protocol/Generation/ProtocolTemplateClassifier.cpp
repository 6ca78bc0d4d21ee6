#include "Protocol/Generation/ProtocolTemplateClassifier.h"

#include "Protocol/Generation/GenerationText.h"
#include "Support/Text/GraphemeText.h"

#include <algorithm>
#include <charconv>

namespace ProtocolTemplateClassifier {

std::optional<std::int64_t> seconds(std::string_view line)
{
    if (!line.starts_with('[')) {
        return std::nullopt;
    }
    const std::size_t close = line.find(']');
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    const auto pieces = generationtext::split(line.substr(1, close - 1), ':', false);
    if (pieces.size() != 2 && pieces.size() != 3) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (std::string_view piece : pieces) {
        if (piece.starts_with('+')) {
            piece.remove_prefix(1);
        }
        std::int64_t number = 0;
        const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), number);
        if (piece.empty() || error != std::errc {} || end != piece.data() + piece.size()) {
            return std::nullopt;
        }
        // A stamp too large for the arithmetic is no stamp.
        if (__builtin_mul_overflow(value, std::int64_t(60), &value) || __builtin_add_overflow(value, number, &value)) {
            return std::nullopt;
        }
    }
    return value;
}

std::string input(std::string_view transcript)
{
    const auto lines = generationtext::split(transcript, '\n', false);
    std::optional<std::int64_t> last;
    for (const auto line : lines) {
        if (const auto value = seconds(line)) {
            last = value;
        }
    }
    const std::int64_t start = !last || *last < 180 ? 0 : 60;
    std::string excerpt;
    bool inside = false;
    bool first = true;
    for (const auto line : lines) {
        if (const auto value = seconds(line)) {
            if (*value > 480) {
                break;
            }
            inside = *value >= start;
        }
        if (inside) {
            if (!first) {
                excerpt += '\n';
            }
            excerpt.append(line);
            first = false;
        }
    }
    return std::string(generationtext::trimWhitespace(excerpt));
}

std::string prompt(const std::vector<ProtocolTemplate>& candidates)
{
    std::string text = "You classify meetings. Read the transcript excerpt below and decide which of\n"
                       "these meeting types it is:\n\n";
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (i > 0) {
            text += '\n';
        }
        text += "- " + candidates[i].id + ": " + candidates[i].templateDescription;
    }
    text += "\n\nRules:\n"
            "- Answer with one id from the list above and nothing else: no explanation, no\n"
            "  punctuation, no quotes, no Markdown.\n"
            "- Judge only what the excerpt shows. Do not guess from the participants' names.\n"
            "- If the excerpt does not clearly match a specific type, answer general.";
    return text;
}

std::optional<std::string> templateID(std::string_view response, const std::vector<std::string>& allowed)
{
    const std::string_view trimmed = generationtext::trimWhitespace(response);
    if (trimmed.empty() || trimmed.find("</think>") != std::string_view::npos || graphemetext::count(trimmed) > 60) {
        return std::nullopt;
    }
    std::vector<std::string_view> candidates {trimmed};
    if (const auto lines = generationtext::split(trimmed, '\n', true); !lines.empty()) {
        candidates.push_back(lines.front());
    }
    if (trimmed.find('"') != std::string_view::npos) {
        for (const auto piece : generationtext::split(trimmed, '"', true)) {
            candidates.push_back(piece);
        }
    }
    static constexpr std::u32string_view decoration = U"#*->\u2022 \t\n\"'`.,;:";
    for (const auto candidate : candidates) {
        std::string id(generationtext::trimScalars(generationtext::lowercased(candidate), decoration));
        std::replace(id.begin(), id.end(), ' ', '_');
        if (!id.empty() && std::find(allowed.begin(), allowed.end(), id) != allowed.end()) {
            return id;
        }
    }
    return std::nullopt;
}

}  // namespace ProtocolTemplateClassifier
