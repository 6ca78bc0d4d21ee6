#include "Vocalbrook/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.h"

#include "Vocalbrook/TTS/DozuraZed/G2P/G2PUnicode.h"

namespace vocalbrook {

namespace Text = ChatterboxTextSupport;

std::expected<std::shared_ptr<const ChatterboxTokenizer>, ChatterboxError> ChatterboxTokenizer::load(
    const std::filesystem::path& tokenizerJson)
{
    auto json = Text::readJson(tokenizerJson);
    if (!json) {
        return std::unexpected(json.error());
    }
    const auto model = json->is_object() ? json->find("model") : json->end();
    if (!json->is_object() || model == json->end() || !model->is_object() || !model->contains("vocab")
        || !(*model)["vocab"].is_object()) {
        return std::unexpected(ChatterboxError::malformedAsset("tokenizer json missing model.vocab"));
    }
    auto tokenizer = std::make_shared<ChatterboxTokenizer>(Key{});
    for (const auto& [token, id] : (*model)["vocab"].items()) {
        if (!id.is_number_integer()) {
            return std::unexpected(
                ChatterboxError::malformedAsset("tokenizer json: non-integer id for vocab entry '" + token + "'"));
        }
        tokenizer->m_vocab[token] = id.get<std::int64_t>();
    }

    const auto added = json->find("added_tokens");
    if (added != json->end() && added->is_array()
        && std::ranges::all_of(*added, [](const auto& entry) { return entry.is_object(); })) {
        for (const auto& entry : *added) {
            const auto content = entry.find("content");
            const auto id = entry.find("id");
            if (content == entry.end() || !content->is_string() || id == entry.end() || !id->is_number_integer()) {
                return std::unexpected(ChatterboxError::malformedAsset("tokenizer json: malformed added_tokens entry"));
            }
            tokenizer->m_addedTokens.push_back({content->get<std::string>(), id->get<std::int64_t>()});
        }
        Text::sortLongestFirst(tokenizer->m_addedTokens);
        for (const auto& token : tokenizer->m_addedTokens) {
            tokenizer->m_addedCharacters.push_back(G2PUnicode::graphemes(token.content));
        }
    }

    const auto merges = model->find("merges");
    if (merges != model->end() && merges->is_array()) {
        std::int64_t rank = 0;
        for (const auto& merge : *merges) {
            if (merge.is_string()) {
                tokenizer->m_mergeRank[merge.get<std::string>()] = rank;
            } else if (merge.is_array() && merge.size() == 2 && merge[0].is_string() && merge[1].is_string()) {
                tokenizer->m_mergeRank[merge[0].get<std::string>() + " " + merge[1].get<std::string>()] = rank;
            }
            ++rank;
        }
    }

    const auto unk = tokenizer->m_vocab.find("[UNK]");
    tokenizer->m_unkId = unk != tokenizer->m_vocab.end() ? unk->second : 1;

    auto pattern = Text::Pattern::compile(R"([\w]+|[^\w\s]+)");
    if (!pattern) {
        return std::unexpected(pattern.error());
    }
    tokenizer->m_splitRegex = std::move(*pattern);
    return std::shared_ptr<const ChatterboxTokenizer>(std::move(tokenizer));
}

std::expected<void, ChatterboxError> ChatterboxTokenizer::validate(std::int64_t embeddingRows) const
{
    const auto outside = [&](std::int64_t id) { return id < 0 || id >= embeddingRows; };
    const auto bound = std::to_string(embeddingRows);
    for (const auto& [token, id] : m_vocab) {
        if (outside(id)) {
            return std::unexpected(ChatterboxError::malformedAsset(
                "tokenizer vocab id " + std::to_string(id) + " for '" + token + "' outside 0..<" + bound));
        }
    }
    for (const auto& token : m_addedTokens) {
        if (outside(token.id)) {
            return std::unexpected(ChatterboxError::malformedAsset("tokenizer added-token id " + std::to_string(token.id)
                + " for '" + token.content + "' outside 0..<" + bound));
        }
    }
    if (outside(m_unkId)) {
        return std::unexpected(
            ChatterboxError::malformedAsset("tokenizer [UNK] id " + std::to_string(m_unkId) + " out of range"));
    }
    return {};
}

std::string ChatterboxTokenizer::puncNorm(std::string_view text)
{
    return Text::puncNorm(text,
        {{"...", ", "}, {"\u2026", ", "}, {":", ","}, {" - ", ", "}, {";", ", "}, {"\u2014", "-"}, {"\u2013", "-"},
            {" ,", ","}, {"\u201C", "\""}, {"\u201D", "\""}, {"\u2018", "'"}, {"\u2019", "'"}},
        {".", "!", "?", "-", ",", "\u3001", "\uFF0C", "\u3002", "\uFF1F", "\uFF01"}, true);
}

std::vector<std::int64_t> ChatterboxTokenizer::encode(std::string_view text, std::string_view languageId) const
{
    std::string prepared = "[" + G2PUnicode::lowercased(languageId) + "]"
        + Text::nfkd(G2PUnicode::lowercased(text));
    prepared = G2PUnicode::replacingAll(std::move(prepared), " ", "[SPACE]");
    std::vector<std::int64_t> ids;
    for (const auto& segment : splitAddedTokens(prepared)) {
        if (const auto* added = std::get_if<Added>(&segment)) {
            ids.push_back(added->id);
            continue;
        }
        for (const auto& piece : m_splitRegex.matches(std::get<std::string>(segment))) {
            const auto pieceIds = bpe(piece);
            ids.insert(ids.end(), pieceIds.begin(), pieceIds.end());
        }
    }
    return ids;
}

std::vector<ChatterboxTokenizer::Segment> ChatterboxTokenizer::splitAddedTokens(std::string_view text) const
{
    const auto characters = G2PUnicode::graphemes(text);
    std::vector<Segment> segments;
    std::string pending;
    std::size_t at = 0;
    while (at < characters.size()) {
        if (characters[at] == "[") {
            bool matched = false;
            for (std::size_t t = 0; t < m_addedTokens.size(); ++t) {
                const auto& token = m_addedTokens[t];
                const auto& tokenCharacters = m_addedCharacters[t];
                if (tokenCharacters.empty() || at + tokenCharacters.size() > characters.size()
                    || !std::equal(tokenCharacters.begin(), tokenCharacters.end(),
                        characters.begin() + static_cast<std::ptrdiff_t>(at))) {
                    continue;
                }
                if (!pending.empty()) {
                    segments.emplace_back(std::move(pending));
                    pending.clear();
                }
                segments.emplace_back(Added{token.id});
                at += tokenCharacters.size();
                matched = true;
                break;
            }
            if (matched) {
                continue;
            }
        }
        pending += characters[at];
        ++at;
    }
    if (!pending.empty()) {
        segments.emplace_back(std::move(pending));
    }
    return segments;
}

std::vector<std::int64_t> ChatterboxTokenizer::bpe(std::string_view piece) const
{
    std::vector<std::string> symbols;
    for (const char32_t scalar : G2PUnicode::scalars(piece)) {
        symbols.push_back(G2PUnicode::utf8(scalar));
    }
    std::vector<std::int64_t> ids;
    for (const auto& symbol : Text::mergeByRank(std::move(symbols), m_mergeRank)) {
        const auto found = m_vocab.find(symbol);
        ids.push_back(found != m_vocab.end() ? found->second : m_unkId);
    }
    return ids;
}

}  // namespace vocalbrook
