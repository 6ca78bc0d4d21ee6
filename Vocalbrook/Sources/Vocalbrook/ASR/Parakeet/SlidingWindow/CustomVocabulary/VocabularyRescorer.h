#pragma once

#include "ContextBiasingConstants.h"
#include "CustomVocabularyTypes.h"
#include "Vocalbrook/ASR/Parakeet/ASRTypes.h"

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vocalbrook {

// Whether a token text starts a word ("▁" or a space in front), and the text without that mark.
bool isWordBoundary(std::string_view token);
std::string stripWordBoundaryPrefix(std::string_view token);

// A half-open range of indices or byte offsets.
struct IndexRange {
    int lowerBound = 0;
    int upperBound = 0;
    int size() const noexcept { return upperBound - lowerBound; }
    friend bool operator==(const IndexRange&, const IndexRange&) = default;
};

// Decides which transcript words become vocabulary terms, by text similarity and CTC scoring.
struct VocabularyRescorer {
    struct Config {
        bool useAdaptiveThresholds = ContextBiasingConstants::defaultUseAdaptiveThresholds;
        int referenceTokenCount = ContextBiasingConstants::defaultReferenceTokenCount;
        int shortTermCbwTaperPivot = 1;
        float shortTermCbwTaperExponent = 2.0f;
        float spotterRescueMinSimilarity = 0.0f;
        float spotterRescueMultiWordMinSimilarity = 0.0f;
        bool spotterRescueEnabled = true;

        // Read from the environment once per process, at the first call.
        static const Config& defaultConfig();

        float adaptiveCbw(float baseCbw, int tokenCount) const;
        friend bool operator==(const Config&, const Config&) = default;
    };

    struct WordTiming {
        std::string word;
        double startTime = 0.0;
        double endTime = 0.0;
        std::optional<IndexRange> tokenRange;  // none when a skipped token lies inside the word
        friend bool operator==(const WordTiming&, const WordTiming&) = default;
    };

    struct RescoringResult {
        std::string originalWord;
        float originalScore = 0.0f;
        std::optional<std::string> replacementWord;
        std::optional<float> replacementScore;
        bool shouldReplace = false;
        std::string reason;
        friend bool operator==(const RescoringResult&, const RescoringResult&) = default;
    };

    struct RescoreOutput {
        std::string text;
        std::vector<RescoringResult> replacements;
        bool wasModified = false;
        std::vector<std::string> detectedTerms;
        friend bool operator==(const RescoreOutput&, const RescoreOutput&) = default;
    };

    // One searchable form of a term.
    struct NormalizedForm {
        std::string normalized;
        int wordCount = 0;
        std::optional<std::string> matchedAlias;
        friend bool operator==(const NormalizedForm&, const NormalizedForm&) = default;
        friend auto operator<=>(const NormalizedForm&, const NormalizedForm&) = default;
    };

    static std::string normalizeForSimilarity(std::string_view text);
    // 1 − edit distance / longer length, over lowercased user-perceived characters.
    static float stringSimilarity(std::string_view a, std::string_view b);
    static std::string preserveCapitalization(std::string_view original, std::string_view replacement);
    static std::vector<NormalizedForm> normalizedForms(std::string_view canonicalTerm,
                                                       const std::vector<std::string>& aliases);
    // One UTF-8 byte range per word, or none when the words cannot be placed in the text unambiguously.
    static std::vector<std::optional<IndexRange>> alignBaseWordsToUTF8Ranges(std::string_view baseText,
                                                                             const std::vector<std::string>& baseWords);
    static std::optional<std::string_view> substring(std::string_view text, IndexRange utf8Range);
    static std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokenTimings);

    // The character sets the output text and the alignment respect.
    static bool isLeadingQuotationWrapper(std::string_view character);
    static bool isTrailingQuotationWrapper(std::string_view character);
    static bool isTrailingSentencePunctuation(std::string_view character);
    static bool isTechnicalPunctuation(std::string_view character);
};

}  // namespace vocalbrook
