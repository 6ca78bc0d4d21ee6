#include "Ask/TranscriptChunker.h"

#include "Support/Text/GraphemeText.h"
#include "Support/Text/UnicodeText.h"

#include <algorithm>
#include <optional>

namespace TranscriptChunker {

namespace {

struct Unit {
    std::int64_t turnIdx = 0;
    double startSeconds = 0;
    std::string speaker;
    std::string line;
    std::size_t length = 0;  // grapheme clusters, line feed included
};

// Decodes one code point; malformed bytes read as themselves so nothing is dropped.
char32_t decodeAt(std::string_view text, std::size_t& i)
{
    const auto byte = static_cast<unsigned char>(text[i]);
    const int extra = byte < 0x80 ? 0 : (byte >> 5) == 0x6 ? 1 : (byte >> 4) == 0xE ? 2 : (byte >> 3) == 0x1E ? 3 : -1;
    if (extra <= 0 || i + std::size_t(extra) >= text.size()) {
        ++i;
        return byte;
    }
    char32_t value = byte & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        value = (value << 6) | (static_cast<unsigned char>(text[i + std::size_t(k)]) & 0x3F);
    }
    i += std::size_t(extra) + 1;
    return value;
}

std::vector<std::string> words(std::string_view text)
{
    std::vector<std::string> found;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t at = i;
        const char32_t c = decodeAt(text, i);
        if (unicodetext::isWhitespaceOrNewline(c)) {
            if (at > start) {
                found.emplace_back(text.substr(start, at - start));
            }
            start = i;
        }
    }
    if (text.size() > start) {
        found.emplace_back(text.substr(start));
    }
    return found;
}

}  // namespace

std::vector<std::string> pieces(std::string_view text, std::size_t budget)
{
    if (graphemetext::count(text) <= budget) {
        return {std::string(text)};
    }
    std::vector<std::string> out;
    std::string current;
    std::size_t currentLength = 0;
    for (std::string word : words(text)) {
        std::size_t length = graphemetext::count(word);
        if (length > budget) {
            if (!current.empty()) {
                out.push_back(std::exchange(current, {}));
            }
            while (length > budget) {
                std::string slice = graphemetext::prefix(word, budget);
                word.erase(0, slice.size());
                out.push_back(std::move(slice));
                length -= budget;
            }
            current = std::move(word);
            currentLength = length;
        } else if (current.empty()) {
            current = std::move(word);
            currentLength = length;
        } else if (currentLength + 1 + length > budget) {
            out.push_back(std::exchange(current, std::move(word)));
            currentLength = length;
        } else {
            current += ' ';
            current += word;
            currentLength += 1 + length;
        }
    }
    if (!current.empty()) {
        out.push_back(std::move(current));
    }
    return out;
}

std::vector<AskChunk> chunks(const std::vector<TranscriptTurnRow>& turns)
{
    std::vector<Unit> units;
    for (const TranscriptTurnRow& turn : turns) {
        const std::string text = unicodetext::trimmed(turn.text);
        if (text.empty()) {
            continue;
        }
        const std::string label = turn.speaker.empty() ? std::string() : turn.speaker + ": ";
        const std::size_t labelLength = graphemetext::count(label);
        const std::size_t budget =
            std::max<std::size_t>(budgetFloor, labelLength + 1 >= windowLimit ? 0 : windowLimit - labelLength - 1);
        for (const std::string& piece : pieces(text, budget)) {
            units.push_back({turn.idx, turn.startSeconds, turn.speaker, label + piece + "\n",
                             labelLength + graphemetext::count(piece) + 1});
        }
    }

    std::vector<AskChunk> windows;
    std::vector<const Unit*> window;
    std::size_t length = 0;
    const auto close = [&] {
        AskChunk chunk;
        chunk.idx = std::int64_t(windows.size());
        chunk.turnStartIdx = window.front()->turnIdx;
        chunk.turnEndIdx = window.back()->turnIdx;
        chunk.startSeconds = window.front()->startSeconds;
        for (const Unit* unit : window) {
            if (!unit->speaker.empty() &&
                std::find(chunk.speakers.begin(), chunk.speakers.end(), unit->speaker) == chunk.speakers.end()) {
                chunk.speakers.push_back(unit->speaker);
            }
            chunk.text += unit->line;
        }
        windows.push_back(std::move(chunk));
    };
    for (const Unit& unit : units) {
        if (!window.empty() && length + unit.length > windowLimit) {
            close();
            const Unit* carried = window.back();
            window.clear();
            length = 0;
            if (carried->length + unit.length <= windowLimit) {
                window.push_back(carried);
                length = carried->length;
            }
        }
        window.push_back(&unit);
        length += unit.length;
    }
    if (!window.empty()) {
        close();
    }
    return windows;
}

}  // namespace TranscriptChunker
