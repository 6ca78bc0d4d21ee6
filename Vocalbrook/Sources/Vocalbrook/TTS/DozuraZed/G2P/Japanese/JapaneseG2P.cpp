#include "JapaneseG2P.h"

#include "CjkText.h"

#include <cerrno>

namespace vocalbrook {

namespace {

bool isLineBreak(char32_t c)
{
    return c == U'\n' || c == U'\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isEntrySpace(char32_t c) { return c == U'\t' || cjk::isSpaceSeparator(c); }

bool isWhiteSpaceOrNewline(char32_t c) { return cjk::isWhiteSpace(c); }

}  // namespace

JapaneseCutlet::WordSet JapaneseG2P::parseWordList(std::string_view text)
{
    JapaneseCutlet::WordSet words;
    std::string line;
    const auto all = cjk::scalars(text);
    const auto finish = [&] {
        if (!line.empty()) words.insert(cjk::trimmed(line, &isEntrySpace));
        line.clear();
    };
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (isLineBreak(all[i].value)) {
            finish();
            continue;  // CR LF is two breaks with an empty line between, which is skipped
        }
        line.append(text.substr(all[i].offset, all[i].length));
    }
    finish();
    return words;
}

std::expected<std::unique_ptr<JapaneseG2P>, JapaneseLoadError> JapaneseG2P::load(const std::filesystem::path& directory)
{
    auto dictionary = JapaneseMecabDictionary::load(directory);
    if (!dictionary) return std::unexpected(dictionary.error());
    cjk::FileReadError readError;
    const auto text = cjk::readWholeFile(directory / "ja_words.txt", readError);
    if (!text) return std::unexpected(JapaneseLoadError(readError));
    if (!cjk::isValidUtf8(*text)) return std::unexpected(JapaneseLoadError(cjk::FileReadError{directory / "ja_words.txt", EILSEQ}));
    return std::make_unique<JapaneseG2P>(JapaneseTokenizer(std::move(*dictionary)), parseWordList(*text));
}

std::expected<std::string, DozuraZedError> JapaneseG2P::phonemize(std::string_view text) const
{
    const std::scoped_lock lock(m_mutex);
    const std::string trimmedText = cjk::trimmed(text, &isWhiteSpaceOrNewline);
    if (trimmedText.empty()) return std::unexpected(DozuraZedError::inputProcessingFailed("Japanese G2P received empty text."));
    std::string phonemes = JapaneseCutlet::phonemize(trimmedText, m_tokenizer, m_dictionaryWords);
    if (phonemes.empty())
        return std::unexpected(DozuraZedError::inputProcessingFailed("Japanese G2P produced no phonemes for '" +
                                                                     std::string(text) + "'."));
    return phonemes;
}

}  // namespace vocalbrook
