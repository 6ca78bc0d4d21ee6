#pragma once

#include "Vocalbrook/TTS/DozuraZed/DozuraZedError.h"
#include "Vocalbrook/TTS/DozuraZed/DozuraZedLexicon.h"

#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vocalbrook {

// French text to the phoneme string of the Kokoro French voice. Words no table or lexicon knows
// go to a neural fallback once each for the object's life; its answers, also "none", are kept.
// Calls run one at a time and block the calling (worker) thread while the fallback runs.
class FrenchG2P {
public:
    // One word in, its phonemes in general IPA (or none) out; its errors end the call unchanged.
    using Fallback = std::function<std::expected<std::optional<std::string>, DozuraZedError>(const std::string& word)>;

    FrenchG2P(DozuraZedLexicon lexicon, Fallback fallback);

    std::expected<std::string, DozuraZedError> phonemize(std::string_view text);

private:
    const DozuraZedLexicon m_lexicon;
    const Fallback m_fallback;
    std::mutex m_mutex;
    std::map<std::string, std::string, std::less<>> m_fallbackCache;  // "" records that the fallback had nothing
};

}  // namespace vocalbrook
