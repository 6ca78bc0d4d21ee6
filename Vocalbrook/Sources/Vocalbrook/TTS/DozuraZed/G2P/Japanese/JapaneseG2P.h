#pragma once

#include "JapaneseCutlet.h"
#include "JapaneseMecabDictionary.h"
#include "JapaneseTokenizer.h"

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace vocalbrook {

// The Japanese front end: the MeCab dictionary and tokenizer, the word list that merges segmented
// words back into longer units, and the romaniser. Calls run one at a time.
class JapaneseG2P {
public:
    static std::expected<std::unique_ptr<JapaneseG2P>, JapaneseLoadError> load(const std::filesystem::path& directory);

    std::expected<std::string, DozuraZedError> phonemize(std::string_view text) const;

    const JapaneseCutlet::WordSet& dictionaryWords() const noexcept { return m_dictionaryWords; }

    // The entries of a "ja_words.txt" text: one per line, trimmed; empty lines skipped.
    static JapaneseCutlet::WordSet parseWordList(std::string_view text);

    JapaneseG2P(JapaneseTokenizer tokenizer, JapaneseCutlet::WordSet words)
        : m_tokenizer(std::move(tokenizer)), m_dictionaryWords(std::move(words))
    {
    }

private:
    mutable std::mutex m_mutex;
    JapaneseTokenizer m_tokenizer;
    JapaneseCutlet::WordSet m_dictionaryWords;
};

}  // namespace vocalbrook
