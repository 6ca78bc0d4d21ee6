#include "MandarinG2P.h"

#include "MandarinNumberNormalizer.h"
#include "Vocalbrook/Shared/AppLogger.h"

#include <algorithm>
#include <unordered_map>

namespace vocalbrook {

namespace {

const AppLogger& logger()
{
    static const AppLogger log("MandarinG2P");
    return log;
}

const std::unordered_map<std::string, std::string>& fullWidthPunctuation()
{
    static const std::unordered_map<std::string, std::string> map{
        {"，", ","}, {"、", ","}, {"。", "."}, {"！", "!"}, {"？", "?"}, {"；", ";"}, {"：", ":"},
        {"（", "("}, {"）", ")"}, {"／", "/"}, {"「", "“"}, {"『", "“"}, {"」", "”"}, {"』", "”"},
    };
    return map;
}

bool isWhiteSpaceCharacter(const std::string& character)
{
    const auto all = cjk::scalars(character);
    return !all.empty() && std::all_of(all.begin(), all.end(), [](const cjk::Scalar& s) { return cjk::isWhiteSpace(s.value); });
}

bool isTrimmed(char32_t c) { return cjk::isWhiteSpace(c); }

}  // namespace

MandarinG2P::MandarinG2P(MandarinPinyinDict dict, std::optional<MandarinJiebaHmm> jiebaHmm,
                         std::shared_ptr<const MandarinG2pwModel> g2pw)
    : m_dict(std::make_shared<const MandarinPinyinDict>(std::move(dict))), m_jiebaHmm(std::move(jiebaHmm)), m_g2pw(std::move(g2pw))
{
}

MandarinG2P::MandarinG2P(MandarinPinyinDict dict, MandarinCustomLexicon customLexicon)
    : m_dict(std::make_shared<const MandarinPinyinDict>(std::move(dict))), m_customLexicon(std::move(customLexicon))
{
}

bool MandarinG2P::looksLikeHanzi(std::string_view text)
{
    for (const auto& s : cjk::scalars(text)) {
        const char32_t c = s.value;
        if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF) ||
            (c >= 0x20000 && c <= 0x2FA1F) || (c >= 0x30000 && c <= 0x3134F) || c == 0x3007)
            return true;
    }
    return false;
}

std::string MandarinG2P::normalizeText(std::string_view text)
{
    std::string out;
    bool inSpace = false;
    for (const auto& c : cjk::graphemes(text)) {
        if (isWhiteSpaceCharacter(c)) {
            if (!inSpace && !out.empty()) out += ' ';
            inSpace = true;
            continue;
        }
        inSpace = false;
        const auto it = fullWidthPunctuation().find(c);
        out += it == fullWidthPunctuation().end() ? c : it->second;
    }
    return cjk::trimmed(out, &isTrimmed);
}

void MandarinG2P::emitLexiconHit(const std::vector<MandarinCustomLexicon::Token>& tokens, std::vector<Segment>& into) const
{
    std::string buffer;
    MandarinSyllables syllables;
    const auto closeSyllables = [&] {
        if (!syllables.empty()) into.emplace_back(std::in_place_type<Syllables>, Syllables{std::move(syllables)});
        syllables.clear();
    };
    const auto closeBuffer = [&] {
        if (!buffer.empty()) into.emplace_back(std::in_place_type<Literal>, Literal{std::move(buffer)});
        buffer.clear();
    };
    for (const auto& token : tokens) {
        if (const auto* bopomofo = std::get_if<std::string>(&token.value)) {
            closeSyllables();
            buffer += *bopomofo;
        } else {
            closeBuffer();
            syllables.push_back(std::get<MandarinPinyinNormalizer::Syllable>(token.value));
        }
    }
    closeSyllables();
    closeBuffer();
}

MandarinG2P::SegmentResult MandarinG2P::segment(const std::vector<std::string>& chars) const
{
    SegmentResult result;
    auto& segments = result.segments;
    std::string literal;
    std::vector<std::string> hanRun;
    std::size_t hanRunStart = 0;
    const std::size_t window = static_cast<std::size_t>(std::max<std::int64_t>(m_dict->maxPhraseCharCount, 2));

    const auto flushLiteral = [&] {
        if (!literal.empty()) segments.emplace_back(std::in_place_type<Literal>, Literal{std::move(literal)});
        literal.clear();
    };
    const auto flushHanRun = [&] {
        if (hanRun.empty()) return;
        flushLiteral();
        std::vector<std::vector<std::string>> words;
        if (m_jiebaHmm) {
            std::string runText;
            for (const auto& c : hanRun) runText += c;
            for (const auto& word : m_jiebaHmm->segment(runText)) words.push_back(cjk::graphemes(word));
        } else {
            for (const auto& c : hanRun) words.push_back({c});
        }
        std::size_t offset = 0;
        for (const auto& word : words) {
            std::string wordText;
            for (const auto& c : word) wordText += c;
            const auto* phrase = word.size() > 1 ? m_dict->phrase(wordText) : nullptr;
            if (phrase != nullptr) {
                segments.emplace_back(std::in_place_type<Pinyin>, Pinyin{*phrase, static_cast<std::int64_t>(word.size())});
            } else {
                for (std::size_t k = 0; k < word.size(); ++k) {
                    const std::size_t p = hanRunStart + offset + k;
                    const auto it = m_dict->singles.find(cjk::firstScalar(word[k]));
                    if (it != m_dict->singles.end() && !it->second.empty()) {
                        if (it->second.size() > 1)
                            result.targets.push_back({segments.size(), static_cast<std::int64_t>(p)});
                        segments.emplace_back(std::in_place_type<Pinyin>, Pinyin{{it->second.front()}, 1});
                    } else {
                        segments.emplace_back(std::in_place_type<Literal>, Literal{word[k]});
                    }
                }
            }
            offset += word.size();
        }
        hanRun.clear();
    };

    std::size_t i = 0;
    while (i < chars.size()) {
        const auto& c = chars[i];
        const bool punctuation = MandarinBopomofoMap::allowedPunctuation().contains(c);
        if (punctuation || cjk::firstScalar(c) < 0x80) {
            flushHanRun();
            if (punctuation) {
                flushLiteral();
                segments.emplace_back(std::in_place_type<Punctuation>, Punctuation{c});
            } else {
                literal += c;
            }
            ++i;
            continue;
        }
        if (const auto hit = m_customLexicon.longestMatch(chars, i)) {
            flushHanRun();
            flushLiteral();
            emitLexiconHit(hit->second, segments);
            i += hit->first;
            continue;
        }
        const std::size_t remaining = chars.size() - i;
        bool matched = false;
        if (remaining >= 2) {
            for (std::size_t length = std::min(remaining, window); length >= 2; --length) {
                std::string text;
                for (std::size_t k = i; k < i + length; ++k) text += chars[k];
                if (const auto* phrase = m_dict->phrase(text)) {
                    flushHanRun();
                    flushLiteral();
                    segments.emplace_back(std::in_place_type<Pinyin>, Pinyin{*phrase, static_cast<std::int64_t>(length)});
                    i += length;
                    matched = true;
                    break;
                }
            }
        }
        if (matched) continue;
        if (hanRun.empty()) hanRunStart = i;
        hanRun.push_back(c);
        ++i;
    }
    flushHanRun();
    flushLiteral();
    return result;
}

std::expected<std::string, DozuraZedError> MandarinG2P::phonemize(std::string_view text, std::stop_token stop) const
{
    const std::string normalized = normalizeText(MandarinNumberNormalizer::normalize(text));
    if (normalized.empty()) return std::unexpected(DozuraZedError::inputProcessingFailed("(empty input)"));
    const auto chars = cjk::graphemes(normalized);
    auto [segments, targets] = segment(chars);

    if (m_g2pw && !targets.empty()) {
        std::vector<std::int64_t> positions;
        positions.reserve(targets.size());
        for (const auto& t : targets) positions.push_back(t.charPos);
        const auto labels = m_g2pw->disambiguate(chars, positions, stop);
        if (labels) {
            for (const auto& t : targets) {
                const auto it = labels->find(t.charPos);
                if (it != labels->end())
                    segments[t.segmentIdx] = BopomofoOverride{MandarinPolyphoneCatalog::toneDigitForm(it->second)};
            }
        } else if (labels.error().kind == MandarinG2pwError::Kind::cancelled) {
            return std::unexpected(DozuraZedError::cancelled());
        } else {
            logger().warning("g2pW disambiguation failed (" + labels.error().userMessage() + ") — " +
                             "falling back to dict pick");
        }
    }

    std::string output;
    MandarinSyllables pending;
    const auto flush = [&] {
        if (pending.empty()) return;
        MandarinErhua::merge(pending);
        MandarinToneSandhi::apply(pending);
        for (const auto& s : pending) {
            if (const auto encoded = MandarinBopomofoMap::encode(s.base, s.tone, s.erhua)) output += *encoded;
            else logger().warning("Mandarin G2P dropped untranslatable syllable '" + s.base + std::to_string(s.tone) + "'");
        }
        pending.clear();
    };
    for (const auto& segment : segments) {
        if (const auto* pinyin = std::get_if<Pinyin>(&segment)) {
            for (const auto& reading : pinyin->readings) pending.push_back(MandarinPinyinNormalizer::normalize(reading));
        } else if (const auto* syllables = std::get_if<Syllables>(&segment)) {
            pending.insert(pending.end(), syllables->syllables.begin(), syllables->syllables.end());
        } else {
            flush();
            std::visit(
                [&](const auto& s) {
                    if constexpr (requires { s.text; }) output += s.text;
                },
                segment);
        }
    }
    flush();
    if (output.empty())
        return std::unexpected(DozuraZedError::inputProcessingFailed("Mandarin G2P produced no phonemes for input '" +
                                                                     std::string(text) + "'"));
    return output;
}

}  // namespace vocalbrook
