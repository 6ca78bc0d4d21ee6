#include "CanaryKeywordBooster.h"

#include "Vocalbrook/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyRescorer.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace vocalbrook {

namespace {

constexpr int kCtcBlankId = 1024;

std::vector<std::string> wordsOf(const std::string& text)
{
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto space = text.find(' ', start);
        const std::size_t end = space == std::string::npos ? text.size() : space;
        if (end > start) words.push_back(text.substr(start, end - start));
        if (space == std::string::npos) break;
        start = space + 1;
    }
    return words;
}

std::string joined(const std::vector<std::string>& words, std::size_t first, std::size_t count)
{
    std::string text;
    for (std::size_t i = first; i < first + count; ++i) text += (i > first ? " " : "") + words[i];
    return text;
}

std::string lowercased(const std::string& text)
{
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    unicode.toLower();
    std::string lower;
    unicode.toUTF8String(lower);
    return lower;
}

// Lowercase, every punctuation character dropped.
std::string normalized(const std::string& text)
{
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(lowercased(text));
    icu::UnicodeString kept;
    for (int32_t i = 0; i < unicode.length();) {
        const UChar32 c = unicode.char32At(i);
        if (!u_ispunct(c)) kept.append(c);
        i += U16_LENGTH(c);
    }
    std::string text8;
    kept.toUTF8String(text8);
    return text8;
}

struct Entry {
    CustomVocabularyTerm term;
    float score = 0.0f;
    double startTime = 0.0;
};

}  // namespace

CanaryKeywordBooster::CanaryKeywordBooster(std::shared_ptr<const CtcKeywordSpotter> spotter,
                                           std::shared_ptr<const CtcTokenizer> tokenizer, Settings settings)
    : m_spotter(std::move(spotter)), m_tokenizer(std::move(tokenizer)), m_settings(settings)
{
}

std::expected<CanaryKeywordBooster, CanaryKeywordBooster::LoadError>
CanaryKeywordBooster::load(float minScore, float minSimilarity, bool insertOnMiss, float insertScoreFloor)
{
    auto folder = CtcModels::download(std::nullopt, CtcModelVariant::ctc110m);
    if (!folder) return std::unexpected(folder.error());
    auto models = CtcModels::load(*folder, CtcModelVariant::ctc110m);
    if (!models) return std::unexpected(models.error());
    auto tokenizerFolder = CtcTokenizer::getCtcModelDirectory();
    if (!tokenizerFolder) return std::unexpected(tokenizerFolder.error());
    auto tokenizer = CtcTokenizer::load(*tokenizerFolder);
    if (!tokenizer) return std::unexpected(tokenizer.error());
    auto spotter = std::make_shared<const CtcKeywordSpotter>(std::move(*models), kCtcBlankId);
    return CanaryKeywordBooster(std::move(spotter), std::move(*tokenizer),
                                Settings{minScore, minSimilarity, 0.97f, insertOnMiss, insertScoreFloor});
}

CustomVocabularyContext CanaryKeywordBooster::tokenized(const CustomVocabularyContext& vocabulary) const
{
    CustomVocabularyContext result = vocabulary;
    for (CustomVocabularyTerm& term : result.terms) {
        if (term.ctcTokenIds && !term.ctcTokenIds->empty()) continue;
        term = CustomVocabularyTerm(term.text, term.weight, term.aliases, term.tokenIds,
                                    m_tokenizer->bpeTokenizer().encode(term.text, false, true), std::nullopt);
    }
    return result;
}

std::expected<CanaryKeywordBooster::Result, ASRError>
CanaryKeywordBooster::boost(const std::string& transcript, std::span<const float> audioSamples,
                            const CustomVocabularyContext& vocabulary, std::stop_token stopToken) const
{
    auto spotted = m_spotter->spotKeywordsWithLogProbs(audioSamples, tokenized(vocabulary), m_settings.minScore,
                                                       std::move(stopToken));
    if (!spotted) return std::unexpected(spotted.error());
    return apply(transcript, spotted->detections, audioSamples.size(), m_settings);
}

CanaryKeywordBooster::Result CanaryKeywordBooster::apply(const std::string& transcript,
                                                         const std::vector<CtcKeywordSpotter::KeywordDetection>& detections,
                                                         std::size_t sampleCount, const Settings& settings)
{
    // The best detection of every term, the first of equal scores.
    std::map<std::string, Entry> best;
    std::vector<std::string> order;
    for (const auto& detection : detections) {
        if (detection.score < settings.minScore) continue;
        const auto found = best.find(detection.term.textLowercased);
        if (found == best.end()) {
            best.emplace(detection.term.textLowercased, Entry{detection.term, detection.score, detection.startTime});
            order.push_back(detection.term.textLowercased);
        } else if (detection.score > found->second.score) {
            found->second = Entry{detection.term, detection.score, detection.startTime};
        }
    }
    Result result;
    for (const auto& [key, entry] : best) result.detected.push_back(entry.term.text);
    std::sort(result.detected.begin(), result.detected.end());
    if (best.empty()) {
        result.text = transcript;
        return result;
    }

    std::vector<Entry> entries;
    for (const std::string& key : order) entries.push_back(best.at(key));
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        const auto aWords = wordsOf(a.term.text).size();
        const auto bWords = wordsOf(b.term.text).size();
        if (aWords != bWords) return aWords > bWords;
        return a.score > b.score;
    });

    std::vector<std::string> words = wordsOf(transcript);
    const double duration = std::max(static_cast<double>(sampleCount) / 16000.0, 0.001);
    for (const Entry& entry : entries) {
        const std::vector<std::string> termWords = wordsOf(entry.term.text);
        const std::size_t n = std::max<std::size_t>(termWords.size(), 1);
        // Already there only as whole consecutive words: "Ada" is not in "Canada".
        bool present = false;
        const std::string wanted = lowercased(joined(termWords, 0, termWords.size()));
        for (std::size_t at = 0; !wanted.empty() && at + termWords.size() <= words.size() && !present; ++at)
            present = lowercased(joined(words, at, termWords.size())) == wanted;
        if (present) continue;

        std::optional<std::size_t> bestSpan;
        float bestSimilarity = 0.0f;
        if (words.size() >= n) {
            for (std::size_t at = 0; at + n <= words.size(); ++at) {
                const float similarity
                    = VocabularyRescorer::stringSimilarity(normalized(joined(words, at, n)), entry.term.textLowercased);
                if (similarity > bestSimilarity) {
                    bestSimilarity = similarity;
                    bestSpan = at;
                }
            }
        }
        if (bestSpan && bestSimilarity >= settings.minSimilarity && bestSimilarity < settings.maxSimilarity) {
            words.erase(words.begin() + static_cast<std::ptrdiff_t>(*bestSpan),
                        words.begin() + static_cast<std::ptrdiff_t>(*bestSpan + n));
            words.insert(words.begin() + static_cast<std::ptrdiff_t>(*bestSpan), termWords.begin(), termWords.end());
            result.applied.push_back(entry.term.text);
        } else if (settings.insertOnMiss && entry.score >= settings.insertScoreFloor && !words.empty()) {
            const double ratio = std::clamp(entry.startTime / duration, 0.0, 1.0);
            const auto position = std::min<std::size_t>(
                static_cast<std::size_t>(std::round(ratio * static_cast<double>(words.size()))), words.size());
            words.insert(words.begin() + static_cast<std::ptrdiff_t>(position), termWords.begin(), termWords.end());
            result.applied.push_back(entry.term.text);
        }
    }
    result.text = joined(words, 0, words.size());
    return result;
}

}  // namespace vocalbrook
