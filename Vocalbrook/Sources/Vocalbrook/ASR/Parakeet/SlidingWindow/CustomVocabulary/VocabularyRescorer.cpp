#include "VocabularyRescorer.h"

#include "VocabularyText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>

namespace vocalbrook {

namespace {

constexpr float rescorerNegativeInfinity = -std::numeric_limits<float>::infinity();

std::string formatted(const char* format, double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

std::optional<float> finiteOrNone(float value)
{
    return std::isfinite(value) ? std::optional<float>(value) : std::nullopt;
}

int characterLength(std::string_view text)
{
    return static_cast<int>(VocabularyText::characterCount(text));
}

int countWords(std::string_view normalized)
{
    int words = 0;
    std::size_t start = 0;
    while (start <= normalized.size()) {
        const std::size_t space = normalized.find(' ', start);
        const std::size_t end = space == std::string_view::npos ? normalized.size() : space;
        if (end > start) ++words;
        if (space == std::string_view::npos) break;
        start = space + 1;
    }
    return words;
}

std::string joinWords(const std::vector<std::string>& words, std::size_t first, std::size_t count)
{
    std::string joined;
    for (std::size_t i = first; i < first + count; ++i) {
        if (i > first) joined.push_back(' ');
        joined += words[i];
    }
    return joined;
}

}  // namespace

VocabularyRescorer::VocabularyRescorer(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary, Config config,
                                       std::shared_ptr<const CtcTokenizer> tokenizer)
    : logger("VocabularyRescorer"), spotter(std::move(spotter)), vocabulary(std::move(vocabulary)),
      ctcTokenizer(std::move(tokenizer)), config(config)
{
}

std::expected<VocabularyRescorer, CtcTokenizer::Error>
VocabularyRescorer::create(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary, Config config,
                           const std::optional<std::filesystem::path>& ctcModelDirectory)
{
    // Without a folder the tokenizer comes from the spotter's own variant, not always the 110M one.
    const std::filesystem::path folder
        = ctcModelDirectory ? *ctcModelDirectory : CtcModels::defaultCacheDirectory(spotter.models().variant);
    auto tokenizer = CtcTokenizer::load(folder);
    if (!tokenizer) return std::unexpected(tokenizer.error());
    return VocabularyRescorer(std::move(spotter), std::move(vocabulary), config, std::move(*tokenizer));
}

const std::set<std::string, std::less<>>& VocabularyRescorer::stopwords()
{
    static const std::set<std::string, std::less<>> words{
        "a", "an", "the", "some", "any", "no", "every", "each", "all", "and", "or", "but", "so", "if", "then", "than",
        "as", "in", "on", "at", "to", "for", "of", "with", "by", "from", "up", "down", "out", "about", "into", "over",
        "after", "before", "between", "under", "is", "are", "was", "were", "be", "been", "being", "am", "have", "has",
        "had", "do", "does", "did", "will", "would", "can", "could", "go", "goes", "went", "come", "comes", "came",
        "get", "got", "take", "took", "make", "made", "say", "said", "see", "saw", "know", "knew", "think", "thought",
        "i", "you", "he", "she", "it", "we", "they", "me", "him", "her", "us", "them", "my", "your", "his", "its",
        "our", "their", "this", "that", "these", "those", "who", "what", "which", "where", "when", "how", "why",
        "just", "also", "only", "even", "still", "now", "here", "there", "very", "well", "back", "way", "own", "new",
        "old", "good", "great", "first", "last"};
    return words;
}

const std::set<std::string, std::less<>>& VocabularyRescorer::multiWordStopwords()
{
    static const std::set<std::string, std::less<>> words = [] {
        const std::set<std::string, std::less<>> excluded{
            "go", "goes", "went", "come", "comes", "came", "get", "got", "take", "took", "make", "made", "say",
            "said", "see", "saw", "know", "knew", "think", "thought", "just", "also", "only", "even", "still", "now",
            "here", "there", "very", "well", "back", "way", "own", "new", "old", "good", "great", "first", "last"};
        std::set<std::string, std::less<>> kept;
        for (const std::string& word : stopwords()) {
            if (!excluded.contains(word)) kept.insert(word);
        }
        return kept;
    }();
    return words;
}

std::vector<VocabularyRescorer::NormalizedForm> VocabularyRescorer::buildNormalizedForms(const CustomVocabularyTerm& term) const
{
    std::vector<std::string> aliases;
    for (const CustomVocabularyTerm& other : vocabulary.terms) {
        if (other.textLowercased == term.textLowercased && other.aliases) {
            aliases.insert(aliases.end(), other.aliases->begin(), other.aliases->end());
        }
    }
    if (term.aliases) aliases.insert(aliases.end(), term.aliases->begin(), term.aliases->end());
    return normalizedForms(term.text, aliases);
}

std::set<std::string> VocabularyRescorer::buildVocabularyNormalizedSet() const
{
    std::set<std::string> set;
    for (const CustomVocabularyTerm& term : vocabulary.terms) {
        if (auto normalized = normalizeForSimilarity(term.text); !normalized.empty()) set.insert(std::move(normalized));
        if (!term.aliases) continue;
        for (const std::string& alias : *term.aliases) {
            if (auto normalized = normalizeForSimilarity(alias); !normalized.empty()) set.insert(std::move(normalized));
        }
    }
    return set;
}

std::vector<VocabularyRescorer::CandidateMatch>
VocabularyRescorer::findCandidateTermsForWord(std::string_view normalizedWord,
                                              const std::vector<std::string>& adjacentNormalized, float minSimilarity,
                                              std::optional<float> searchFloor) const
{
    std::vector<CandidateMatch> matches;
    if (normalizedWord.empty()) return matches;
    const std::string word(normalizedWord);
    const std::size_t following = std::min<std::size_t>(adjacentNormalized.size(), 3);
    const auto keep = [&](const CustomVocabularyTerm& term, float similarity, int span) {
        if (similarity >= term.minSimilarity.value_or(minSimilarity)) matches.push_back({term, similarity, span});
    };
    const auto penalised = [](const std::string& compound, std::string_view text) {
        const float a = static_cast<float>(characterLength(compound));
        const float b = static_cast<float>(characterLength(text));
        const float longer = std::max(a, b);
        const float penalty = longer > 0.0f ? std::sqrt(std::min(a, b) / longer) : 1.0f;
        return stringSimilarity(compound, text) * penalty;
    };

    if (!useBKTree || !bkTree) {
        for (const CustomVocabularyTerm& term : vocabulary.terms) {
            const std::string t = normalizeForSimilarity(term.text);
            if (t.empty()) continue;
            if (countWords(t) == 1) {
                keep(term, stringSimilarity(word, t), 1);
                if (following >= 1 && !adjacentNormalized[0].empty()) {
                    const std::string c = word + adjacentNormalized[0];
                    keep(term, penalised(c, t), 2);
                }
                if (following >= 2 && !adjacentNormalized[0].empty() && !adjacentNormalized[1].empty()) {
                    const std::string c = word + adjacentNormalized[0] + adjacentNormalized[1];
                    if (characterLength(c) >= 6) keep(term, penalised(c, t), 3);
                }
            } else if (following >= 1) {
                for (std::size_t k = 1; k <= following; ++k) {
                    std::string phrase = word;
                    for (std::size_t i = 0; i < k; ++i) phrase += " " + adjacentNormalized[i];
                    keep(term, stringSimilarity(phrase, t), static_cast<int>(k) + 1);
                }
            }
        }
    } else {
        const float floor = searchFloor.value_or(minSimilarity);
        const float u = 1.0f - std::min(minSimilarity, floor);
        const auto tolerance = [&](const std::string& query, int cap) {
            const float raw = u * static_cast<float>(std::max(characterLength(query), 3));
            if (!std::isfinite(raw)) return 0;  // a bound that is not a number searches exact matches only
            return std::min(cap, static_cast<int>(std::trunc(raw)));
        };
        const auto searchAndKeep = [&](const std::string& query, int cap, int span, bool penalty) {
            for (const BKTree::SearchResult& result : bkTree->search(query, tolerance(query, cap))) {
                keep(result.term,
                     penalty ? penalised(query, result.normalizedText) : stringSimilarity(query, result.normalizedText), span);
            }
        };
        searchAndKeep(word, bkTreeMaxDistance, 1, false);
        if (following >= 1) {
            if (!adjacentNormalized[0].empty()) searchAndKeep(word + adjacentNormalized[0], bkTreeMaxDistance, 2, true);
            if (following >= 2 && !adjacentNormalized[0].empty() && !adjacentNormalized[1].empty()) {
                const std::string c = word + adjacentNormalized[0] + adjacentNormalized[1];
                if (characterLength(c) >= 6) searchAndKeep(c, bkTreeMaxDistance, 3, true);
            }
            for (std::size_t k = 1; k <= following; ++k) {
                std::string phrase = word;
                for (std::size_t i = 0; i < k; ++i) phrase += " " + adjacentNormalized[i];
                searchAndKeep(phrase, bkTreeMaxDistance + 1, static_cast<int>(k) + 1, false);
            }
        }
    }
    std::stable_sort(matches.begin(), matches.end(), [](const CandidateMatch& a, const CandidateMatch& b) {
        if (a.similarity != b.similarity) return a.similarity > b.similarity;
        return a.spanLength > b.spanLength;
    });
    return matches;
}

VocabularyRescorer::CTCMatchResult VocabularyRescorer::evaluateCTCMatch(const CTCMatchCandidate& candidate,
                                                                        const CtcLogProbs& logProbs,
                                                                        double frameDuration, float cbw,
                                                                        double marginSeconds) const
{
    CTCMatchResult result;
    result.replacement = candidate.vocabTerm;
    result.originalScore = rescorerNegativeInfinity;
    const double startFrame = candidate.spanStartTime / frameDuration;
    const double endFrame = candidate.spanEndTime / frameDuration;
    const double marginFrames = marginSeconds / frameDuration;
    if (!(frameDuration > 0.0) || !std::isfinite(startFrame) || !std::isfinite(endFrame) || !std::isfinite(marginFrames)
        || std::abs(startFrame) > 1e9 || std::abs(endFrame) > 1e9 || std::abs(marginFrames) > 1e9) {
        result.boostedVocabScore = rescorerNegativeInfinity;
        result.reason = "No finite frame window";
        return result;
    }
    const int frames = static_cast<int>(logProbs.size());
    const int margin = static_cast<int>(marginFrames);
    const int searchStart = std::max(0, static_cast<int>(startFrame) - margin);
    const int searchEnd = std::min(frames, static_cast<int>(endFrame) + margin);

    std::vector<int> tokens = candidate.vocabTokens;
    float vocabScore = spotter.ctcWordSpotConstrained(logProbs, tokens, searchStart, searchEnd).score;
    if (!ctcTokenizer) {
        result.boostedVocabScore = vocabScore;
        result.rawVocabularyCTCScore = finiteOrNone(vocabScore);
        result.reason = "No tokenizer available";
        if (debugMode) logger.debug("  [WARN] No tokenizer - skipping CTC comparison for '" + candidate.originalPhrase + "'");
        return result;
    }
    bool boundaryWon = true;
    const std::vector<int> without = ctcTokenizer->encodeWithoutBoundary(candidate.vocabTerm);
    if (!without.empty() && without != tokens) {
        const float withoutScore = spotter.ctcWordSpotConstrained(logProbs, without, searchStart, searchEnd).score;
        if (withoutScore > vocabScore) {
            tokens = without;
            vocabScore = withoutScore;
            boundaryWon = false;
        }
    }
    const std::vector<int> originalTokens = ctcTokenizer->encode(candidate.originalPhrase);
    if (originalTokens.empty()) {
        result.boostedVocabScore = vocabScore;
        result.rawVocabularyCTCScore = finiteOrNone(vocabScore);
        result.reason = "Empty tokens for original phrase";
        if (debugMode) logger.debug("  [WARN] Empty tokens for '" + candidate.originalPhrase + "' - skipping");
        return result;
    }
    const float originalScore = spotter.ctcWordSpotConstrained(logProbs, originalTokens, searchStart, searchEnd).score;
    const float boost = config.adaptiveCbw(cbw, static_cast<int>(tokens.size()));
    const float boosted = vocabScore + boost;
    result.shouldReplace = originalScore < boosted;
    result.comparisonWasPerformed = true;
    result.originalScore = originalScore;
    result.boostedVocabScore = boosted;
    result.rawVocabularyCTCScore = finiteOrNone(vocabScore);
    result.rawOriginalCTCScore = finiteOrNone(originalScore);
    result.effectiveBoost = finiteOrNone(boost);
    const std::size_t space = candidate.originalPhrase.find(' ');
    const std::string firstWord = space == std::string::npos ? candidate.originalPhrase : candidate.originalPhrase.substr(0, space);
    result.replacement = preserveCapitalization(firstWord, candidate.vocabTerm);
    result.reason = std::string(candidate.spanLength >= 2 ? "CTC-vs-CTC (multi-word)" : "CTC-vs-CTC") + ": '"
                    + candidate.vocabTerm + "'=" + formatted("%.2f", boosted) + " " + (result.shouldReplace ? ">" : "<=")
                    + " '" + candidate.originalPhrase + "'=" + formatted("%.2f", originalScore);
    if (debugMode) {
        logger.debug(std::string("  ") + (candidate.spanLength >= 2 ? "[MULTI] " : "") + "'" + candidate.originalPhrase
                     + "' vs '" + candidate.vocabTerm + "' (sim=" + formatted("%.2f", candidate.similarity)
                     + ", span=" + std::to_string(candidate.spanLength) + ")");
        logger.debug("    TDT span: [" + formatted("%.2f", candidate.spanStartTime) + "-"
                     + formatted("%.2f", candidate.spanEndTime) + "s]");
        logger.debug("    CTC('" + candidate.originalPhrase + "'): " + formatted("%.2f", originalScore));
        const std::string boostText = config.useAdaptiveThresholds
                                          ? "adaptive=" + formatted("%.2f", boost) + " (base=" + formatted("%g", cbw)
                                                + ", tokens=" + std::to_string(tokens.size()) + ")"
                                          : formatted("%.2f", cbw);
        logger.debug("    CTC('" + candidate.vocabTerm + "' [" + (boundaryWon ? "boundary" : "no-boundary")
                     + "]): " + formatted("%.2f", vocabScore) + " + cbw=" + boostText + " = " + formatted("%.2f", boosted));
        logger.debug(std::string("    -> ") + (result.shouldReplace ? "REPLACE (vocab > original)" : "KEEP (vocab <= original)"));
    }
    return result;
}

float VocabularyRescorer::checkLengthRatioRules(std::string_view normalizedWord, std::string_view vocabTerm,
                                                float currentSimilarity, float minSimilarity) const
{
    const int wordLength = characterLength(normalizedWord);
    const int termLength = characterLength(vocabTerm);
    if (termLength == 0) return minSimilarity;
    const float ratio = static_cast<float>(wordLength) / static_cast<float>(termLength);
    if (ratio < ContextBiasingConstants::lengthRatioThreshold && wordLength <= ContextBiasingConstants::shortWordMaxLength) {
        const float raised = std::max(minSimilarity, ContextBiasingConstants::shortWordSimilarity);
        if (debugMode && currentSimilarity >= minSimilarity) {
            logger.debug("    [LENGTH] '" + std::string(normalizedWord) + "' too short (ratio=" + formatted("%.2f", ratio)
                         + "), raising threshold to " + formatted("%.2f", raised));
        }
        return raised;
    }
    return minSimilarity;
}

VocabularyRescorer::StopwordDecision VocabularyRescorer::checkStopwordRules(std::string_view normalizedWord, int spanLength,
                                                                            const std::vector<std::string>& spanWords,
                                                                            std::string_view vocabTerm,
                                                                            float currentSimilarity) const
{
    if (spanLength == 1) {
        if (stopwords().contains(normalizedWord)) {
            if (debugMode) {
                logger.debug("    [STOPWORD] '" + std::string(normalizedWord) + "' is a stopword, skipping replacement with '"
                             + std::string(vocabTerm) + "'");
            }
            return {true, currentSimilarity};
        }
        return {false, currentSimilarity};
    }
    if (spanLength >= 2) {
        std::vector<std::string> normalized;
        for (const std::string& word : spanWords) normalized.push_back(normalizeForSimilarity(word));
        for (const std::string& word : normalized) {
            if (!multiWordStopwords().contains(word)) continue;
            const float raised = std::max(currentSimilarity, ContextBiasingConstants::stopwordSpanSimilarity);
            if (debugMode) {
                logger.debug("    [STOPWORD] span '" + joinWords(normalized, 0, normalized.size())
                             + "' contains stopword, raising threshold to " + formatted("%.2f", raised));
            }
            return {false, raised};
        }
    }
    return {false, currentSimilarity};
}

std::string VocabularyRescorer::nonNumericComparisonReason(const std::string& legacyReason, bool comparisonWasPerformed,
                                                           bool comparisonPassed)
{
    if (legacyReason.find(" > ") == std::string::npos && legacyReason.find(" <= ") == std::string::npos) return legacyReason;
    if (!comparisonWasPerformed) return "CTC comparison unavailable: required finite score evidence was missing";
    return std::string("CTC comparison ") + (comparisonPassed ? "passed" : "rejected")
           + "; one or more finite diagnostic scores were unavailable";
}

std::optional<std::pair<int, double>> VocabularyRescorer::nearestWord(const std::vector<WordTiming>& wordTimings,
                                                                      double center)
{
    std::optional<std::pair<int, double>> best;
    for (std::size_t i = 0; i < wordTimings.size(); ++i) {
        const double middle = (wordTimings[i].startTime + wordTimings[i].endTime) * 0.5;
        const double distance = std::abs(middle - center);
        if (!best || distance < best->second) best = std::pair{static_cast<int>(i), distance};
    }
    return best;
}

std::vector<int> VocabularyRescorer::wordIndices(const std::vector<WordTiming>& wordTimings, double start, double end,
                                                 double fallbackRadius) const
{
    if (wordTimings.empty() || !(start < end)) return {};
    std::vector<int> collected;
    for (std::size_t i = 0; i < wordTimings.size(); ++i) {
        if (wordTimings[i].endTime < start) continue;
        if (wordTimings[i].startTime > end) break;
        collected.push_back(static_cast<int>(i));
    }
    if (!collected.empty()) {
        std::vector<int> run{collected.front()};
        for (std::size_t i = 1; i < collected.size() && collected[i] == run.back() + 1; ++i) run.push_back(collected[i]);
        return run;
    }
    const auto nearest = nearestWord(wordTimings, (start + end) * 0.5);
    if (!nearest) return {};
    const std::string& word = wordTimings[static_cast<std::size_t>(nearest->first)].word;
    if (nearest->second <= fallbackRadius) {
        if (debugMode) {
            logger.debug("  [SPOTTER-RESCUE] detection " + formatted("%.2f", start) + "\u2013" + formatted("%.2f", end)
                         + "s overlaps no word; using nearest '" + word + "' (" + formatted("%.2f", nearest->second)
                         + "s away)");
        }
        return {nearest->first};
    }
    if (debugMode) {
        logger.debug("  [SPOTTER-RESCUE] detection " + formatted("%.2f", start) + "\u2013" + formatted("%.2f", end)
                     + "s overlaps no word; nearest '" + word + "' is " + formatted("%.2f", nearest->second) + "s away (> "
                     + formatted("%.2f", fallbackRadius) + "s), skipped");
    }
    return {};
}

std::optional<IndexRange> VocabularyRescorer::tokenRange(const std::vector<int>& indices,
                                                         const std::vector<WordTiming>& wordTimings)
{
    if (indices.empty()) return std::nullopt;
    for (int index : indices) {
        if (index < 0 || static_cast<std::size_t>(index) >= wordTimings.size()) return std::nullopt;
    }
    const auto& first = wordTimings[static_cast<std::size_t>(indices.front())].tokenRange;
    if (!first) return std::nullopt;
    IndexRange range = *first;
    for (std::size_t i = 1; i < indices.size(); ++i) {
        if (indices[i] != indices[i - 1] + 1) return std::nullopt;
        const auto& next = wordTimings[static_cast<std::size_t>(indices[i])].tokenRange;
        if (!next || next->lowerBound != range.upperBound) return std::nullopt;
        range.upperBound = next->upperBound;
    }
    return range;
}

std::optional<int> VocabularyRescorer::recordCandidateEvidence(const CTCMatchCandidate& candidate,
                                                               const CTCMatchResult& result,
                                                               CandidateEvidenceCollector* candidateEvidence)
{
    if (!candidateEvidence) return std::nullopt;
    CandidateEvidence record;
    record.candidateID = static_cast<int>(candidateEvidence->candidates.size());
    const auto& indices = candidate.spanIndices;
    bool consecutive = !indices.empty();
    for (std::size_t i = 1; i < indices.size(); ++i) consecutive = consecutive && indices[i] == indices[0] + static_cast<int>(i);
    record.wordRange = consecutive ? IndexRange{indices.front(), indices.back() + 1} : IndexRange{0, 0};

    const IndexRange& words = record.wordRange;
    if (words.size() > 0 && static_cast<std::size_t>(words.upperBound) <= candidateEvidence->baseWordUTF8Ranges.size()) {
        bool allPresent = true;
        for (int i = words.lowerBound; i < words.upperBound; ++i) {
            allPresent = allPresent && candidateEvidence->baseWordUTF8Ranges[static_cast<std::size_t>(i)].has_value();
        }
        if (allPresent) {
            const IndexRange bytes{candidateEvidence->baseWordUTF8Ranges[static_cast<std::size_t>(words.lowerBound)]->lowerBound,
                                   candidateEvidence->baseWordUTF8Ranges[static_cast<std::size_t>(words.upperBound - 1)]->upperBound};
            const auto slice = substring(candidateEvidence->baseText, bytes);
            if (slice && normalizeForSimilarity(*slice) == normalizeForSimilarity(candidate.originalPhrase)) {
                record.baseTextUTF8Range = bytes;
            }
        }
    }
    const auto finite = [](const std::optional<float>& value) {
        return value && std::isfinite(*value) ? value : std::nullopt;
    };
    record.rawVocabularyCTCScore = finite(result.rawVocabularyCTCScore);
    record.rawOriginalCTCScore = finite(result.rawOriginalCTCScore);
    record.effectiveBoost = finite(result.effectiveBoost);
    if (result.comparisonWasPerformed) {
        record.comparisonPassed = result.shouldReplace;
        record.legacyOutcome = result.shouldReplace ? LegacyApplicationOutcome::applied
                                                    : LegacyApplicationOutcome::rejectedByComparison;
    } else {
        record.comparisonPassed = false;
        record.legacyOutcome = LegacyApplicationOutcome::unavailableEvidence;
    }
    const bool scoresMissing = !record.rawVocabularyCTCScore || !record.rawOriginalCTCScore || !record.effectiveBoost;
    record.reason = scoresMissing ? nonNumericComparisonReason(result.reason, result.comparisonWasPerformed, record.comparisonPassed)
                                  : result.reason;
    record.origin = candidate.origin;
    record.basePhrase = candidate.originalPhrase;
    record.canonicalTerm = candidate.vocabTerm;
    record.matchedAlias = candidate.matchedAlias;
    record.similarity = candidate.similarity;
    record.tokenRange = candidate.tokenRange;
    if (std::isfinite(candidate.spanStartTime)) record.startTime = candidate.spanStartTime;
    if (std::isfinite(candidate.spanEndTime)) record.endTime = candidate.spanEndTime;
    candidateEvidence->candidates.push_back(std::move(record));
    return candidateEvidence->candidates.back().candidateID;
}

VocabularyRescorer::PendingReplacementArbitration
VocabularyRescorer::arbitratePendingReplacements(const std::vector<PendingReplacement>& pending,
                                                 const std::set<int>& occupiedIndices)
{
    const auto bucket = [](float similarity) { return std::lround(static_cast<double>(similarity) / 0.05); };
    std::vector<PendingReplacement> sorted = pending;
    std::stable_sort(sorted.begin(), sorted.end(), [&](const PendingReplacement& a, const PendingReplacement& b) {
        const long bucketA = bucket(a.similarity);
        const long bucketB = bucket(b.similarity);
        if (bucketA != bucketB) return bucketA > bucketB;
        if (a.candidate.spanLength != b.candidate.spanLength) return a.candidate.spanLength < b.candidate.spanLength;
        return a.similarity > b.similarity;
    });
    std::set<int> occupied = occupiedIndices;
    PendingReplacementArbitration arbitration;
    for (PendingReplacement& replacement : sorted) {
        const auto& span = replacement.candidate.spanIndices;
        if (std::any_of(span.begin(), span.end(), [&](int index) { return occupied.contains(index); })) continue;
        occupied.insert(span.begin(), span.end());
        arbitration.accepted.push_back(std::move(replacement));
    }
    return arbitration;
}

void VocabularyRescorer::reconcileLegacyOutcomes(std::vector<CandidateEvidence>& candidates,
                                                 const std::set<int>& appliedCandidateIDs)
{
    for (CandidateEvidence& record : candidates) {
        if (!record.comparisonPassed) continue;
        record.legacyOutcome = appliedCandidateIDs.contains(record.candidateID)
                                   ? LegacyApplicationOutcome::applied
                                   : LegacyApplicationOutcome::supersededByOverlap;
    }
}

}  // namespace vocalbrook
