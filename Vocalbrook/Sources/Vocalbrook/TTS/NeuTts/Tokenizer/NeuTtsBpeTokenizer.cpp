#include "NeuTtsBpeTokenizer.h"

#include <Vocalbrook/TTS/Shared/Gpt2ByteTable.h>

#include <nlohmann/json.hpp>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

namespace vocalbrook {

namespace {

using Json = nlohmann::json;
using TokenizerFailure = NeuTtsTokenizerError;

// Ids the model's int32 inputs can carry; other numbers count as no id.
std::optional<std::int64_t> idOf(const Json& value)
{
    if (!value.is_number_integer()) return std::nullopt;
    if (value.is_number_unsigned()) {
        const auto id = value.get<std::uint64_t>();
        if (id > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(id);
    }
    const auto id = value.get<std::int64_t>();
    if (id < 0 || id > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return id;
}

std::optional<std::string> patternOf(const Json& object)
{
    if (!object.is_object()) return std::nullopt;
    const auto type = object.find("type");
    if (type == object.end() || !type->is_string() || type->get<std::string>() != "Split") return std::nullopt;
    const auto pattern = object.find("pattern");
    if (pattern == object.end() || !pattern->is_object()) return std::nullopt;
    const auto regex = pattern->find("Regex");
    if (regex == pattern->end() || !regex->is_string()) return std::nullopt;
    return regex->get<std::string>();
}

std::optional<std::string> extractSplitPattern(const Json& root)
{
    const auto pre = root.find("pre_tokenizer");
    if (pre == root.end() || !pre->is_object()) return std::nullopt;
    if (auto own = patternOf(*pre)) return own;
    const auto sequence = pre->find("pretokenizers");
    if (sequence == pre->end() || !sequence->is_array()) return std::nullopt;
    for (const Json& element : *sequence) {
        if (auto found = patternOf(element)) return found;
    }
    return std::nullopt;
}

}  // namespace

struct NeuTtsBpeTokenizer::Pattern {
    std::unique_ptr<icu::RegexPattern> compiled;
};

NeuTtsBpeTokenizer::~NeuTtsBpeTokenizer() = default;

std::expected<std::shared_ptr<const NeuTtsBpeTokenizer>, NeuTtsTokenizerError>
NeuTtsBpeTokenizer::load(const std::filesystem::path& tokenizerJson)
{
    std::ifstream stream(tokenizerJson, std::ios::binary);
    if (!stream) return std::unexpected(TokenizerFailure{TokenizerFailure::Kind::unreadable, std::strerror(errno)});
    std::ostringstream text;
    text << stream.rdbuf();
    if (stream.bad()) return std::unexpected(TokenizerFailure{TokenizerFailure::Kind::unreadable, std::strerror(errno)});
    return fromJson(text.str());
}

std::expected<std::shared_ptr<const NeuTtsBpeTokenizer>, NeuTtsTokenizerError> NeuTtsBpeTokenizer::fromJson(std::string_view json)
{
    Json root;
    try {
        root = Json::parse(json);
    } catch (const Json::exception& failure) {
        return std::unexpected(TokenizerFailure{TokenizerFailure::Kind::notJson, failure.what()});
    }
    if (!root.is_object()) return std::unexpected(TokenizerFailure{TokenizerFailure::Kind::malformedTokenizerJson, "root is not an object"});
    const auto model = root.find("model");
    if (model == root.end() || !model->is_object() || !model->contains("vocab") || !(*model)["vocab"].is_object())
        return std::unexpected(TokenizerFailure{TokenizerFailure::Kind::malformedTokenizerJson, "missing model.vocab"});

    auto tokenizer = std::shared_ptr<NeuTtsBpeTokenizer>(new NeuTtsBpeTokenizer());
    for (const auto& [token, value] : (*model)["vocab"].items()) {
        if (const auto id = idOf(value)) tokenizer->m_vocab[token] = *id;
    }

    const auto merges = model->find("merges");
    if (merges == model->end() || !merges->is_array())
        return std::unexpected(TokenizerFailure{TokenizerFailure::Kind::malformedTokenizerJson, "missing model.merges"});
    // Skipped elements still use up their index, so ranks are positions in the list.
    std::int64_t rank = 0;
    for (const Json& merge : *merges) {
        if (merge.is_string()) {
            tokenizer->m_mergeRank[merge.get<std::string>()] = rank;
        } else if (merge.is_array() && merge.size() == 2 && merge[0].is_string() && merge[1].is_string()) {
            tokenizer->m_mergeRank[merge[0].get<std::string>() + " " + merge[1].get<std::string>()] = rank;
        }
        ++rank;
    }

    const auto added = root.find("added_tokens");
    if (added != root.end() && added->is_array()) {
        for (const Json& entry : *added) {
            if (!entry.is_object()) continue;
            const auto content = entry.find("content");
            const auto id = entry.find("id");
            if (content == entry.end() || !content->is_string() || id == entry.end()) continue;
            if (const auto value = idOf(*id)) tokenizer->m_addedTokens[content->get<std::string>()] = *value;
        }
    }

    tokenizer->m_splitPattern = extractSplitPattern(root).value_or(std::string(defaultSplitPattern));
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(tokenizer->m_splitPattern), 0, where, status));
    if (U_FAILURE(status) || !compiled) {
        return std::unexpected(TokenizerFailure{TokenizerFailure::Kind::invalidSplitPattern,
                                     std::string(u_errorName(status)) + " at offset " + std::to_string(where.offset)});
    }
    tokenizer->m_pattern = std::make_unique<Pattern>(Pattern{std::move(compiled)});
    return std::shared_ptr<const NeuTtsBpeTokenizer>(std::move(tokenizer));
}

std::optional<std::int64_t> NeuTtsBpeTokenizer::specialTokenId(std::string_view token) const
{
    const std::string key(token);
    if (const auto found = m_addedTokens.find(key); found != m_addedTokens.end()) return found->second;
    if (const auto found = m_vocab.find(key); found != m_vocab.end()) return found->second;
    return std::nullopt;
}

std::vector<std::string> NeuTtsBpeTokenizer::bpe(std::vector<std::string> symbols) const
{
    std::string key;
    while (symbols.size() >= 2) {
        std::optional<std::size_t> best;
        std::int64_t bestRank = 0;
        for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
            key.assign(symbols[i]).append(" ").append(symbols[i + 1]);
            const auto found = m_mergeRank.find(key);
            if (found == m_mergeRank.end()) continue;
            if (!best || found->second < bestRank) {
                best = i;
                bestRank = found->second;
            }
        }
        if (!best) break;
        symbols[*best] += symbols[*best + 1];
        symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(*best) + 1);
    }
    return symbols;
}

std::vector<std::int64_t> NeuTtsBpeTokenizer::encode(std::string_view text) const
{
    std::vector<std::int64_t> ids;
    const icu::UnicodeString input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    // A matcher keeps match state, so each call has its own; the compiled pattern is shared.
    std::unique_ptr<icu::RegexMatcher> matcher(m_pattern->compiled->matcher(input, status));
    if (U_FAILURE(status) || !matcher) return ids;
    const auto& byteChars = Gpt2ByteTable::byteChars();
    while (matcher->find(status) && U_SUCCESS(status)) {
        const std::int32_t start = matcher->start(status);
        const std::int32_t end = matcher->end(status);
        if (U_FAILURE(status)) break;
        std::string piece;
        input.tempSubStringBetween(start, end).toUTF8String(piece);
        std::vector<std::string> symbols;
        symbols.reserve(piece.size());
        for (const char byte : piece) symbols.push_back(byteChars[static_cast<std::uint8_t>(byte)]);
        for (const std::string& symbol : bpe(std::move(symbols))) {
            if (const auto found = m_vocab.find(symbol); found != m_vocab.end()) ids.push_back(found->second);
        }
    }
    return ids;
}

}  // namespace vocalbrook
