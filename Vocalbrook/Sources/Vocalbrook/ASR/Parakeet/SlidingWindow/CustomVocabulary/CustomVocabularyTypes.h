#pragma once

#include "ContextBiasingConstants.h"
#include "Vocalbrook/ASR/Parakeet/SlidingWindow/CTC/CtcModels.h"

#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vocalbrook {

// One user term. Build it through the constructor, which clamps `minSimilarity` into 0…1 and
// derives `textLowercased`.
struct CustomVocabularyTerm {
    std::string text;
    std::optional<float> weight;
    std::optional<std::vector<std::string>> aliases;
    std::optional<std::vector<int>> tokenIds;  // some recogniser's ids, carried unchanged
    std::optional<std::vector<int>> ctcTokenIds;  // ids in the CTC model's vocabulary
    std::optional<float> minSimilarity;
    std::string textLowercased;

    CustomVocabularyTerm() : CustomVocabularyTerm(std::string{}) {}
    CustomVocabularyTerm(std::string text, std::optional<float> weight = std::nullopt,
                         std::optional<std::vector<std::string>> aliases = std::nullopt,
                         std::optional<std::vector<int>> tokenIds = std::nullopt,
                         std::optional<std::vector<int>> ctcTokenIds = std::nullopt,
                         std::optional<float> minSimilarity = std::nullopt);
    CustomVocabularyTerm(const char* text) : CustomVocabularyTerm(std::string(text)) {}

    friend bool operator==(const CustomVocabularyTerm&, const CustomVocabularyTerm&) = default;
};

// The vocabulary in use with its thresholds. The member defaults are the loaders' defaults.
struct CustomVocabularyContext {
    std::vector<CustomVocabularyTerm> terms;
    float alpha = ContextBiasingConstants::defaultAlpha;
    float minCtcScore = ContextBiasingConstants::defaultMinVocabCtcScore;
    float minSimilarity = ContextBiasingConstants::defaultMinSimilarity;
    float minCombinedConfidence = ContextBiasingConstants::defaultMinCombinedConfidence;
    int minTermLength = 3;

    friend bool operator==(const CustomVocabularyContext&, const CustomVocabularyContext&) = default;
};

// The JSON vocabulary document as decoded.
struct CustomVocabularyConfig {
    std::optional<float> alpha;
    std::vector<CustomVocabularyTerm> terms;
    std::optional<float> minCtcScore;
    std::optional<float> minSimilarity;
    std::optional<float> minCombinedConfidence;
    std::optional<int> minTermLength;
    friend bool operator==(const CustomVocabularyConfig&, const CustomVocabularyConfig&) = default;
};

struct CustomVocabularyError {
    enum class Kind {
        readFailed,  // the file could not be read
        decodingFailed,  // not valid JSON, invalid UTF-8, a missing key or a value of the wrong type
        modelsFailed,  // the CTC models could not be fetched or loaded
        tokenizerFailed,  // the CTC tokenizer could not be loaded
    };
    Kind kind = Kind::readFailed;
    std::string message;  // the underlying description

    std::string userMessage() const;
    friend bool operator==(const CustomVocabularyError&, const CustomVocabularyError&) = default;
};

std::ostream& operator<<(std::ostream& os, const CustomVocabularyError& error);

// JSON coding; decoding fails with a description for a missing key or a value of the wrong type.
std::expected<CustomVocabularyTerm, std::string> decodeCustomVocabularyTerm(const nlohmann::json& json);
nlohmann::json encodeCustomVocabularyTerm(const CustomVocabularyTerm& term);
std::expected<CustomVocabularyConfig, std::string> decodeCustomVocabularyConfig(const nlohmann::json& json);
nlohmann::json encodeCustomVocabularyConfig(const CustomVocabularyConfig& config);

struct SanitizedVocabularyTerm {
    std::string sanitized;
    std::vector<std::string> warnings;
};

// The checks every loaded written form goes through; only an empty result drops a term.
SanitizedVocabularyTerm sanitizeVocabularyTerm(std::string_view text);

namespace CustomVocabulary {

std::expected<CustomVocabularyContext, CustomVocabularyError> load(const std::filesystem::path& file);
std::expected<CustomVocabularyContext, CustomVocabularyError> loadFromSimpleFormat(const std::filesystem::path& file);
// JSON when the first byte other than space, tab, LF and CR is "{", else the plain-text list.
std::expected<CustomVocabularyContext, CustomVocabularyError> loadVocabularyFile(const std::filesystem::path& file);

struct LoadedVocabulary {
    CustomVocabularyContext vocab;
    CtcModels models;
};

// Downloads and loads the variant's CTC models, loads the vocabulary and fills every term's
// `ctcTokenIds`. Blocking.
std::expected<LoadedVocabulary, CustomVocabularyError> loadWithCtcTokens(const std::string& path,
                                                                         CtcModelVariant variant);

}  // namespace CustomVocabulary

}  // namespace vocalbrook
