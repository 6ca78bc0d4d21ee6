#include "MandarinBertTokenizer.h"

#include <cerrno>

namespace vocalbrook {

std::string MandarinBertTokenizer::LoadError::userMessage() const
{
    if (kind == Kind::missingSpecialToken) return "BERT vocab is missing required special token '" + token + "'";
    return "BERT vocab at " + path.string() + " is empty";
}

std::expected<MandarinBertTokenizer, MandarinBertTokenizer::LoadError>
MandarinBertTokenizer::make(std::unordered_map<std::string, std::int32_t> vocab)
{
    MandarinBertTokenizer tokenizer;
    for (auto& [token, id] : vocab) tokenizer.vocab.insert_or_assign(cjk::nfc(token), id);
    for (auto [name, slot] : {std::pair{"[CLS]", &tokenizer.clsId}, std::pair{"[SEP]", &tokenizer.sepId},
                              std::pair{"[PAD]", &tokenizer.padId}, std::pair{"[UNK]", &tokenizer.unkId}}) {
        const auto it = tokenizer.vocab.find(name);
        if (it == tokenizer.vocab.end()) return std::unexpected(LoadError{LoadError::Kind::missingSpecialToken, name, {}});
        *slot = it->second;
    }
    return tokenizer;
}

std::expected<MandarinBertTokenizer, std::variant<MandarinBertTokenizer::LoadError, cjk::FileReadError>>
MandarinBertTokenizer::load(const std::filesystem::path& vocabURL)
{
    using Error = std::variant<LoadError, cjk::FileReadError>;
    cjk::FileReadError readError;
    const auto text = cjk::readWholeFile(vocabURL, readError);
    if (!text) return std::unexpected(Error(readError));
    if (!cjk::isValidUtf8(*text)) return std::unexpected(Error(cjk::FileReadError{vocabURL, EILSEQ}));
    if (text->empty()) return std::unexpected(Error(LoadError{LoadError::Kind::emptyVocab, {}, vocabURL}));
    std::unordered_map<std::string, std::int32_t> vocab;
    std::size_t start = 0;
    std::int64_t number = 0;
    while (true) {
        const auto end = text->find('\n', start);
        const bool last = end == std::string::npos;
        std::string line = text->substr(start, last ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!(last && line.empty())) vocab.insert_or_assign(std::move(line), static_cast<std::int32_t>(number));
        if (last) break;
        start = end + 1;
        ++number;
    }
    auto tokenizer = make(std::move(vocab));
    if (!tokenizer) return std::unexpected(Error(tokenizer.error()));
    return std::move(*tokenizer);
}

MandarinBertTokenizer::Encoded MandarinBertTokenizer::encode(const std::vector<std::string>& chars, std::int64_t maxLength) const
{
    const auto length = static_cast<std::size_t>(std::max<std::int64_t>(maxLength, 2));
    const std::size_t kept = std::min(chars.size(), length - 2);
    Encoded encoded;
    encoded.inputIds.reserve(length);
    encoded.attentionMask.reserve(length);
    encoded.tokenPositionForChar.reserve(kept);
    encoded.inputIds.push_back(clsId);
    for (std::size_t i = 0; i < kept; ++i) {
        encoded.tokenPositionForChar.push_back(static_cast<std::int64_t>(encoded.inputIds.size()));
        const auto it = vocab.find(cjk::nfc(chars[i]));
        encoded.inputIds.push_back(it == vocab.end() ? unkId : it->second);
    }
    encoded.inputIds.push_back(sepId);
    encoded.attentionMask.assign(encoded.inputIds.size(), 1);
    while (encoded.inputIds.size() < length) {
        encoded.inputIds.push_back(padId);
        encoded.attentionMask.push_back(0);
    }
    encoded.tokenTypeIds.assign(length, 0);
    return encoded;
}

}  // namespace vocalbrook
