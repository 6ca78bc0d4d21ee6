#pragma once

#include "Vocalbrook/ASR/Parakeet/ASRTypes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vocalbrook {

// The entry point for inverse text normalisation of recognised text. No normalisation engine is
// linked into the package: every text comes back unchanged and rule changes are refused with a
// warning. One process-wide instance.
class TextNormalizer {
public:
    static TextNormalizer& shared();

    TextNormalizer(const TextNormalizer&) = delete;
    TextNormalizer& operator=(const TextNormalizer&) = delete;

    bool isNativeAvailable() const noexcept { return false; }
    bool isTnAvailable() const noexcept { return false; }
    int ruleCount() const noexcept { return 0; }
    std::optional<std::string> version() const { return std::nullopt; }

    std::string normalize(std::string_view text) const { return std::string(text); }
    std::string normalizeSentence(std::string_view text) const { return std::string(text); }
    std::string normalizeSentence(std::string_view text, std::uint32_t /*maxSpanTokens*/) const
    {
        return std::string(text);
    }
    std::string tnNormalize(std::string_view text) const { return std::string(text); }
    std::string tnNormalizeSentence(std::string_view text) const { return std::string(text); }

    // A recognition result, returned as it is: every field copied, none touched.
    ASRResult normalize(const ASRResult& result) const { return result; }

    void addRule(std::string_view spoken, std::string_view written) const;  // logs a warning, stores nothing
    bool removeRule(std::string_view spoken) const;  // false
    void clearRules() const { }

private:
    TextNormalizer() = default;
};

}  // namespace vocalbrook
