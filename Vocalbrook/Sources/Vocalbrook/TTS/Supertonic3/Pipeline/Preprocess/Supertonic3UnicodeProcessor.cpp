#include "Vocalbrook/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeProcessor.h"

#include "Vocalbrook/TTS/Supertonic3/Supertonic3Constants.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <utility>

namespace vocalbrook {

namespace {

std::u32string toScalars(std::string_view utf8)
{
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    std::u32string scalars;
    scalars.reserve(static_cast<std::size_t>(text.length()));
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) scalars.push_back(static_cast<char32_t>(text.char32At(i)));
    return scalars;
}

std::string toUtf8(std::u32string_view scalars)
{
    icu::UnicodeString text;
    for (const char32_t c : scalars) text.append(static_cast<UChar32>(c));
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::u32string nfkd(std::string_view utf8)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFKDInstance(status);
    const icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    if (U_FAILURE(status) || normalizer == nullptr) return toScalars(utf8);
    const icu::UnicodeString normalized = normalizer->normalize(source, status);
    if (U_FAILURE(status)) return toScalars(utf8);
    std::string out;
    normalized.toUTF8String(out);
    return toScalars(out);
}

bool isRemovedSymbol(char32_t c) noexcept
{
    return (c >= 0x2600 && c <= 0x27BF) || (c >= 0x1F1E6 && c <= 0x1F1FF) || (c >= 0x1F300 && c <= 0x1F64F)
        || (c >= 0x1F680 && c <= 0x1FAFF);
}

void replaceAll(std::u32string& text, std::u32string_view from, std::u32string_view to)
{
    if (from.empty()) return;
    std::u32string out;
    out.reserve(text.size());
    std::size_t start = 0;
    while (true) {
        const std::size_t found = text.find(from, start);
        if (found == std::u32string::npos) break;
        out.append(text, start, found - start);
        out.append(to);
        start = found + from.size();
    }
    out.append(text, start, std::u32string::npos);
    text = std::move(out);
}

bool isSeparator(char32_t c) noexcept
{
    const auto type = u_charType(static_cast<UChar32>(c));
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

// ICU's "\s": tab, line feed, form feed, carriage return and every Unicode separator.
bool isRegexSpace(char32_t c) noexcept
{
    return c == U'\t' || c == U'\n' || c == U'\f' || c == U'\r' || isSeparator(c);
}

// White space and new lines when trimming.
bool isTrimmed(char32_t c) noexcept
{
    return isSeparator(c) || c == U'\t' || (c >= 0x0A && c <= 0x0D) || c == 0x85;
}

bool isClosingMark(char32_t c) noexcept
{
    static constexpr std::u32string_view marks
        = U".!?;:,'\"\u201C\u201D\u2018\u2019)]}\u2026\u3002\u300D\u300F\u3011\u3009\u300B\u203A\u00BB";
    return marks.find(c) != std::u32string_view::npos;
}

}  // namespace

std::u32string Supertonic3UnicodeProcessor::preprocessScalars(std::string_view input, std::string_view lang)
{
    std::u32string text = nfkd(input);
    std::erase_if(text, isRemovedSymbol);

    static constexpr std::array<std::pair<std::u32string_view, std::u32string_view>, 17> rewrites{{
        {U"\u2013", U"-"}, {U"\u2011", U"-"}, {U"\u2014", U"-"}, {U"_", U" "}, {U"\u201C", U"\""}, {U"\u201D", U"\""},
        {U"\u2018", U"'"}, {U"\u2019", U"'"}, {U"\u00B4", U"'"}, {U"`", U"'"}, {U"[", U" "}, {U"]", U" "},
        {U"|", U" "}, {U"/", U" "}, {U"#", U" "}, {U"\u2192", U" "}, {U"\u2190", U" "},
    }};
    for (const auto& [from, to] : rewrites) replaceAll(text, from, to);

    for (const std::u32string_view removed : {U"\u2665", U"\u2606", U"\u2661", U"\u00A9", U"\\"}) replaceAll(text, removed, U"");

    replaceAll(text, U"@", U" at ");
    replaceAll(text, U"e.g.,", U"for example, ");
    replaceAll(text, U"i.e.,", U"that is, ");

    for (const std::u32string_view mark : {U",", U".", U"!", U"?", U";", U":", U"'"}) {
        replaceAll(text, std::u32string(U" ") + std::u32string(mark), mark);
    }

    for (const std::u32string_view quote : {U"\"", U"'", U"`"}) {
        const std::u32string doubled = std::u32string(quote) + std::u32string(quote);
        do {
            replaceAll(text, doubled, quote);
        } while (text.find(doubled) != std::u32string::npos);
    }

    std::u32string collapsed;
    collapsed.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (isRegexSpace(text[i])) {
            collapsed.push_back(U' ');
            while (i < text.size() && isRegexSpace(text[i])) ++i;
        } else {
            collapsed.push_back(text[i++]);
        }
    }

    std::size_t first = 0;
    std::size_t last = collapsed.size();
    while (first < last && isTrimmed(collapsed[first])) ++first;
    while (last > first && isTrimmed(collapsed[last - 1])) --last;
    text = collapsed.substr(first, last - first);

    if (!text.empty() && !isClosingMark(text.back())) text.push_back(U'.');

    const std::u32string tag = toScalars(lang);
    return U"<" + tag + U">" + text + U"</" + tag + U">";
}

std::string Supertonic3UnicodeProcessor::preprocess(std::string_view text, std::string_view lang)
{
    return toUtf8(preprocessScalars(text, lang));
}

std::vector<std::vector<std::vector<float>>> Supertonic3UnicodeProcessor::mask(const std::vector<std::int64_t>& lengths,
                                                                               std::int64_t maxLen)
{
    std::vector<std::vector<std::vector<float>>> rows;
    rows.reserve(lengths.size());
    const std::int64_t width = std::max<std::int64_t>(maxLen, 0);
    for (const std::int64_t length : lengths) {
        std::vector<float> row(static_cast<std::size_t>(width), 0.0f);
        const std::int64_t ones = std::clamp<std::int64_t>(length, 0, width);
        std::fill_n(row.begin(), ones, 1.0f);
        rows.push_back({std::move(row)});
    }
    return rows;
}

std::expected<Supertonic3UnicodeProcessor::Encoded, Supertonic3Error>
Supertonic3UnicodeProcessor::encode(const std::vector<std::string>& texts, const std::vector<std::string>& languages) const
{
    constexpr std::int64_t width = Supertonic3Constants::textTFixed;
    const std::size_t count = std::min(texts.size(), languages.size());
    std::vector<std::u32string> tagged;
    tagged.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (!Supertonic3Constants::isAvailableLanguage(languages[i])) {
            return std::unexpected(Supertonic3Error::unsupportedLanguage(languages[i]));
        }
        std::u32string scalars = preprocessScalars(texts[i], languages[i]);
        // "<xx></xx>": the tags alone, nothing left of the text.
        if (scalars.size() == 2 * languages[i].size() + 5) return std::unexpected(Supertonic3Error::emptyText());
        tagged.push_back(std::move(scalars));
    }

    Encoded encoded;
    std::vector<std::int64_t> lengths;
    for (const std::u32string& text : tagged) {
        std::vector<std::int64_t> row(static_cast<std::size_t>(width), 0);
        const std::size_t used = std::min<std::size_t>(text.size(), static_cast<std::size_t>(width));
        for (std::size_t i = 0; i < used; ++i) {
            const auto value = static_cast<std::size_t>(text[i]);
            row[i] = value < m_indexer.size() ? m_indexer[value] : -1;
        }
        encoded.ids.push_back(std::move(row));
        lengths.push_back(static_cast<std::int64_t>(used));
    }
    encoded.mask = mask(lengths, width);
    return encoded;
}

}  // namespace vocalbrook
