#include "Vocalbrook/TTS/DozuraZed/G2P/French/FrenchG2P.h"

#include "Vocalbrook/TTS/DozuraZed/G2P/French/FrenchPhonology.h"
#include "Vocalbrook/TTS/DozuraZed/G2P/G2PUnicode.h"

#include <vector>

namespace vocalbrook {

namespace {

bool allLetters(const std::string& word)
{
    for (const auto& character : G2PUnicode::graphemes(word)) {
        if (!G2PUnicode::isLetter(G2PUnicode::scalars(character).front())) {
            return false;
        }
    }
    return true;
}

}  // namespace

FrenchG2P::FrenchG2P(DozuraZedLexicon lexicon, Fallback fallback)
    : m_lexicon(std::move(lexicon)), m_fallback(std::move(fallback))
{
}

std::expected<std::string, DozuraZedError> FrenchG2P::phonemize(std::string_view text)
{
    const std::lock_guard lock(m_mutex);
    const FrenchPhonology::LexiconPredicate isEntry = [this](const std::string& word) {
        return FrenchPhonology::isLexiconEntry(word, m_lexicon);
    };

    // First pass: only to learn which words nothing knows.
    std::vector<std::string> misses;
    (void)FrenchPhonology::phonemize(text, isEntry, [this, &misses](const std::string& word) {
        auto found = FrenchPhonology::lookup(word, m_lexicon);
        if (!found) {
            misses.push_back(word);
        }
        return found;
    });

    for (const auto& word : misses) {
        // Words with an apostrophe or hyphen are never sent: their parts are.
        if (m_fallbackCache.contains(word) || !allLetters(word)) {
            continue;
        }
        auto answer = m_fallback(word);
        if (!answer) {
            return std::unexpected(answer.error());
        }
        m_fallbackCache.emplace(word, answer->value_or(""));
    }

    return FrenchPhonology::phonemize(text, isEntry, [this](const std::string& word) -> std::optional<FrenchPhonology::Pronunciation> {
        if (auto found = FrenchPhonology::lookup(word, m_lexicon)) {
            return found;
        }
        if (const auto cached = m_fallbackCache.find(word); cached != m_fallbackCache.end() && !cached->second.empty()) {
            return FrenchPhonology::Pronunciation{FrenchPhonology::Pronunciation::Kind::ipa, cached->second, false};
        }
        return std::nullopt;
    });
}

}  // namespace vocalbrook
