#include "Vocalbrook/TTS/Chatterbox/Tokenizer/ChatterboxNanoTokenizer.h"

#include "Vocalbrook/TTS/DozuraZed/G2P/G2PUnicode.h"
#include "Vocalbrook/TTS/Shared/Gpt2ByteTable.h"

namespace vocalbrook {

namespace Text = ChatterboxTextSupport;

namespace {

// A JSON object of text → integer, in the order the file gives it.
std::expected<std::vector<std::pair<std::string, std::int64_t>>, ChatterboxError> readIdObject(
    const std::filesystem::path& file)
{
    auto json = Text::readJson(file);
    if (!json) {
        return std::unexpected(json.error());
    }
    const auto name = file.filename().string();
    if (!json->is_object()) {
        return std::unexpected(ChatterboxError::malformedAsset(name + ": not an object"));
    }
    std::vector<std::pair<std::string, std::int64_t>> members;
    for (const auto& [key, value] : json->items()) {
        if (!value.is_number_integer()) {
            return std::unexpected(ChatterboxError::malformedAsset(name + ": non-integer id for '" + key + "'"));
        }
        members.emplace_back(key, value.get<std::int64_t>());
    }
    return members;
}

std::vector<std::string> nfcGraphemes(std::string_view text)
{
    auto characters = G2PUnicode::graphemes(text);
    for (auto& character : characters) {
        character = G2PUnicode::nfc(character);
    }
    return characters;
}

}  // namespace

std::expected<std::shared_ptr<const ChatterboxNanoTokenizer>, ChatterboxError> ChatterboxNanoTokenizer::load(
    const std::filesystem::path& vocabFile, const std::filesystem::path& mergesFile,
    const std::filesystem::path& addedTokensFile)
{
    auto tokenizer = std::make_shared<ChatterboxNanoTokenizer>(Key{});
    auto vocab = readIdObject(vocabFile);
    if (!vocab) {
        return std::unexpected(vocab.error());
    }
    for (auto& [token, id] : *vocab) {
        tokenizer->m_vocab[std::move(token)] = id;
    }

    auto merges = Text::readText(mergesFile);
    if (!merges) {
        return std::unexpected(merges.error());
    }
    if (!G2PUnicode::scalarsStrict(*merges)) {
        return std::unexpected(ChatterboxError::underlying(mergesFile.filename().string() + ": not valid UTF-8"));
    }
    // Lines end at a line feed; a file saved with CRLF line ends reads the same as with LF (the
    // carriage return is no part of the right symbol), where keeping it would merge nothing.
    std::int64_t rank = 0;
    std::size_t start = 0;
    const auto take = [&](std::size_t end) {
        std::string_view line = std::string_view(*merges).substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (!line.empty() && line.front() != '#') {
            tokenizer->m_mergeRank[std::string(line)] = rank++;
        }
    };
    for (std::size_t i = 0; i < merges->size(); ++i) {
        if ((*merges)[i] == '\n') {
            take(i);
            start = i + 1;
        }
    }
    take(merges->size());

    auto added = readIdObject(addedTokensFile);
    if (!added) {
        return std::unexpected(added.error());
    }
    for (auto& [content, id] : *added) {
        tokenizer->m_addedTokens.push_back({std::move(content), id});
    }
    Text::sortLongestFirst(tokenizer->m_addedTokens);
    for (const auto& token : tokenizer->m_addedTokens) {
        tokenizer->m_addedCharacters.push_back(nfcGraphemes(token.content));
    }

    auto pattern = Text::Pattern::compile(R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)");
    if (!pattern) {
        return std::unexpected(pattern.error());
    }
    tokenizer->m_splitRegex = std::move(*pattern);
    return std::shared_ptr<const ChatterboxNanoTokenizer>(std::move(tokenizer));
}

std::expected<void, ChatterboxError> ChatterboxNanoTokenizer::validate(std::int64_t embeddingRows) const
{
    const auto outside = [&](std::int64_t id) { return id < 0 || id >= embeddingRows; };
    const auto bound = std::to_string(embeddingRows);
    for (const auto& [token, id] : m_vocab) {
        if (outside(id)) {
            return std::unexpected(ChatterboxError::malformedAsset(
                "vocab id " + std::to_string(id) + " for '" + token + "' outside 0..<" + bound));
        }
    }
    for (const auto& token : m_addedTokens) {
        if (outside(token.id)) {
            return std::unexpected(ChatterboxError::malformedAsset(
                "added-token id " + std::to_string(token.id) + " for '" + token.content + "' outside 0..<" + bound));
        }
    }
    return {};
}

std::string ChatterboxNanoTokenizer::puncNorm(std::string_view text)
{
    return Text::puncNorm(text,
        {{"\u2026", ", "}, {":", ","}, {"\u2014", "-"}, {"\u2013", "-"}, {" ,", ","}, {"\u201C", "\""}, {"\u201D", "\""},
            {"\u2018", "'"}, {"\u2019", "'"}},
        {".", "!", "?", "-", ","}, false);
}

std::vector<ChatterboxNanoTokenizer::Segment> ChatterboxNanoTokenizer::splitAddedTokens(std::string_view text) const
{
    std::vector<Segment> segments;
    if (text.empty()) {
        return segments;
    }
    const auto raw = G2PUnicode::graphemes(text);
    std::vector<std::string> normal;
    if (!m_addedTokens.empty()) {
        normal = nfcGraphemes(text);
    }
    std::string pending;
    std::size_t at = 0;
    while (at < raw.size()) {
        bool matched = false;
        for (std::size_t t = 0; t < m_addedTokens.size(); ++t) {
            const auto& characters = m_addedCharacters[t];
            if (characters.empty() || at + characters.size() > normal.size()
                || !std::equal(characters.begin(), characters.end(), normal.begin() + static_cast<std::ptrdiff_t>(at))) {
                continue;
            }
            if (!pending.empty()) {
                segments.emplace_back(std::move(pending));
                pending.clear();
            }
            segments.emplace_back(Added{m_addedTokens[t].id});
            at += characters.size();
            matched = true;
            break;
        }
        if (!matched) {
            pending += raw[at];
            ++at;
        }
    }
    if (!pending.empty()) {
        segments.emplace_back(std::move(pending));
    }
    return segments;
}

std::vector<std::string> ChatterboxNanoTokenizer::bpe(std::vector<std::string> symbols) const
{
    return Text::mergeByRank(std::move(symbols), m_mergeRank);
}

std::vector<std::int64_t> ChatterboxNanoTokenizer::encode(std::string_view text) const
{
    const auto& byteChars = Gpt2ByteTable::byteChars();
    std::vector<std::int64_t> ids;
    for (const auto& segment : splitAddedTokens(text)) {
        if (const auto* added = std::get_if<Added>(&segment)) {
            ids.push_back(added->id);
            continue;
        }
        for (const auto& piece : m_splitRegex.matches(std::get<std::string>(segment))) {
            std::vector<std::string> symbols;
            symbols.reserve(piece.size());
            for (const char byte : piece) {
                symbols.push_back(byteChars[static_cast<unsigned char>(byte)]);
            }
            for (const auto& symbol : bpe(std::move(symbols))) {
                if (const auto found = m_vocab.find(symbol); found != m_vocab.end()) {
                    ids.push_back(found->second);
                }
            }
        }
    }
    return ids;
}

}  // namespace vocalbrook
