#include "Support/Text/GraphemeText.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <memory>

namespace graphemetext {

namespace {

// Calls `onBoundary(utf16Offset)` after each cluster until it returns false.
template <class F>
void walkClusters(const icu::UnicodeString& text, F onBoundary)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> clusters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !clusters) {
        // Without break data every code point counts alone.
        for (std::int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
            if (!onBoundary(text.moveIndex32(i, 1))) {
                return;
            }
        }
        return;
    }
    clusters->setText(text);
    clusters->first();
    for (std::int32_t end = clusters->next(); end != icu::BreakIterator::DONE; end = clusters->next()) {
        if (!onBoundary(end)) {
            return;
        }
    }
}

}  // namespace

std::size_t count(std::string_view utf8)
{
    const auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
    std::size_t clusters = 0;
    walkClusters(text, [&](std::int32_t) {
        ++clusters;
        return true;
    });
    return clusters;
}

std::string prefix(std::string_view utf8, std::size_t limit)
{
    const auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
    std::size_t clusters = 0;
    std::int32_t cut = 0;
    if (limit > 0) {
        walkClusters(text, [&](std::int32_t end) {
            cut = end;
            return ++clusters < limit;
        });
    }
    if (cut >= text.length()) {
        return std::string(utf8);
    }
    std::string out;
    text.tempSubString(0, cut).toUTF8String(out);
    return out;
}

std::string prefixWithinBytes(std::string_view utf8, std::size_t maxBytes)
{
    if (utf8.size() <= maxBytes) {
        return std::string(utf8);
    }
    const auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
    std::string kept;
    std::int32_t start = 0;
    walkClusters(text, [&](std::int32_t end) {
        std::string cluster;
        text.tempSubString(start, end - start).toUTF8String(cluster);
        if (kept.size() + cluster.size() > maxBytes) {
            return false;
        }
        kept += cluster;
        start = end;
        return true;
    });
    return kept;
}

}  // namespace graphemetext
