#include "Vocalbrook/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3TextChunker.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <memory>

namespace vocalbrook::Supertonic3TextChunker {

namespace {

using icu::UnicodeString;

constexpr std::array<std::u16string_view, 21> kAbbreviations{
    u"Dr.", u"Mr.", u"Mrs.", u"Ms.", u"Prof.", u"Sr.", u"Jr.", u"St.", u"Ave.", u"Rd.", u"Blvd.",
    u"Dept.", u"Inc.", u"Ltd.", u"Co.", u"Corp.", u"etc.", u"vs.", u"i.e.", u"e.g.", u"Ph.D."};

UnicodeString fromUtf8(std::string_view text)
{
    return UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const UnicodeString& text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

bool isSeparator(UChar32 c)
{
    const auto type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

// White space and new lines.
bool isTrimmed(UChar32 c)
{
    return isSeparator(c) || c == u'\t' || (c >= 0x0A && c <= 0x0D) || c == 0x85;
}

// White space only, for the sentence test: Zs and the tab.
bool isInlineSpace(UChar32 c)
{
    return c == u'\t' || u_charType(c) == U_SPACE_SEPARATOR;
}

UnicodeString trimmed(const UnicodeString& text, bool (*isSpace)(UChar32) = isTrimmed)
{
    int32_t start = 0;
    int32_t end = text.length();
    while (start < end && isSpace(text.char32At(start))) start = text.moveIndex32(start, 1);
    while (end > start) {
        const int32_t previous = text.moveIndex32(end, -1);
        if (!isSpace(text.char32At(previous))) break;
        end = previous;
    }
    return UnicodeString(text, start, end - start);
}

// Offsets of the extended grapheme cluster boundaries, 0 and the end included.
std::vector<int32_t> graphemeBounds(const UnicodeString& text)
{
    std::vector<int32_t> bounds{0};
    // Making an iterator loads ICU's rules; each thread keeps its own.
    thread_local const std::unique_ptr<icu::BreakIterator> characters = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    if (characters) {
        characters->setText(text);
        characters->first();
        for (int32_t next = characters->next(); next != icu::BreakIterator::DONE; next = characters->next()) bounds.push_back(next);
        return bounds;
    }
    for (int32_t i = 0; i < text.length();) bounds.push_back(i = text.moveIndex32(i, 1));
    return bounds;
}

int32_t length(const UnicodeString& text)
{
    return static_cast<int32_t>(graphemeBounds(text).size()) - 1;
}

std::unique_ptr<icu::RegexPattern> compile(const char16_t* pattern)
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError error{};
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(UnicodeString(pattern), 0, error, status));
    if (U_FAILURE(status)) return nullptr;
    return compiled;
}

const icu::RegexPattern* paragraphBreak()
{
    static const std::unique_ptr<icu::RegexPattern> pattern = compile(u"\\n\\s*\\n");
    return pattern.get();
}

const icu::RegexPattern* sentenceEnd()
{
    static const std::unique_ptr<icu::RegexPattern> pattern = compile(u"([.!?])\\s+");
    return pattern.get();
}

std::vector<UnicodeString> splitParagraphs(const UnicodeString& text)
{
    std::vector<UnicodeString> pieces;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(paragraphBreak() ? paragraphBreak()->matcher(text, status) : nullptr);
    if (!matcher || U_FAILURE(status)) return {text};
    int32_t start = 0;
    while (matcher->find(status) && U_SUCCESS(status)) {
        const int32_t matchStart = matcher->start(status);
        pieces.emplace_back(text, start, matchStart - start);
        start = matcher->end(status);
    }
    if (start < text.length()) pieces.emplace_back(text, start);
    if (pieces.empty()) pieces.push_back(text);
    return pieces;
}

bool endsWithAbbreviation(const UnicodeString& candidate)
{
    for (const std::u16string_view entry : kAbbreviations) {
        if (candidate.endsWith(UnicodeString(entry.data(), static_cast<int32_t>(entry.size())))) return true;
    }
    return false;
}

std::vector<UnicodeString> splitSentences(const UnicodeString& text)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(sentenceEnd() ? sentenceEnd()->matcher(text, status) : nullptr);
    if (!matcher || U_FAILURE(status)) return {text};
    std::vector<UnicodeString> sentences;
    int32_t start = 0;
    bool matched = false;
    while (matcher->find(status) && U_SUCCESS(status)) {
        matched = true;
        const int32_t matchStart = matcher->start(status);
        const int32_t matchEnd = matcher->end(status);
        const UnicodeString body(text, start, matchStart - start);
        UnicodeString candidate = trimmed(body, isInlineSpace);
        candidate.append(text.charAt(matchStart));
        if (endsWithAbbreviation(candidate)) continue;
        sentences.emplace_back(text, start, matchEnd - start);
        start = matchEnd;
    }
    if (!matched) return {text};
    if (start < text.length()) {
        sentences.emplace_back(text, start);
    } else if (sentences.empty()) {
        sentences.push_back(text);
    }
    return sentences;
}

void flush(UnicodeString& current, std::vector<UnicodeString>& output)
{
    const UnicodeString piece = trimmed(current);
    if (!piece.isEmpty()) output.push_back(piece);
    current.remove();
}

void packWords(const UnicodeString& text, int maxLen, std::vector<UnicodeString>& output)
{
    UnicodeString current;
    int32_t currentLength = 0;
    int32_t start = 0;
    const auto take = [&](int32_t end) {
        if (end <= start) return;
        const UnicodeString word(text, start, end - start);
        const int32_t wordLength = length(word);
        if (!current.isEmpty() && currentLength + 1 + wordLength > maxLen) {
            flush(current, output);
            current = word;
            currentLength = wordLength;
        } else if (!current.isEmpty()) {
            current.append(u' ').append(word);
            currentLength += 1 + wordLength;
        } else {
            current = word;
            currentLength = wordLength;
        }
    };
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        if (u_isUWhiteSpace(text.char32At(i))) {
            take(i);
            start = text.moveIndex32(i, 1);
        }
    }
    take(text.length());
    flush(current, output);
}

void packCommas(const UnicodeString& text, int maxLen, std::vector<UnicodeString>& output)
{
    UnicodeString current;
    int32_t currentLength = 0;
    int32_t start = 0;
    const auto take = [&](int32_t end) {
        const UnicodeString piece = trimmed(UnicodeString(text, start, end - start));
        if (piece.isEmpty()) return;
        const int32_t pieceLength = length(piece);
        if (pieceLength > maxLen) {
            flush(current, output);
            currentLength = 0;
            packWords(piece, maxLen, output);
        } else if (!current.isEmpty() && currentLength + 2 + pieceLength > maxLen) {
            flush(current, output);
            current = piece;
            currentLength = pieceLength;
        } else if (!current.isEmpty()) {
            current.append(u", ").append(piece);
            currentLength += 2 + pieceLength;
        } else {
            current = piece;
            currentLength = pieceLength;
        }
    };
    for (int32_t i = 0; i < text.length(); ++i) {
        if (text.charAt(i) == u',') {
            take(i);
            start = i + 1;
        }
    }
    take(text.length());
    flush(current, output);
}

void packSentences(const UnicodeString& text, int maxLen, std::vector<UnicodeString>& output)
{
    UnicodeString current;
    int32_t currentLength = 0;
    for (const UnicodeString& raw : splitSentences(text)) {
        const UnicodeString sentence = trimmed(raw);
        if (sentence.isEmpty()) continue;
        const int32_t sentenceLength = length(sentence);
        if (sentenceLength > maxLen) {
            flush(current, output);
            currentLength = 0;
            packCommas(sentence, maxLen, output);
        } else if (!current.isEmpty() && currentLength + 1 + sentenceLength > maxLen) {
            flush(current, output);
            current = sentence;
            currentLength = sentenceLength;
        } else if (!current.isEmpty()) {
            current.append(u' ').append(sentence);
            currentLength += 1 + sentenceLength;
        } else {
            current = sentence;
            currentLength = sentenceLength;
        }
    }
    flush(current, output);
}

}  // namespace

std::vector<std::string> chunk(std::string_view input, int maxLen)
{
    const UnicodeString text = trimmed(fromUtf8(input));
    if (text.isEmpty()) return {};
    std::vector<UnicodeString> chunks;
    for (const UnicodeString& raw : splitParagraphs(text)) {
        const UnicodeString paragraph = trimmed(raw);
        if (paragraph.isEmpty()) continue;
        if (length(paragraph) > maxLen) {
            packSentences(paragraph, maxLen, chunks);
        } else {
            chunks.push_back(paragraph);
        }
    }
    std::vector<std::string> result;
    result.reserve(chunks.size());
    for (const UnicodeString& piece : chunks) result.push_back(toUtf8(piece));
    return result;
}

std::vector<std::string> splitToFit(std::string_view input, const std::function<bool(std::string_view)>& fits)
{
    if (fits(input)) return {std::string(input)};
    const UnicodeString text = fromUtf8(input);
    std::vector<std::string> pieces;
    std::string current;
    const auto place = [&](const std::string& word) {
        const std::string candidate = current.empty() ? word : current + " " + word;
        if (fits(candidate)) {
            current = candidate;
            return;
        }
        if (!current.empty()) pieces.push_back(std::move(current));
        current.clear();
        if (fits(word)) {
            current = word;
            return;
        }
        // One word too long for the encoder: cut it between characters.
        const UnicodeString wide = fromUtf8(word);
        const std::vector<int32_t> bounds = graphemeBounds(wide);
        std::string piece;
        for (std::size_t b = 1; b < bounds.size(); ++b) {
            const std::string character = toUtf8(UnicodeString(wide, bounds[b - 1], bounds[b] - bounds[b - 1]));
            if (piece.empty() || fits(piece + character)) {
                piece += character;
            } else {
                pieces.push_back(std::move(piece));
                piece = character;
            }
        }
        current = std::move(piece);
    };
    int32_t start = 0;
    for (int32_t i = 0; i <= text.length(); i = i < text.length() ? text.moveIndex32(i, 1) : text.length() + 1) {
        if (i == text.length() || u_isUWhiteSpace(text.char32At(i))) {
            if (i > start) place(toUtf8(UnicodeString(text, start, i - start)));
            start = i < text.length() ? text.moveIndex32(i, 1) : i;
        }
    }
    if (!current.empty()) pieces.push_back(std::move(current));
    return pieces;
}

}  // namespace vocalbrook::Supertonic3TextChunker
