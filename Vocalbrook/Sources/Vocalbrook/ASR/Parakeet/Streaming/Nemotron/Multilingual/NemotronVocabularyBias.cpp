#include "NemotronVocabularyBias.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cmath>

namespace vocalbrook {

namespace {

constexpr char32_t wordMark = U'\u2581';

bool isEastAsian(char32_t c)
{
    return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9EFF)
        || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xAC00 && c <= 0xD7AF);
}

bool isWhite(char32_t c)
{
    return u_isUWhiteSpace(static_cast<UChar32>(c));
}

std::u32string scalars(const icu::UnicodeString& text)
{
    std::u32string out;
    for (std::int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) out += static_cast<char32_t>(text.char32At(i));
    return out;
}

// Lower case, then canonical composition.
std::u32string normalised(const std::string& text)
{
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    unicode.toLower();
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_SUCCESS(status)) {
        icu::UnicodeString composed = nfc->normalize(unicode, status);
        if (U_SUCCESS(status)) return scalars(composed);
    }
    return scalars(unicode);
}

float termBoost(const CustomVocabularyTerm& term, float defaultBoost)
{
    if (!term.weight || std::isnan(*term.weight) || *term.weight > NemotronVocabularyBias::maximumWeight) return defaultBoost;
    return *term.weight;
}

}  // namespace

bool NemotronVocabularyBias::usableSurface(const std::string& surface)
{
    const std::u32string text = scalars(icu::UnicodeString::fromUTF8(surface));
    std::size_t count = 0;
    bool eastAsian = false;
    for (const char32_t c : text) {
        if (isWhite(c)) continue;
        ++count;
        eastAsian = eastAsian || isEastAsian(c);
    }
    return count >= (eastAsian ? 2u : 3u);
}

std::u32string NemotronVocabularyBias::pieceForm(const std::string& surface)
{
    const std::u32string text = normalised(surface);
    const bool marks = text.empty() || !isEastAsian(text.front());
    std::u32string form;
    bool atWordStart = true;
    for (const char32_t c : text) {
        if (isWhite(c)) {
            atWordStart = true;
            continue;
        }
        if (atWordStart && marks) form += wordMark;
        atWordStart = false;
        form += c;
    }
    return form;
}

std::unique_ptr<NemotronVocabularyBias> NemotronVocabularyBias::make(const std::vector<CustomVocabularyTerm>& terms,
                                                                     const std::map<std::int64_t, std::string>& pieces,
                                                                     float defaultBoost)
{
    auto bias = std::make_unique<NemotronVocabularyBias>();
    for (const CustomVocabularyTerm& term : terms) {
        const float boost = termBoost(term, defaultBoost);
        if (!(boost > 0.0f)) continue;
        std::vector<std::string> surfaces{term.text};
        if (term.aliases) surfaces.insert(surfaces.end(), term.aliases->begin(), term.aliases->end());
        for (const std::string& surface : surfaces) {
            if (!usableSurface(surface)) continue;
            Entry entry{pieceForm(surface), boost};
            bias->m_tailCap = std::max(bias->m_tailCap, entry.pieceForm.size());
            bias->m_entries.push_back(std::move(entry));
        }
    }
    if (bias->m_entries.empty()) return nullptr;
    for (const auto& [id, piece] : pieces) {
        if (piece.size() >= 2 && piece.front() == '<' && piece.back() == '>') continue;
        std::u32string form = normalised(piece);
        bias->m_idsByPiece[form].push_back(id);
        bias->m_pieceById[id] = std::move(form);
    }
    for (std::size_t index = 0; index < bias->m_entries.size(); ++index) {
        Node* node = &bias->m_trieRoot;
        for (const char32_t c : bias->m_entries[index].pieceForm) {
            auto& child = node->children[c];
            if (!child) child = std::make_unique<Node>();
            node = child.get();
            node->entryIndices.push_back(index);
        }
    }
    for (const Entry& entry : bias->m_entries) bias->extend(bias->m_freshStartCandidates, entry, 0);
    return bias;
}

void NemotronVocabularyBias::extend(std::unordered_map<std::int64_t, float>& map, const Entry& entry,
                                    std::size_t offset) const
{
    if (offset >= entry.pieceForm.size()) return;
    std::u32string piece;
    std::size_t letters = 0;
    const bool wordStart = entry.pieceForm.front() == wordMark;
    for (std::size_t i = offset; i < entry.pieceForm.size(); ++i) {
        piece += entry.pieceForm[i];
        if (entry.pieceForm[i] != wordMark) ++letters;
        if (piece == std::u32string(1, wordMark)) continue;
        const auto found = m_idsByPiece.find(piece);
        if (found == m_idsByPiece.end()) continue;
        // A word mark with at most one letter would boost nearly every word's start.
        if (offset == 0 && wordStart && letters <= 1) continue;
        for (const std::int64_t id : found->second) {
            const auto existing = map.find(id);
            if (existing == map.end() || existing->second < entry.boost) map[id] = entry.boost;
        }
    }
}

void NemotronVocabularyBias::observe(std::int64_t tokenId)
{
    const auto found = m_pieceById.find(tokenId);
    if (found == m_pieceById.end()) return;
    m_tail += found->second;
    if (m_tail.size() > m_tailCap) m_tail.erase(0, m_tail.size() - m_tailCap);
    m_cached.reset();
}

void NemotronVocabularyBias::resetMatchState()
{
    m_tail.clear();
    m_cached.reset();
}

void NemotronVocabularyBias::restoreTail(std::u32string tail)
{
    m_tail = std::move(tail);
    m_cached.reset();
}

const std::vector<NemotronVocabularyBias::Candidate>& NemotronVocabularyBias::candidates()
{
    if (m_cached) return *m_cached;
    std::unordered_map<std::int64_t, float> map = m_freshStartCandidates;
    const std::size_t length = m_tail.size();
    for (std::size_t start = length - std::min(m_tailCap, length); start < length; ++start) {
        const Node* node = &m_trieRoot;
        for (std::size_t i = start; i < length && node; ++i) {
            const auto child = node->children.find(m_tail[i]);
            node = child == node->children.end() ? nullptr : child->second.get();
        }
        if (!node) continue;
        for (const std::size_t index : node->entryIndices) extend(map, m_entries[index], length - start);
    }
    std::vector<Candidate> list;
    list.reserve(map.size());
    for (const auto& [id, boost] : map) list.push_back({id, boost});
    m_cached = std::move(list);
    return *m_cached;
}

}  // namespace vocalbrook
