#include "VocabularyRescorer.h"

#include "VocabularyText.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace vocalbrook {

namespace {

using VR = VocabularyRescorer;

std::string passFormatted(const char* format, double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

std::string plainDecimal(double value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

int passCharacterLength(std::string_view text)
{
    return static_cast<int>(VocabularyText::characterCount(text));
}

std::string joinSpan(const std::vector<std::string>& words, int first, int count)
{
    std::string joined;
    for (int i = first; i < first + count; ++i) {
        if (i > first) joined.push_back(' ');
        joined += words[static_cast<std::size_t>(i)];
    }
    return joined;
}

std::vector<int> indexRun(int first, int count)
{
    std::vector<int> indices;
    for (int i = 0; i < count; ++i) indices.push_back(first + i);
    return indices;
}

const std::optional<std::vector<int>>& tokensOf(const CustomVocabularyTerm& term)
{
    return term.ctcTokenIds ? term.ctcTokenIds : term.tokenIds;
}

// Wrapping quotes and trailing sentence punctuation of the replaced span stay around the term.
std::string wrappedReplacement(const std::string& firstWord, const std::string& lastWord, const std::string& replacement)
{
    std::string leading;
    for (const std::string& c : VocabularyText::characters(firstWord)) {
        if (!VR::isLeadingQuotationWrapper(c)) break;
        leading += c;
    }
    const std::vector<std::string> tail = VocabularyText::characters(lastWord);
    std::string trailing;
    for (auto it = tail.rbegin(); it != tail.rend(); ++it) {
        if (!VR::isTrailingQuotationWrapper(*it) && !VR::isTrailingSentencePunctuation(*it)) break;
        trailing.insert(0, *it);
    }
    // A word made only of such marks is no wrapping.
    if (leading.size() >= firstWord.size()) leading.clear();
    if (trailing.size() >= lastWord.size()) trailing.clear();
    return leading + replacement + trailing;
}

// The working values of one rescoring call.
struct Pass {
    const VR& rescorer;
    const std::vector<VR::WordTiming>& wordTimings;
    const CtcLogProbs& logProbs;
    double frameDuration = 0.0;
    float cbw = 0.0f;
    double marginSeconds = 0.0;
    VR::CandidateEvidenceCollector* evidence = nullptr;
    std::vector<VR::PendingReplacement> pending;
    std::set<std::string> vocabularySet;

    void evaluate(VR::CTCMatchCandidate candidate)
    {
        candidate.tokenRange = VR::tokenRange(candidate.spanIndices, wordTimings);
        VR::CTCMatchResult result = rescorer.evaluateCTCMatch(candidate, logProbs, frameDuration, cbw, marginSeconds);
        const std::optional<int> id = VR::recordCandidateEvidence(candidate, result, evidence);
        if (!result.shouldReplace) return;
        const float similarity = candidate.similarity;
        pending.push_back({id, std::move(candidate), std::move(result), similarity});
    }

    VR::RescoreOutput finalize()
    {
        std::vector<std::string> words;
        for (const auto& timing : wordTimings) words.push_back(timing.word);
        std::set<int> replacedIndices;
        std::vector<VR::RescoringResult> replacements;
        std::set<int> applied;
        for (const VR::PendingReplacement& accepted : VR::arbitratePendingReplacements(pending, replacedIndices).accepted) {
            const auto& span = accepted.candidate.spanIndices;
            if (span.empty()) continue;
            const std::string& firstWord = wordTimings[static_cast<std::size_t>(span.front())].word;
            const std::string& lastWord = wordTimings[static_cast<std::size_t>(span.back())].word;
            for (std::size_t i = 0; i < span.size(); ++i) words[static_cast<std::size_t>(span[i])].clear();
            words[static_cast<std::size_t>(span.front())] = wrappedReplacement(firstWord, lastWord, accepted.result.replacement);
            replacedIndices.insert(span.begin(), span.end());
            replacements.push_back({accepted.candidate.originalPhrase, accepted.result.originalScore,
                                    accepted.result.replacement, accepted.result.boostedVocabScore, true,
                                    accepted.result.reason});
            if (accepted.candidateID) applied.insert(*accepted.candidateID);
        }
        if (evidence) VR::reconcileLegacyOutcomes(evidence->candidates, applied);
        std::string text;
        for (const std::string& word : words) {
            if (word.empty()) continue;
            if (!text.empty()) text.push_back(' ');
            text += word;
        }
        if (rescorer.debugMode) {
            rescorer.logger.debug("Final: " + text);
            rescorer.logger.debug("Replacements: " + std::to_string(replacements.size()));
            rescorer.logger.debug("===========================================");
        }
        const bool modified = !replacements.empty();
        return {std::move(text), std::move(replacements), modified, {}};
    }
};

void logPassHeader(const VR& rescorer, bool wordCentric, std::size_t words, std::size_t frames, double frameDuration,
                   float cbw, double margin, float minSimilarity)
{
    if (!rescorer.debugMode) return;
    const AppLogger& log = rescorer.logger;
    log.debug(wordCentric ? "=== VocabularyRescorer (Constrained CTC - Word-Centric) ==="
                          : "=== VocabularyRescorer (Constrained CTC - Term-Centric) ===");
    std::string counts = "Words: " + std::to_string(words) + ", Frames: " + std::to_string(frames);
    if (wordCentric) counts += ", Vocab: " + std::to_string(rescorer.vocabulary.terms.size());
    log.debug(counts);
    log.debug("Frame duration: " + passFormatted("%.4f", frameDuration) + "s");
    log.debug("CBW: " + plainDecimal(cbw) + ", Margin: " + plainDecimal(margin) + "s, MinSimilarity: "
              + plainDecimal(minSimilarity));
    if (wordCentric) log.debug(std::string("Mode: ") + (rescorer.useBKTree ? "BK-tree O(W \u00d7 log V)" : "Linear scan O(W \u00d7 V)"));
}

void collectSpotterAnchoredCandidates(Pass& pass, const std::vector<std::string>& normalizedWords)
{
    const VR& rescorer = pass.rescorer;
    auto detections = rescorer.spotter.spotKeywordsFromLogProbs(pass.logProbs, pass.frameDuration,
                                                                rescorer.vocabulary, -10.0f).detections;
    if (detections.empty()) return;
    std::stable_sort(detections.begin(), detections.end(),
                     [](const auto& a, const auto& b) { return a.score > b.score; });
    std::set<std::string> seen;
    for (const auto& detection : detections) {
        const CustomVocabularyTerm& term = detection.term;
        if (passCharacterLength(term.text) < rescorer.vocabulary.minTermLength) continue;
        const std::vector<int> indices = rescorer.wordIndices(pass.wordTimings, detection.startTime, detection.endTime, 0.5);
        if (indices.empty() || indices.size() > 4) continue;
        const std::string key = term.text + ":" + std::to_string(indices.front()) + ":" + std::to_string(indices.size());
        if (!seen.insert(key).second) continue;
        std::vector<std::string> raw;
        for (int index : indices) raw.push_back(pass.wordTimings[static_cast<std::size_t>(index)].word);
        const std::string phrase = joinSpan(raw, 0, static_cast<int>(raw.size()));
        const std::string normalizedPhrase = VR::normalizeForSimilarity(phrase);
        const auto forms = rescorer.buildNormalizedForms(term);
        std::set<std::string> formSet;
        for (const auto& form : forms) formSet.insert(form.normalized);
        if (pass.vocabularySet.contains(normalizedPhrase) && !formSet.contains(normalizedPhrase)) continue;
        if (normalizedPhrase == VR::normalizeForSimilarity(term.text) || formSet.contains(normalizedPhrase)) continue;
        const auto& tokens = tokensOf(term);
        if (!tokens || tokens->empty()) continue;
        const auto isStopword = [&](int index) {
            return VR::stopwords().contains(normalizedWords[static_cast<std::size_t>(index)]);
        };
        if (indices.size() == 1 ? isStopword(indices.front()) : std::all_of(indices.begin(), indices.end(), isStopword)) {
            continue;
        }
        float similarity = 0.0f;
        std::optional<std::string> alias;
        for (const auto& form : forms) {
            const float s = VR::stringSimilarity(normalizedPhrase, form.normalized);
            if (s > similarity) {
                similarity = s;
                alias = form.matchedAlias;
            }
        }
        const float configured = indices.size() == 1 ? rescorer.config.spotterRescueMinSimilarity
                                                     : rescorer.config.spotterRescueMultiWordMinSimilarity;
        const float floor = std::max(configured, term.minSimilarity.value_or(0.0f));
        if (floor > similarity) {
            if (rescorer.debugMode) {
                rescorer.logger.debug("  [SPOTTER-RESCUE] Skipping '" + term.text + "' over '" + phrase + "': similarity "
                                      + passFormatted("%.2f", similarity) + " < floor " + passFormatted("%.2f", floor)
                                      + " (span=" + std::to_string(indices.size()) + ")");
            }
            continue;
        }
        VR::CTCMatchCandidate candidate{VR::CandidateOrigin::spotterRescue,
                                        phrase,
                                        term.text,
                                        alias,
                                        *tokens,
                                        similarity,
                                        static_cast<int>(indices.size()),
                                        indices,
                                        std::nullopt,
                                        pass.wordTimings[static_cast<std::size_t>(indices.front())].startTime,
                                        pass.wordTimings[static_cast<std::size_t>(indices.back())].endTime};
        const std::size_t before = pass.pending.size();
        pass.evaluate(std::move(candidate));
        if (rescorer.debugMode && pass.pending.size() > before) {
            rescorer.logger.debug("  [SPOTTER-RESCUE] '" + phrase + "' \u2192 '" + term.text + "' spotter="
                                  + passFormatted("%.2f", detection.score) + ", sim=" + passFormatted("%.2f", similarity));
        }
    }
}

}  // namespace

VR::RescoreOutput VocabularyRescorer::ctcTokenRescore(const std::string& transcript,
                                                      const std::vector<TokenTiming>& tokenTimings,
                                                      const CtcLogProbs& logProbs, double frameDuration, float cbw,
                                                      double marginSeconds, float minSimilarity) const
{
    const auto words = buildWordTimings(tokenTimings);
    return useBKTree ? rescoreWithConstrainedCTCWordCentric(transcript, words, logProbs, frameDuration, cbw,
                                                            marginSeconds, minSimilarity, nullptr)
                     : rescoreWithConstrainedCTCTermCentric(transcript, words, logProbs, frameDuration, cbw,
                                                            marginSeconds, minSimilarity, nullptr);
}

VR::CandidateEvidenceOutput VocabularyRescorer::ctcTokenEvaluateCandidates(const std::string& transcript,
                                                                           const std::vector<TokenTiming>& tokenTimings,
                                                                           const CtcLogProbs& logProbs,
                                                                           double frameDuration, float cbw,
                                                                           double marginSeconds, float minSimilarity) const
{
    const auto words = buildWordTimings(tokenTimings);
    CandidateEvidenceCollector collector;
    collector.baseText = transcript;
    for (const auto& word : words) collector.baseWords.push_back(word.word);
    collector.baseWordUTF8Ranges = alignBaseWordsToUTF8Ranges(transcript, collector.baseWords);
    if (useBKTree) {
        rescoreWithConstrainedCTCWordCentric(transcript, words, logProbs, frameDuration, cbw, marginSeconds,
                                             minSimilarity, &collector);
    } else {
        rescoreWithConstrainedCTCTermCentric(transcript, words, logProbs, frameDuration, cbw, marginSeconds,
                                             minSimilarity, &collector);
    }
    return {transcript, std::move(collector.baseWords), std::move(collector.candidates)};
}

VR::RescoreOutput VocabularyRescorer::rescoreWithConstrainedCTCWordCentric(
    const std::string& transcript, const std::vector<WordTiming>& wordTimings, const CtcLogProbs& logProbs,
    double frameDuration, float cbw, double marginSeconds, float minSimilarity,
    CandidateEvidenceCollector* candidateEvidence) const
{
    if (wordTimings.empty() || logProbs.empty()) return {transcript, {}, false, {}};
    logPassHeader(*this, true, wordTimings.size(), logProbs.size(), frameDuration, cbw, marginSeconds, minSimilarity);
    Pass pass{*this, wordTimings, logProbs, frameDuration, cbw, marginSeconds, candidateEvidence, {},
              buildVocabularyNormalizedSet()};

    float searchFloor = minSimilarity;
    for (const auto& term : vocabulary.terms) searchFloor = std::min(searchFloor, term.minSimilarity.value_or(minSimilarity));
    std::vector<std::string> normalized;
    std::vector<std::string> raw;
    for (const auto& word : wordTimings) {
        normalized.push_back(normalizeForSimilarity(word.word));
        raw.push_back(word.word);
    }
    const int count = static_cast<int>(wordTimings.size());
    for (int i = 0; i < count; ++i) {
        const std::string& word = normalized[static_cast<std::size_t>(i)];
        if (word.empty()) continue;
        std::vector<std::string> adjacent;
        for (int j = i + 1; j < count && j <= i + 3; ++j) {
            if (normalized[static_cast<std::size_t>(j)].empty()) break;
            adjacent.push_back(normalized[static_cast<std::size_t>(j)]);
        }
        const auto matches = findCandidateTermsForWord(word, adjacent, minSimilarity, searchFloor);
        if (matches.empty()) continue;
        if (debugMode) {
            std::string listed;
            for (std::size_t m = 0; m < matches.size() && m < 5; ++m) {
                if (m) listed += ", ";
                listed += matches[m].term.text + "(sim=" + passFormatted("%.2f", matches[m].similarity)
                          + ", span=" + std::to_string(matches[m].spanLength) + ")";
            }
            logger.debug("  '" + raw[static_cast<std::size_t>(i)] + "' -> " + std::to_string(matches.size())
                         + " candidates: " + listed);
        }
        for (const CandidateMatch& match : matches) {
            const int L = match.spanLength;
            if (i + L > count) continue;
            const CustomVocabularyTerm& term = match.term;
            const auto& tokens = tokensOf(term);
            if (passCharacterLength(term.text) < vocabulary.minTermLength || !tokens || tokens->empty()) continue;
            const std::string phrase = L == 1 ? raw[static_cast<std::size_t>(i)] : joinSpan(raw, i, L);
            const std::string normalizedPhrase = L == 1 ? word : joinSpan(normalized, i, L);
            if (normalizedPhrase == normalizeForSimilarity(term.text)) continue;
            std::set<std::string> formSet;
            for (const auto& form : buildNormalizedForms(term)) formSet.insert(form.normalized);
            if (pass.vocabularySet.contains(normalizedPhrase) && !formSet.contains(normalizedPhrase)) {
                if (debugMode) {
                    logger.debug("  Skipping '" + term.text + "': phrase '" + phrase + "' matches another vocab term");
                }
                continue;
            }
            float threshold = term.minSimilarity.value_or(minSimilarity);
            if (L >= 2 && threshold <= 0.55f) threshold = 0.55f;
            if (L >= 2) {
                std::vector<std::string> spanWords(raw.begin() + i, raw.begin() + i + L);
                threshold = checkStopwordRules(word, L, spanWords, term.text, threshold).adjustedMinSimilarity;
            } else {
                threshold = checkLengthRatioRules(word, term.text, match.similarity, threshold);
                if (checkStopwordRules(word, 1, {raw[static_cast<std::size_t>(i)]}, term.text, threshold).shouldSkip) continue;
            }
            if (match.similarity < threshold) continue;
            pass.evaluate({CandidateOrigin::wordCentric, phrase, term.text, std::nullopt, *tokens, match.similarity, L,
                           indexRun(i, L), std::nullopt, wordTimings[static_cast<std::size_t>(i)].startTime,
                           wordTimings[static_cast<std::size_t>(i + L - 1)].endTime});
        }
    }
    return pass.finalize();
}

VR::RescoreOutput VocabularyRescorer::rescoreWithConstrainedCTCTermCentric(
    const std::string& transcript, const std::vector<WordTiming>& wordTimings, const CtcLogProbs& logProbs,
    double frameDuration, float cbw, double marginSeconds, float minSimilarity,
    CandidateEvidenceCollector* candidateEvidence) const
{
    if (wordTimings.empty() || logProbs.empty()) return {transcript, {}, false, {}};
    logPassHeader(*this, false, wordTimings.size(), logProbs.size(), frameDuration, cbw, marginSeconds, minSimilarity);
    Pass pass{*this, wordTimings, logProbs, frameDuration, cbw, marginSeconds, candidateEvidence, {},
              buildVocabularyNormalizedSet()};
    std::vector<std::string> raw;
    std::vector<std::string> normalized;
    for (const auto& word : wordTimings) {
        raw.push_back(word.word);
        normalized.push_back(normalizeForSimilarity(word.word));
    }
    const int wordCount = static_cast<int>(wordTimings.size());

    for (const CustomVocabularyTerm& term : vocabulary.terms) {
        const int termLength = passCharacterLength(term.text);
        if (termLength < vocabulary.minTermLength) {
            if (debugMode) {
                logger.debug("  Skipping '" + term.text + "': too short (" + std::to_string(termLength) + " < "
                             + std::to_string(vocabulary.minTermLength) + " chars)");
            }
            continue;
        }
        const auto& tokens = tokensOf(term);
        const auto forms = buildNormalizedForms(term);
        if (!tokens || tokens->empty() || forms.empty()) continue;
        const std::string normalizedTerm = normalizeForSimilarity(term.text);
        std::set<std::string> formSet;
        std::vector<NormalizedForm> multiForms;
        std::vector<NormalizedForm> singleForms;
        for (const auto& form : forms) {
            formSet.insert(form.normalized);
            if (form.wordCount >= 2) multiForms.push_back(form);
            else if (form.wordCount == 1) singleForms.push_back(form);
        }
        const float base = term.minSimilarity.value_or(minSimilarity);

        if (!multiForms.empty()) {
            int shortest = multiForms.front().wordCount;
            int longest = shortest;
            for (const auto& form : multiForms) {
                shortest = std::min(shortest, form.wordCount);
                longest = std::max(longest, form.wordCount);
            }
            if (shortest >= 5) continue;
            const int smallest = std::max(shortest, 2);
            const int largest = std::min(longest + 1, 4);
            if (wordCount >= smallest) {
                for (int L = smallest; L <= largest && L <= wordCount; ++L) {
                    for (int s = 0; s + L <= wordCount; ++s) {
                        const std::string phrase = joinSpan(raw, s, L);
                        const std::string normalizedPhrase = normalizeForSimilarity(phrase);
                        if (normalizedPhrase.empty()) continue;
                        float similarity = -1.0f;
                        std::optional<std::string> alias;
                        for (const auto& form : multiForms) {
                            const float value = stringSimilarity(normalizedPhrase, form.normalized);
                            if (value > similarity) {
                                similarity = value;
                                alias = form.matchedAlias;
                            }
                        }
                        if (normalizedPhrase == normalizedTerm) continue;
                        if (pass.vocabularySet.contains(normalizedPhrase) && !formSet.contains(normalizedPhrase)) {
                            if (debugMode) {
                                logger.debug("  [MULTI] Skipping '" + term.text + "': phrase '" + phrase
                                             + "' matches another vocab term");
                            }
                            continue;
                        }
                        if (similarity < std::max(base, 0.55f)) continue;
                        pass.evaluate({CandidateOrigin::termCentricMultiWord, phrase, term.text, alias, *tokens, similarity,
                                       L, indexRun(s, L), std::nullopt, wordTimings[static_cast<std::size_t>(s)].startTime,
                                       wordTimings[static_cast<std::size_t>(s + L - 1)].endTime});
                    }
                }
            }
        }

        if (singleForms.empty()) continue;
        const auto bestSingle = [&](const std::string& text) {
            float best = -1.0f;
            std::optional<std::string> alias;
            for (const auto& form : singleForms) {
                const float value = stringSimilarity(text, form.normalized);
                if (value > best) {
                    best = value;
                    alias = form.matchedAlias;
                }
            }
            return std::pair{best, alias};
        };
        for (int p = 0; p < wordCount; ++p) {
            const std::string& w = normalized[static_cast<std::size_t>(p)];
            if (w.empty() || w == normalizedTerm) continue;
            if (pass.vocabularySet.contains(w) && !formSet.contains(w)) {
                if (debugMode) {
                    logger.debug("  Skipping '" + term.text + "': word '" + raw[static_cast<std::size_t>(p)]
                                 + "' matches another vocab term");
                }
                continue;
            }
            auto [similarity, alias] = bestSingle(w);
            int span = 1;
            if (p + 1 < wordCount && !normalized[static_cast<std::size_t>(p + 1)].empty()) {
                const std::string& n = normalized[static_cast<std::size_t>(p + 1)];
                const bool hasThird = p + 2 < wordCount && !normalized[static_cast<std::size_t>(p + 2)].empty();
                const std::string t = hasThird ? normalized[static_cast<std::size_t>(p + 2)] : std::string{};
                const bool nStrong = bestSingle(n).first >= 0.9f;
                if (termLength >= 4 && !nStrong) {
                    for (const auto& form : singleForms) {
                        const float value = stringSimilarity(w + n, form.normalized);
                        if (value > similarity) {
                            similarity = value;
                            alias = form.matchedAlias;
                            span = 2;
                        }
                    }
                }
                if (hasThird && termLength >= 8 && !nStrong && bestSingle(t).first < 0.9f) {
                    for (const auto& form : singleForms) {
                        const float value = stringSimilarity(w + n + t, form.normalized);
                        if (value > similarity) {
                            similarity = value;
                            alias = form.matchedAlias;
                            span = 3;
                        }
                    }
                }
            }
            float threshold = base;
            if (span >= 2) {
                if (threshold <= 0.55f) threshold = 0.55f;
                std::vector<std::string> spanWords(raw.begin() + p, raw.begin() + p + span);
                threshold = checkStopwordRules(w, span, spanWords, term.text, threshold).adjustedMinSimilarity;
                if (similarity < threshold) continue;
            } else {
                threshold = checkLengthRatioRules(w, term.text, similarity, threshold);
                if (checkStopwordRules(w, 1, {raw[static_cast<std::size_t>(p)]}, term.text, threshold).shouldSkip) continue;
                if (similarity < threshold) continue;
            }
            const std::string phrase = span == 1 ? raw[static_cast<std::size_t>(p)] : joinSpan(raw, p, span);
            pass.evaluate({CandidateOrigin::termCentricSingleWord, phrase, term.text, alias, *tokens, similarity, span,
                           indexRun(p, span), std::nullopt, wordTimings[static_cast<std::size_t>(p)].startTime,
                           wordTimings[static_cast<std::size_t>(p + span - 1)].endTime});
        }
    }
    if (config.spotterRescueEnabled && vocabulary.terms.size() <= 10) collectSpotterAnchoredCandidates(pass, normalized);
    return pass.finalize();
}

}  // namespace vocalbrook
