#include "BpeTokenizer.h"

#include "Vocalbrook/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyText.h"
#include "Vocalbrook/Shared/ASRConstants.h"
#include "Vocalbrook/Shared/BoundedJson.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>

namespace vocalbrook {

namespace {

std::string bpeRankKey(std::string_view left, std::string_view right)
{
    std::string key;
    key.reserve(left.size() + right.size() + 1);
    key.append(left);
    key.push_back('\0');
    key.append(right);
    return key;
}

// "a b" → (a, b): leading spaces skipped, the right piece is everything after the first space.
std::optional<std::pair<std::string, std::string>> splitBpeMerge(std::string_view merge)
{
    std::size_t start = 0;
    while (start < merge.size() && merge[start] == ' ') ++start;
    const std::size_t space = merge.find(' ', start);
    if (space == std::string_view::npos) return std::nullopt;
    std::string left(merge.substr(start, space - start));
    std::string right(merge.substr(space + 1));
    if (left.empty() || right.empty()) return std::nullopt;
    return std::pair{std::move(left), std::move(right)};
}

}  // namespace

std::string BpeTokenizer::Error::userMessage() const
{
    switch (kind) {
    case Kind::fileNotFound: return "tokenizer.json not found at " + path.string();
    case Kind::invalidJSON: return "Invalid JSON: " + detail;
    case Kind::missingField: return "Missing required field: " + detail;
    case Kind::unsupportedTokenizerType: return "Unsupported tokenizer type: " + detail + ". Only 'BPE' is supported.";
    case Kind::readFailed: return "Couldn't read " + path.string() + ": " + detail;
    case Kind::parseFailed: return "tokenizer.json is not valid JSON: " + detail;
    }
    return detail;
}

std::ostream& operator<<(std::ostream& os, const BpeTokenizer::Error& error)
{
    return os << error.userMessage();
}

BpeTokenizer::BpeTokenizer(std::unordered_map<std::string, int> vocab,
                           std::vector<std::pair<std::string, std::string>> merges,
                           std::unordered_map<std::string, int> addedTokens)
    : m_vocab(std::move(vocab)), m_merges(std::move(merges)), m_addedTokens(std::move(addedTokens))
{
    for (std::size_t rank = 0; rank < m_merges.size(); ++rank) {
        // The first entry of a pair listed twice keeps its rank.
        m_mergeRanks.try_emplace(bpeRankKey(m_merges[rank].first, m_merges[rank].second), rank);
    }
}

std::expected<std::shared_ptr<const BpeTokenizer>, BpeTokenizer::Error>
BpeTokenizer::load(const std::filesystem::path& folder)
{
    const std::filesystem::path file = folder / "tokenizer.json";
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return std::unexpected(Error{Error::Kind::fileNotFound, {}, file});
    std::ifstream stream(file, std::ios::binary);
    std::ostringstream contents;
    contents << stream.rdbuf();
    if (!stream && !stream.eof()) {
        return std::unexpected(Error{Error::Kind::readFailed, "the file could not be read", file});
    }
    auto parsed = parse(contents.str());
    if (!parsed && parsed.error().kind == Error::Kind::readFailed) parsed.error().path = file;
    return parsed;
}

std::expected<std::shared_ptr<const BpeTokenizer>, BpeTokenizer::Error> BpeTokenizer::parse(std::string_view text)
{
    nlohmann::json json;
    try {
        json = vocalbrook::parseJsonOrThrow(text);
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(Error{Error::Kind::parseFailed, error.what(), {}});
    }
    if (!json.is_object()) return std::unexpected(Error{Error::Kind::invalidJSON, "Root is not a dictionary", {}});
    const auto model = json.find("model");
    if (model == json.end() || !model->is_object()) return std::unexpected(Error{Error::Kind::missingField, "model", {}});
    const auto type = model->find("type");
    if (type == model->end() || !type->is_string()) {
        return std::unexpected(Error{Error::Kind::missingField, "model.type", {}});
    }
    if (type->get<std::string>() != "BPE") {
        return std::unexpected(Error{Error::Kind::unsupportedTokenizerType, type->get<std::string>(), {}});
    }

    const auto vocabJson = model->find("vocab");
    if (vocabJson == model->end() || !vocabJson->is_object()) {
        return std::unexpected(Error{Error::Kind::missingField, "model.vocab", {}});
    }
    std::unordered_map<std::string, int> vocab;
    for (const auto& [piece, id] : vocabJson->items()) {
        if (!id.is_number_integer()) return std::unexpected(Error{Error::Kind::missingField, "model.vocab", {}});
        vocab[piece] = id.get<int>();
    }

    const auto mergesJson = model->find("merges");
    if (mergesJson == model->end() || !mergesJson->is_array()) {
        return std::unexpected(Error{Error::Kind::missingField, "model.merges", {}});
    }
    std::vector<std::pair<std::string, std::string>> merges;
    for (const auto& merge : *mergesJson) {
        if (!merge.is_string()) return std::unexpected(Error{Error::Kind::missingField, "model.merges", {}});
        if (auto pair = splitBpeMerge(merge.get_ref<const std::string&>())) merges.push_back(std::move(*pair));
    }

    std::unordered_map<std::string, int> addedTokens;
    const auto added = json.find("added_tokens");
    if (added != json.end() && added->is_array()) {
        for (const auto& entry : *added) {
            if (!entry.is_object()) continue;
            const auto content = entry.find("content");
            const auto id = entry.find("id");
            if (content == entry.end() || !content->is_string() || id == entry.end() || !id->is_number_integer()) continue;
            addedTokens[content->get<std::string>()] = id->get<int>();
        }
    }
    return std::make_shared<const BpeTokenizer>(std::move(vocab), std::move(merges), std::move(addedTokens));
}

std::vector<int> BpeTokenizer::encode(std::string_view text, bool /*addSpecialTokens*/, bool prependWordBoundary) const
{
    std::string normalized = VocabularyText::nfkc(VocabularyText::lowercased(text));
    std::string marked;
    if (prependWordBoundary) marked.append(ASRConstants::sentencePieceWordBoundary);
    for (char c : normalized) {
        if (c == ' ') marked.append(ASRConstants::sentencePieceWordBoundary);
        else marked.push_back(c);
    }

    std::vector<std::string> symbols = VocabularyText::characters(marked);
    while (symbols.size() >= 2) {
        std::optional<std::size_t> bestRank;
        std::size_t bestIndex = 0;
        for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
            const auto found = m_mergeRanks.find(bpeRankKey(symbols[i], symbols[i + 1]));
            if (found == m_mergeRanks.end()) continue;
            if (!bestRank || found->second < *bestRank) {
                bestRank = found->second;
                bestIndex = i;
            }
        }
        if (!bestRank) break;
        const std::string left = symbols[bestIndex];
        const std::string right = symbols[bestIndex + 1];
        std::vector<std::string> next;
        next.reserve(symbols.size());
        for (std::size_t i = 0; i < symbols.size();) {
            if (i + 1 < symbols.size() && symbols[i] == left && symbols[i + 1] == right) {
                next.push_back(left + right);
                i += 2;
            } else {
                next.push_back(std::move(symbols[i]));
                ++i;
            }
        }
        symbols = std::move(next);
    }

    const auto lookup = [](const std::unordered_map<std::string, int>& map, const std::string& key) -> std::optional<int> {
        const auto found = map.find(key);
        return found == map.end() ? std::nullopt : std::optional<int>(found->second);
    };
    std::vector<int> ids;
    ids.reserve(symbols.size());
    for (const std::string& symbol : symbols) {
        if (auto id = lookup(m_addedTokens, symbol)) ids.push_back(*id);
        else if (auto vocabId = lookup(m_vocab, symbol)) ids.push_back(*vocabId);
        else if (auto unkAdded = lookup(m_addedTokens, "<unk>")) ids.push_back(*unkAdded);
        else if (auto unk = lookup(m_vocab, "<unk>")) ids.push_back(*unk);
        else ids.push_back(0);
    }
    return ids;
}

}  // namespace vocalbrook
