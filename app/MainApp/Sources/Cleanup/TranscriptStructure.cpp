#include "Cleanup/TranscriptStructure.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>

namespace CyrillicDigitSpacing {

namespace {

struct Block {
    UChar32 first;
    UChar32 last;
};

constexpr std::array<Block, 5> cyrillicBlocks {{
    {0x0400, 0x04FF},  // Cyrillic
    {0x0500, 0x052F},  // Cyrillic Supplement
    {0x1C80, 0x1C8F},  // Cyrillic Extended-C
    {0x2DE0, 0x2DFF},  // Cyrillic Extended-A
    {0xA640, 0xA69F},  // Cyrillic Extended-B
}};

bool isCyrillicLetter(UChar32 c)
{
    const bool inBlock = std::any_of(cyrillicBlocks.begin(), cyrillicBlocks.end(),
                                     [c](const Block& block) { return c >= block.first && c <= block.last; });
    return inBlock && u_hasBinaryProperty(c, UCHAR_ALPHABETIC);
}

}  // namespace

std::string apply(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 4);
    bool afterCyrillicLetter = false;
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t at = 0; at < length;) {
        const std::int32_t start = at;
        UChar32 c = 0;
        U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), at, length, c);
        if (afterCyrillicLetter && c >= '0' && c <= '9') {
            out += ' ';
        }
        out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
        afterCyrillicLetter = c >= 0 && isCyrillicLetter(c);
    }
    return out;
}

std::vector<TimestampedSegment> apply(std::span<const TimestampedSegment> segments)
{
    std::vector<TimestampedSegment> spaced(segments.begin(), segments.end());
    for (TimestampedSegment& segment : spaced) {
        segment.text = apply(segment.text);
        for (WordStamp& word : segment.words) {
            word.word = apply(word.word);
        }
    }
    return spaced;
}

}  // namespace CyrillicDigitSpacing

namespace TranscriptStructure {

std::vector<TimestampedSegment> composeTurns(std::span<const TimestampedSegment> segments)
{
    std::vector<TimestampedSegment> turns;
    if (segments.empty()) {
        return turns;
    }
    TimestampedSegment current = segments.front();
    std::vector<TimestampedSegment> deferred;
    for (const TimestampedSegment& segment : segments.subspan(1)) {
        if (segment.speaker == current.speaker) {
            current.text += ' ';
            current.text += segment.text;
            current.words.insert(current.words.end(), segment.words.begin(), segment.words.end());
            current.end = std::max(current.end, segment.end);
            current.speechOverlap.reset();
        } else if (segment.end <= current.end) {
            deferred.push_back(segment);
        } else {
            turns.push_back(std::move(current));
            turns.insert(turns.end(), std::make_move_iterator(deferred.begin()), std::make_move_iterator(deferred.end()));
            deferred.clear();
            current = segment;
        }
    }
    turns.push_back(std::move(current));
    turns.insert(turns.end(), std::make_move_iterator(deferred.begin()), std::make_move_iterator(deferred.end()));
    return turns;
}

}  // namespace TranscriptStructure
