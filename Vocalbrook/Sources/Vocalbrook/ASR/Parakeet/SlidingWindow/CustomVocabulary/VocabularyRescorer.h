#pragma once

#include "BKTree.h"
#include "ContextBiasingConstants.h"
#include "CustomVocabularyTypes.h"
#include "Vocalbrook/ASR/Parakeet/ASRTypes.h"
#include "Vocalbrook/ASR/Parakeet/SlidingWindow/CTC/CtcKeywordSpotter.h"
#include "Vocalbrook/ASR/Parakeet/SlidingWindow/CTC/CtcTokenizer.h"
#include "Vocalbrook/Shared/AppLogger.h"

#include <expected>
#include <filesystem>
#include <memory>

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

    enum class CandidateOrigin { wordCentric, termCentricSingleWord, termCentricMultiWord, spotterRescue };
    enum class LegacyApplicationOutcome { applied, rejectedByComparison, unavailableEvidence, supersededByOverlap };

    struct CandidateEvidence {
        int candidateID = 0;
        CandidateOrigin origin = CandidateOrigin::wordCentric;
        std::string basePhrase;
        std::string canonicalTerm;
        std::optional<std::string> matchedAlias;
        float similarity = 0.0f;
        std::optional<float> rawVocabularyCTCScore;
        std::optional<float> rawOriginalCTCScore;
        std::optional<float> effectiveBoost;
        IndexRange wordRange;
        std::optional<IndexRange> tokenRange;
        std::optional<IndexRange> baseTextUTF8Range;
        std::optional<double> startTime;
        std::optional<double> endTime;
        bool comparisonPassed = false;
        LegacyApplicationOutcome legacyOutcome = LegacyApplicationOutcome::unavailableEvidence;
        std::string reason;
        friend bool operator==(const CandidateEvidence&, const CandidateEvidence&) = default;
    };

    struct CandidateEvidenceOutput {
        std::string baseText;
        std::vector<std::string> baseWords;
        std::vector<CandidateEvidence> candidates;
        friend bool operator==(const CandidateEvidenceOutput&, const CandidateEvidenceOutput&) = default;
    };

    struct CandidateMatch {
        CustomVocabularyTerm term;
        float similarity = 0.0f;
        int spanLength = 1;
        friend bool operator==(const CandidateMatch&, const CandidateMatch&) = default;
    };

    struct CTCMatchCandidate {
        CandidateOrigin origin = CandidateOrigin::wordCentric;
        std::string originalPhrase;
        std::string vocabTerm;
        std::optional<std::string> matchedAlias;
        std::vector<int> vocabTokens;
        float similarity = 0.0f;
        int spanLength = 1;
        std::vector<int> spanIndices;
        std::optional<IndexRange> tokenRange;
        double spanStartTime = 0.0;
        double spanEndTime = 0.0;
    };

    struct CTCMatchResult {
        bool shouldReplace = false;
        bool comparisonWasPerformed = false;
        float originalScore = 0.0f;
        float boostedVocabScore = 0.0f;
        std::optional<float> rawVocabularyCTCScore;
        std::optional<float> rawOriginalCTCScore;
        std::optional<float> effectiveBoost;
        std::string replacement;
        std::string reason;
    };

    struct PendingReplacement {
        std::optional<int> candidateID;
        CTCMatchCandidate candidate;
        CTCMatchResult result;
        float similarity = 0.0f;
    };

    struct CandidateEvidenceCollector {
        std::string baseText;
        std::vector<std::string> baseWords;
        std::vector<std::optional<IndexRange>> baseWordUTF8Ranges;
        std::vector<CandidateEvidence> candidates;
    };

    struct PendingReplacementArbitration {
        std::vector<PendingReplacement> accepted;
    };

    struct StopwordDecision {
        bool shouldSkip = false;
        float adjustedMinSimilarity = 0.0f;
    };

    // The rescorer over a spotter and a vocabulary; `tokenizer` may be null (then nothing is compared).
    VocabularyRescorer(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary, Config config,
                       std::shared_ptr<const CtcTokenizer> tokenizer);

    // Loads the CTC tokenizer from `ctcModelDirectory`, else from the spotter's variant's cache folder.
    static std::expected<VocabularyRescorer, CtcTokenizer::Error>
    create(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary, Config config,
           const std::optional<std::filesystem::path>& ctcModelDirectory = std::nullopt);

    RescoreOutput ctcTokenRescore(const std::string& transcript, const std::vector<TokenTiming>& tokenTimings,
                                  const CtcLogProbs& logProbs, double frameDuration, float cbw, double marginSeconds,
                                  float minSimilarity) const;
    CandidateEvidenceOutput ctcTokenEvaluateCandidates(const std::string& transcript,
                                                       const std::vector<TokenTiming>& tokenTimings,
                                                       const CtcLogProbs& logProbs, double frameDuration, float cbw,
                                                       double marginSeconds, float minSimilarity) const;

    RescoreOutput rescoreWithConstrainedCTCWordCentric(const std::string& transcript,
                                                       const std::vector<WordTiming>& wordTimings,
                                                       const CtcLogProbs& logProbs, double frameDuration, float cbw,
                                                       double marginSeconds, float minSimilarity,
                                                       CandidateEvidenceCollector* candidateEvidence) const;
    RescoreOutput rescoreWithConstrainedCTCTermCentric(const std::string& transcript,
                                                       const std::vector<WordTiming>& wordTimings,
                                                       const CtcLogProbs& logProbs, double frameDuration, float cbw,
                                                       double marginSeconds, float minSimilarity,
                                                       CandidateEvidenceCollector* candidateEvidence) const;

    std::vector<CandidateMatch> findCandidateTermsForWord(std::string_view normalizedWord,
                                                          const std::vector<std::string>& adjacentNormalized,
                                                          float minSimilarity,
                                                          std::optional<float> searchFloor = std::nullopt) const;
    CTCMatchResult evaluateCTCMatch(const CTCMatchCandidate& candidate, const CtcLogProbs& logProbs,
                                    double frameDuration, float cbw, double marginSeconds) const;
    float checkLengthRatioRules(std::string_view normalizedWord, std::string_view vocabTerm, float currentSimilarity,
                                float minSimilarity) const;
    StopwordDecision checkStopwordRules(std::string_view normalizedWord, int spanLength,
                                        const std::vector<std::string>& spanWords, std::string_view vocabTerm,
                                        float currentSimilarity) const;
    static std::string nonNumericComparisonReason(const std::string& legacyReason, bool comparisonWasPerformed,
                                                  bool comparisonPassed);

    std::vector<NormalizedForm> buildNormalizedForms(const CustomVocabularyTerm& term) const;
    std::set<std::string> buildVocabularyNormalizedSet() const;

    std::vector<int> wordIndices(const std::vector<WordTiming>& wordTimings, double start, double end,
                                 double fallbackRadius) const;
    static std::optional<std::pair<int, double>> nearestWord(const std::vector<WordTiming>& wordTimings, double center);
    static std::optional<IndexRange> tokenRange(const std::vector<int>& indices, const std::vector<WordTiming>& wordTimings);
    static std::optional<int> recordCandidateEvidence(const CTCMatchCandidate& candidate, const CTCMatchResult& result,
                                                      CandidateEvidenceCollector* candidateEvidence);
    static PendingReplacementArbitration arbitratePendingReplacements(const std::vector<PendingReplacement>& pending,
                                                                      const std::set<int>& occupiedIndices);
    static void reconcileLegacyOutcomes(std::vector<CandidateEvidence>& candidates, const std::set<int>& appliedCandidateIDs);

    static const std::set<std::string, std::less<>>& stopwords();
    static const std::set<std::string, std::less<>>& multiWordStopwords();

    AppLogger logger;
    CtcKeywordSpotter spotter;
    CustomVocabularyContext vocabulary;
    std::shared_ptr<const CtcTokenizer> ctcTokenizer;
    bool debugMode = false;
    bool useBKTree = false;
    std::optional<BKTree> bkTree;
    int bkTreeMaxDistance = ContextBiasingConstants::bkTreeMaxDistance;
    Config config;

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
