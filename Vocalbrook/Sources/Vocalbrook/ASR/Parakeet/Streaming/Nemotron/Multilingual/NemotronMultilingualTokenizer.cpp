#include "NemotronMultilingualTokenizer.h"

#include <unicode/schriter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace vocalbrook {

namespace {

// Unicode space separators and the tab: what the decoding trims, line breaks excluded.
bool isTrimmed(UChar32 c)
{
    return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR;
}

std::string trimmed(const std::string& text)
{
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    std::int32_t begin = 0;
    std::int32_t end = unicode.length();
    while (begin < end && isTrimmed(unicode.char32At(begin))) begin = unicode.moveIndex32(begin, 1);
    while (end > begin) {
        const std::int32_t last = unicode.moveIndex32(end, -1);
        if (!isTrimmed(unicode.char32At(last))) break;
        end = last;
    }
    std::string out;
    unicode.tempSubStringBetween(begin, end).toUTF8String(out);
    return out;
}

}  // namespace

NemotronMultilingualTokenizer::NemotronMultilingualTokenizer(Tokenizer base, std::set<std::int64_t> langTagTokenIds)
    : m_base(std::move(base)), m_langTagTokenIds(std::move(langTagTokenIds))
{
}

std::expected<NemotronMultilingualTokenizer, ASRError> NemotronMultilingualTokenizer::load(
    const std::filesystem::path& vocabPath, std::set<std::int64_t> langTagTokenIds)
{
    auto base = Tokenizer::load(vocabPath);
    if (!base) return std::unexpected(ASRError::modelFailed(base.error().userMessage()));
    return NemotronMultilingualTokenizer(std::move(*base), std::move(langTagTokenIds));
}

NemotronMultilingualDecoded NemotronMultilingualTokenizer::decode(std::span<const std::int64_t> ids) const
{
    NemotronMultilingualDecoded result;
    std::string joined;
    for (const std::int64_t id : ids) {
        const auto piece = m_base.piece(id);
        if (m_langTagTokenIds.contains(id)) {
            if (!result.detectedLanguage && piece) result.detectedLanguage = stripAngleBrackets(*piece);
            continue;
        }
        if (piece) joined += *piece;
    }
    std::string spaced;
    spaced.reserve(joined.size());
    static constexpr std::string_view mark = "\u2581";
    for (std::size_t i = 0; i < joined.size();) {
        if (joined.compare(i, mark.size(), mark) == 0) {
            spaced += ' ';
            i += mark.size();
        } else {
            spaced += joined[i++];
        }
    }
    std::string text = trimmed(spaced);
    std::string collapsed;
    collapsed.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ' ' && i + 1 < text.size() && text[i + 1] == ' ') continue;
        collapsed += text[i];
    }
    result.text = std::move(collapsed);
    return result;
}

std::optional<std::int64_t> NemotronMultilingualTokenizer::langTagTokenId(std::string_view language) const
{
    const std::string wanted = "<" + std::string(language) + ">";
    for (const std::int64_t id : m_langTagTokenIds) {
        if (m_base.piece(id) == wanted) return id;
    }
    return std::nullopt;
}

std::string NemotronMultilingualTokenizer::stripAngleBrackets(std::string_view piece)
{
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(piece.data(), static_cast<std::int32_t>(piece.size())));
    if (unicode.countChar32() < 2 || !piece.starts_with('<') || !piece.ends_with('>')) return std::string(piece);
    return std::string(piece.substr(1, piece.size() - 2));
}

}  // namespace vocalbrook
