#pragma once

#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/TTS/Shared/TTSError.h"

#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vocalbrook {

// The English pronunciation lexicon the synthesis engines look words up in before their neural
// fallback: "us_lexicon_cache.json" in the Kokoro model folder, read once, every entry keeping
// only the phoneme tokens the calling engine's model takes. Calls run one at a time.
class LexiconAssetCache {
public:
    using Table = std::unordered_map<std::string, std::vector<std::string>>;

    struct Tables {
        Table word;  // lower-case words
        Table caseSensitive;  // exact spelling
    };

    static constexpr const char* fileName = "us_lexicon_cache.json";

    // Loads and filters the tables unless a load has already filled them; an error means the
    // engine has no lexicon.
    std::expected<void, TTSError> ensureLoaded(const std::filesystem::path& kokoroDirectory,
                                               const std::unordered_set<std::string>& allowedTokens);

    // Copies of the current tables; empty before a successful load.
    Tables lexicons() const;

private:
    mutable std::mutex m_mutex;
    Table m_wordToPhonemes;
    Table m_caseSensitiveWordToPhonemes;
    bool m_isLoaded = false;
    const AppLogger m_logger{"LexiconAssetCache"};
};

}  // namespace vocalbrook
