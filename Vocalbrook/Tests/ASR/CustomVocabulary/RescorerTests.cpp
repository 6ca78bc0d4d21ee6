#include "Vocalbrook/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyBoostingSession.h"
#include "Vocalbrook/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyRescorer.h"

#include "TestFixtures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

using namespace vocalbrook;
using VR = VocabularyRescorer;
using vocalbrook::testing::ScopedLogCapture;

namespace {

// Letters, "'", "-" and the word-boundary mark, one piece each, and "▁k"; the blank follows the 31 pieces.
std::shared_ptr<const CtcTokenizer> letterTokenizer()
{
    nlohmann::json vocab = nlohmann::json::object();
    vocab["<unk>"] = 0;
    vocab["\u2581"] = 1;
    for (char c = 'a'; c <= 'z'; ++c) vocab[std::string(1, c)] = 2 + (c - 'a');
    vocab["'"] = 28;
    vocab["-"] = 29;
    vocab["\u2581k"] = 30;
    const nlohmann::json document{{"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", nlohmann::json::array({"\u2581 k"})}}}};
    return std::make_shared<const CtcTokenizer>(*BpeTokenizer::parse(document.dump()));
}

constexpr int vocabularySize = 31;
constexpr int blankId = vocabularySize;
constexpr double frameDuration = 0.08;

// "Audio": every token of every spoken word takes one frame, then one blank frame.
struct Heard {
    CtcLogProbs logProbs;
    std::vector<std::pair<double, double>> wordTimes;
};

Heard hear(const CtcTokenizer& tokenizer, const std::vector<std::string>& spoken)
{
    CtcLogProbs raw;
    Heard heard;
    const auto frame = [&](int id) {
        std::vector<float> logits(vocabularySize + 1, 0.0f);
        logits[static_cast<std::size_t>(id)] = 40.0f;  // peaky, as a trained CTC model is: the others near −40
        raw.push_back(logits);
    };
    for (const std::string& word : spoken) {
        const double start = static_cast<double>(raw.size()) * frameDuration;
        for (int id : tokenizer.encode(word)) {
            frame(id);
            frame(blankId);
        }
        heard.wordTimes.emplace_back(start, static_cast<double>(raw.size()) * frameDuration);
    }
    heard.logProbs = CtcKeywordSpotter::applyLogSoftmax(raw, blankId);
    return heard;
}

// Recognised words over the spoken words' times: each group shares its spoken word's span evenly.
std::vector<TokenTiming> recognised(const Heard& heard, const std::vector<std::vector<std::string>>& groups)
{
    std::vector<TokenTiming> timings;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const auto [start, end] = heard.wordTimes[i];
        const double step = (end - start) / static_cast<double>(groups[i].size());
        for (std::size_t j = 0; j < groups[i].size(); ++j) {
            timings.push_back({"\u2581" + groups[i][j], 0, start + step * static_cast<double>(j),
                               start + step * static_cast<double>(j + 1), 1.0f});
        }
    }
    return timings;
}

VR rescorerFor(std::vector<CustomVocabularyTerm> terms, std::shared_ptr<const CtcTokenizer> tokenizer)
{
    CustomVocabularyContext vocabulary;
    for (CustomVocabularyTerm& term : terms) {
        if (!term.ctcTokenIds) {
            term = CustomVocabularyTerm(term.text, term.weight, term.aliases, std::nullopt, tokenizer->encode(term.text),
                                        term.minSimilarity);
        }
    }
    vocabulary.terms = std::move(terms);
    return VR(CtcKeywordSpotter({}, blankId), vocabulary, VR::Config{true, 3, 1, 2.0f, 0.0f, 0.0f, true}, tokenizer);
}

}  // namespace

TEST(VocabularyRescoring, AudioOfTheTermReplacesTheMisheardSpan)
{
    const auto tokenizer = letterTokenizer();
    const VR rescorer = rescorerFor({CustomVocabularyTerm("Kubernetes")}, tokenizer);
    const Heard heard = hear(*tokenizer, {"we", "deploy", "kubernetes", "daily"});
    const auto timings = recognised(heard, {{"we"}, {"deploy"}, {"cooper", "netes,"}, {"daily"}});

    const auto output = rescorer.ctcTokenRescore("we deploy cooper netes, daily", timings, heard.logProbs, frameDuration,
                                                 4.5f, 0.5, 0.55f);
    EXPECT_EQ(output.text, "we deploy Kubernetes, daily");
    ASSERT_EQ(output.replacements.size(), 1u);
    EXPECT_TRUE(output.wasModified);
    EXPECT_EQ(output.replacements[0].originalWord, "cooper netes,");
    EXPECT_EQ(output.replacements[0].replacementWord, "Kubernetes");
    EXPECT_TRUE(output.replacements[0].reason.starts_with("CTC-vs-CTC (multi-word): 'Kubernetes'=")) << output.replacements[0].reason;

    // The same words over audio that carries them: nothing changes, but the text is rebuilt from the words.
    const Heard plain = hear(*tokenizer, {"we", "deploy", "cooper netes", "daily"});
    const auto kept = rescorer.ctcTokenRescore("we  deploy cooper netes, daily",
                                               recognised(plain, {{"we"}, {"deploy"}, {"cooper", "netes,"}, {"daily"}}),
                                               plain.logProbs, frameDuration, 4.5f, 0.5, 0.55f);
    EXPECT_EQ(kept.text, "we deploy cooper netes, daily");
    EXPECT_FALSE(kept.wasModified);

    // Nothing to work on: the transcript comes back as given.
    EXPECT_EQ(rescorer.ctcTokenRescore("as  given", {}, heard.logProbs, frameDuration, 4.5f, 0.5, 0.55f).text, "as  given");
    EXPECT_EQ(rescorer.ctcTokenRescore("as  given", timings, {}, frameDuration, 4.5f, 0.5, 0.55f).text, "as  given");
}

TEST(VocabularyRescoring, EvidenceRecordsEveryEvaluatedCandidate)
{
    const auto tokenizer = letterTokenizer();
    const VR rescorer = rescorerFor({CustomVocabularyTerm("Kubernetes")}, tokenizer);
    const Heard heard = hear(*tokenizer, {"we", "kubernetes"});
    const auto evidence = rescorer.ctcTokenEvaluateCandidates(
        "we cooper netes", recognised(heard, {{"we"}, {"cooper", "netes"}}), heard.logProbs, frameDuration, 4.5f, 0.5,
        0.55f);
    EXPECT_EQ(evidence.baseWords, (std::vector<std::string>{"we", "cooper", "netes"}));
    ASSERT_FALSE(evidence.candidates.empty());
    const auto& compound = evidence.candidates.front();
    EXPECT_EQ(compound.candidateID, 0);
    EXPECT_EQ(compound.origin, VR::CandidateOrigin::termCentricSingleWord);
    EXPECT_EQ(compound.basePhrase, "cooper netes");
    EXPECT_NEAR(compound.similarity, 0.6363636f, 1e-5f);  // coopernetes against kubernetes, above 0.55
    EXPECT_EQ(compound.wordRange, (IndexRange{1, 3}));
    EXPECT_EQ(compound.tokenRange, (IndexRange{1, 3}));
    EXPECT_EQ(compound.baseTextUTF8Range, (IndexRange{3, 15}));
    EXPECT_TRUE(compound.comparisonPassed);
    EXPECT_EQ(compound.legacyOutcome, VR::LegacyApplicationOutcome::applied);
    for (std::size_t i = 0; i < evidence.candidates.size(); ++i) EXPECT_EQ(evidence.candidates[i].candidateID, static_cast<int>(i));
}

TEST(VocabularyRescoring, ComparisonGuardsAndReasons)
{
    const auto tokenizer = letterTokenizer();
    const VR rescorer = rescorerFor({CustomVocabularyTerm("kubernetes")}, tokenizer);
    const Heard heard = hear(*tokenizer, {"kubernetes"});
    VR::CTCMatchCandidate candidate{VR::CandidateOrigin::wordCentric, "Cooper netties", "kubernetes", std::nullopt,
                                    tokenizer->encode("kubernetes"), 0.6f, 2, {0, 1}, std::nullopt, 0.0,
                                    heard.wordTimes[0].second};
    const auto result = rescorer.evaluateCTCMatch(candidate, heard.logProbs, frameDuration, 4.5f, 100.0);
    EXPECT_TRUE(result.shouldReplace);
    EXPECT_EQ(result.replacement, "Kubernetes");
    ASSERT_TRUE(result.effectiveBoost);  // ten tokens: "▁k" and the other nine letters
    EXPECT_FLOAT_EQ(*result.effectiveBoost, 4.5f * (1.0f + 0.3f * std::log2(10.0f / 3.0f)));

    // A zero frame duration is no window: the candidate stays.
    const auto noWindow = rescorer.evaluateCTCMatch(candidate, heard.logProbs, 0.0, 4.5f, 0.5);
    EXPECT_FALSE(noWindow.shouldReplace);
    EXPECT_EQ(noWindow.reason, "No finite frame window");

    // A boost that only equals the recognised score does not win.
    const VR noBoost(CtcKeywordSpotter({}, blankId), rescorer.vocabulary, VR::Config{false, 3, 1, 2.0f, 0, 0, true}, tokenizer);
    candidate.originalPhrase = "kubernetes";
    const auto tie = noBoost.evaluateCTCMatch(candidate, heard.logProbs, frameDuration, 0.0f, 0.5);
    EXPECT_FALSE(tie.shouldReplace);
    EXPECT_NE(tie.reason.find(" <= "), std::string::npos) << tie.reason;

    const VR blind(CtcKeywordSpotter({}, blankId), rescorer.vocabulary, VR::Config::defaultConfig(), nullptr);
    EXPECT_EQ(blind.evaluateCTCMatch(candidate, heard.logProbs, frameDuration, 4.5f, 0.5).reason, "No tokenizer available");

    EXPECT_FLOAT_EQ(rescorer.checkLengthRatioRules("kube", "Kubernetes", 0.5f, 0.5f), 0.8f);
    EXPECT_FLOAT_EQ(rescorer.checkLengthRatioRules("kuber", "Kubernetes", 0.5f, 0.5f), 0.5f);
    EXPECT_TRUE(rescorer.checkStopwordRules("the", 1, {"the"}, "Kube", 0.5f).shouldSkip);
    EXPECT_FLOAT_EQ(rescorer.checkStopwordRules("the", 2, {"the", "cube"}, "Kube", 0.55f).adjustedMinSimilarity, 0.85f);
    EXPECT_FLOAT_EQ(rescorer.checkStopwordRules("new", 2, {"new", "cube"}, "Kube", 0.6f).adjustedMinSimilarity, 0.6f);
    EXPECT_EQ(VR::stopwords().size(), 122u);
    EXPECT_EQ(VR::multiWordStopwords().size(), 83u);
    EXPECT_EQ(VR::nonNumericComparisonReason("CTC-vs-CTC: 'x'=-2.00 > 'y'=-3.00", true, true),
              "CTC comparison passed; one or more finite diagnostic scores were unavailable");
    EXPECT_EQ(VR::nonNumericComparisonReason("CTC-vs-CTC: 'x'=-2.00 > 'y'=-3.00", false, false),
              "CTC comparison unavailable: required finite score evidence was missing");
}

TEST(VocabularyRescoring, ArbitrationBySimilarityBucketThenShorterSpan)
{
    const auto pending = [](float similarity, std::vector<int> span, int id) {
        VR::PendingReplacement p;
        p.candidateID = id;
        p.candidate.spanIndices = span;
        p.candidate.spanLength = static_cast<int>(span.size());
        p.candidate.similarity = similarity;
        p.similarity = similarity;
        return p;
    };
    const auto acceptedIds = [](const VR::PendingReplacementArbitration& arbitration) {
        std::vector<int> ids;
        for (const auto& p : arbitration.accepted) ids.push_back(*p.candidateID);
        return ids;
    };
    // 0.91 and 0.90 share bucket 18: the shorter span wins.
    EXPECT_EQ(acceptedIds(VR::arbitratePendingReplacements({pending(0.91f, {3, 4}, 0), pending(0.90f, {4}, 1)}, {})),
              std::vector<int>{1});
    // 0.96 is bucket 19, 0.98 bucket 20: the higher bucket wins whatever the spans.
    EXPECT_EQ(acceptedIds(VR::arbitratePendingReplacements({pending(0.96f, {2}, 0), pending(0.98f, {1, 2, 3}, 1)}, {})),
              std::vector<int>{1});
    // Apart, both are applied in acceptance order.
    EXPECT_EQ(acceptedIds(VR::arbitratePendingReplacements({pending(0.7f, {0}, 0), pending(0.9f, {5}, 1)}, {})),
              (std::vector<int>{1, 0}));
    EXPECT_TRUE(VR::arbitratePendingReplacements({pending(0.9f, {5}, 0)}, {5}).accepted.empty());

    std::vector<VR::CandidateEvidence> records(3);
    for (int i = 0; i < 3; ++i) records[static_cast<std::size_t>(i)].candidateID = i;
    records[0].comparisonPassed = records[1].comparisonPassed = true;
    records[2].legacyOutcome = VR::LegacyApplicationOutcome::rejectedByComparison;
    VR::reconcileLegacyOutcomes(records, {0});
    EXPECT_EQ(records[0].legacyOutcome, VR::LegacyApplicationOutcome::applied);
    EXPECT_EQ(records[1].legacyOutcome, VR::LegacyApplicationOutcome::supersededByOverlap);
    EXPECT_EQ(records[2].legacyOutcome, VR::LegacyApplicationOutcome::rejectedByComparison);
}

TEST(VocabularyRescoring, CandidateMatchingListsTermsBestFirst)
{
    const auto tokenizer = letterTokenizer();
    VR rescorer = rescorerFor({CustomVocabularyTerm("Kubernetes"), CustomVocabularyTerm("Machine Learning"),
                               CustomVocabularyTerm("Strict", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0.9f)},
                              tokenizer);
    const auto cuber = rescorer.findCandidateTermsForWord("cuber", {"netes"}, 0.5f);
    ASSERT_FALSE(cuber.empty());
    EXPECT_EQ(cuber[0].term.text, "Kubernetes");
    EXPECT_EQ(cuber[0].spanLength, 2);
    EXPECT_FLOAT_EQ(cuber[0].similarity, 0.9f);
    const auto machine = rescorer.findCandidateTermsForWord("machine", {"learning", "model"}, 0.5f);
    ASSERT_FALSE(machine.empty());
    EXPECT_EQ(machine[0].term.text, "Machine Learning");
    EXPECT_EQ(machine[0].spanLength, 2);
    EXPECT_EQ(machine[0].similarity, 1.0f);
    EXPECT_TRUE(rescorer.findCandidateTermsForWord("strickt", {}, 0.5f).empty());  // 0.86 under its own 0.9
    EXPECT_TRUE(rescorer.findCandidateTermsForWord("", {"x"}, 0.0f).empty());

    // The tree path finds what the linear path finds for a one-word query.
    rescorer.useBKTree = true;
    rescorer.bkTree.emplace(rescorer.vocabulary.terms);
    const auto tree = rescorer.findCandidateTermsForWord("kubernetis", {}, 0.75f);
    ASSERT_EQ(tree.size(), 1u);
    EXPECT_EQ(tree[0].term.text, "Kubernetes");
}

TEST(VocabularyBoosting, DetectedTermsOncePerTermInOrderOfFirstAppearance)
{
    const auto detection = [](std::string text, double start) {
        CtcKeywordSpotter::KeywordDetection d;
        d.term = CustomVocabularyTerm(std::move(text));
        d.startTime = start;
        return d;
    };
    EXPECT_EQ(CustomVocabularyBoostingSession::detectedTermTexts(
                  {detection("KUBE", 3.0), detection("Postgres", 2.0), detection("kube", 1.0)}),
              (std::vector<std::string>{"kube", "Postgres"}));

    const auto& itn = CustomVocabularyBoostingSession::itnDefaultConfig();
    EXPECT_FLOAT_EQ(itn.spotterRescueMinSimilarity, 0.3f);
    EXPECT_FLOAT_EQ(itn.spotterRescueMultiWordMinSimilarity, 0.5f);
}
