#include "Vocalbrook/TTS/Shared/LexiconAssetCache.h"

#include "Vocalbrook/Shared/BoundedJson.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace vocalbrook {

namespace {

struct DecodeError {
    std::string description;
};

LexiconAssetCache::Table filtered(const nlohmann::json& object, const std::unordered_set<std::string>& allowed)
{
    if (!object.is_object()) throw DecodeError{"expected an object of words"};
    LexiconAssetCache::Table table;
    table.reserve(object.size());
    for (const auto& [word, tokens] : object.items()) {
        if (!tokens.is_array()) throw DecodeError{"the entry for a word is not a list of phonemes"};
        std::vector<std::string> kept;
        kept.reserve(tokens.size());
        for (const auto& token : tokens) {
            if (!token.is_string()) throw DecodeError{"a phoneme is not text"};
            const auto& text = token.get_ref<const std::string&>();
            if (allowed.contains(text)) kept.push_back(text);
        }
        table.emplace(word, std::move(kept));
    }
    return table;
}

}  // namespace

std::expected<void, TTSError> LexiconAssetCache::ensureLoaded(const std::filesystem::path& kokoroDirectory,
                                                               const std::unordered_set<std::string>& allowedTokens)
{
    const std::scoped_lock lock(m_mutex);
    if (m_isLoaded && !m_caseSensitiveWordToPhonemes.empty()) return {};

    const auto path = kokoroDirectory / fileName;
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        return std::unexpected(TTSError::processingFailed("Missing lexicon cache (expected us_lexicon_cache.json)"));
    }

    const auto failed = [this](std::string description) {
        m_wordToPhonemes.clear();
        m_caseSensitiveWordToPhonemes.clear();
        m_isLoaded = false;
        return std::unexpected(TTSError::processingFailed("Failed to load lexicon cache: " + description));
    };

    Table lower;
    Table caseSensitive;
    try {
        std::ifstream file(path, std::ios::binary);
        if (!file) return failed("the file could not be read");
        const auto payload = vocalbrook::parseJsonOrThrow(file);
        if (!payload.is_object()) return failed("the file does not hold an object");
        if (!payload.contains("lower")) return failed("the member \"lower\" is missing");
        if (!payload.contains("caseSensitive")) return failed("the member \"caseSensitive\" is missing");
        lower = filtered(payload.at("lower"), allowedTokens);
        caseSensitive = filtered(payload.at("caseSensitive"), allowedTokens);
    } catch (const DecodeError& decode) {
        return failed(decode.description);
    } catch (const nlohmann::json::exception& json) {
        return failed(json.what());
    } catch (const std::ios_base::failure& io) {
        return failed(io.what());
    }

    if (lower.empty()) {
        return std::unexpected(TTSError::processingFailed("us_lexicon_cache.json had no entries within the allowed token set"));
    }
    m_wordToPhonemes = std::move(lower);
    m_caseSensitiveWordToPhonemes = std::move(caseSensitive);
    m_isLoaded = true;
    m_logger.info("Loaded lexicon cache: " + std::to_string(m_wordToPhonemes.size()) + " entries");
    return {};
}

LexiconAssetCache::Tables LexiconAssetCache::lexicons() const
{
    const std::scoped_lock lock(m_mutex);
    return {m_wordToPhonemes, m_caseSensitiveWordToPhonemes};
}

}  // namespace vocalbrook
