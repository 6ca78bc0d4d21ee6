#include "Naming/Voices/SpeakerMatcher.h"

#include "Support/Logging.h"

#include <openssl/rand.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

TALLYHOLLOW_LOG(lcMatcher, "SpeakerMatcher")

namespace {

// "%f" without the process locale: a German LC_NUMERIC must not turn the point into a comma.
std::string fixed6(float value)
{
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, double(value), std::chars_format::fixed, 6);
    return ec == std::errc {} ? std::string(buffer, end) : std::string("nan");
}

// The database's own message (never meeting text), without linking the database layer here.
QString storeErrorText(const DatabaseError& error)
{
    return QString::fromStdString(error.detail) + QStringLiteral(" (SQLite %1)").arg(error.sqliteCode);
}

void logLine(const std::string& text)
{
    qCInfo(lcMatcher).noquote() << QString::fromStdString(text);
}

enum class Track { app, mic, single };

Track trackOf(const std::string& label)
{
    if (label.starts_with("R_")) {
        return Track::app;
    }
    if (label.starts_with("M_")) {
        return Track::mic;
    }
    return Track::single;
}

bool spansOverlap(std::span<const SpeakerMatcher::Span> spans, const std::string& a, const std::string& b)
{
    for (const auto& first : spans) {
        if (first.speaker != a) {
            continue;
        }
        for (const auto& second : spans) {
            // Turns that only touch do not overlap.
            if (second.speaker == b && first.start < second.end && second.start < first.end) {
                return true;
            }
        }
    }
    return false;
}

float firstDistance(const SpeakerMatcher::VerboseMatch& match)
{
    return match.topCandidates.empty() ? std::numeric_limits<float>::infinity()
                                       : SpeakerMatcher::distance(match.topCandidates.front());
}

// Two speakers of one track that talk at the same time are never the same person: of each such
// pair that took one name, the farther one (the later label on a tie) gives it back. Every pair
// is judged on the matches as they came in, so the visiting order does not matter.
void rejectOverlappingSameTrackMatches(std::map<std::string, SpeakerMatcher::VerboseMatch>& result,
                                       std::span<const SpeakerMatcher::Span> spans)
{
    const auto snapshot = result;
    std::vector<std::string> matched;
    for (const auto& [label, match] : snapshot) {
        if (match.assignedName != label) {
            matched.push_back(label);
        }
    }
    for (std::size_t i = 0; i < matched.size(); ++i) {
        for (std::size_t j = i + 1; j < matched.size(); ++j) {
            const std::string& a = matched[i];
            const std::string& b = matched[j];
            const auto& matchA = snapshot.at(a);
            const auto& matchB = snapshot.at(b);
            if (matchA.assignedName != matchB.assignedName || trackOf(a) != trackOf(b) || !spansOverlap(spans, a, b)) {
                continue;
            }
            const std::string& loser = firstDistance(matchA) <= firstDistance(matchB) ? b : a;
            result[loser].assignedName = loser;
        }
    }
}

std::optional<SpeakerVoiceBaseline> baselineOf(const StoredSpeaker& speaker)
{
    return speaker.legacyBaseline ? speaker.legacyBaseline : SpeakerMatcher::inferredBaseline(speaker);
}

}  // namespace

std::string randomUuidText()
{
    std::array<unsigned char, 16> bytes {};
    if (RAND_bytes(bytes.data(), int(bytes.size())) != 1) {
        throw std::runtime_error("RAND_bytes failed");
    }
    bytes[6] = (bytes[6] & 0x0F) | 0x40;
    bytes[8] = (bytes[8] & 0x3F) | 0x80;
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += '-';
        }
        text += hex[bytes[i] >> 4];
        text += hex[bytes[i] & 0xF];
    }
    return text;
}

SpeakerMatcher::SpeakerMatcher(std::shared_ptr<SpeakerProfileStore> store, float threshold, float confidenceMargin,
                               VoicePseudonymizer pseudonyms, Clock clock)
    : m_store(std::move(store))
    , m_threshold(threshold)
    , m_confidenceMargin(confidenceMargin)
    , m_pseudonyms(pseudonyms)
    , m_clock(std::move(clock))
{
    if (!m_store) {
        m_store = std::make_shared<NoSpeakerProfileStore>();
    }
}

VoiceTimestamp SpeakerMatcher::now() const
{
    if (m_clock) {
        return m_clock();
    }
    return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

bool SpeakerMatcher::persistsProfiles() const
{
    return m_store->isPersistent();
}

std::optional<std::vector<StoredSpeaker>> SpeakerMatcher::loadDBOrNil() const
{
    auto speakers = m_store->loadSpeakerProfiles();
    if (!speakers) {
        qCCritical(lcMatcher).noquote() << "Failed to read speaker DB:" << storeErrorText(speakers.error());
        return std::nullopt;
    }
    return std::move(*speakers);
}

bool SpeakerMatcher::replaceDBSnapshot(const std::vector<StoredSpeaker>& speakers,
                                       const SpeakerProfileWriteContext& context) const
{
    const auto written = m_store->replaceSpeakerProfiles(speakers, context);
    if (!written) {
        qCCritical(lcMatcher).noquote() << "Failed to save speaker DB:" << storeErrorText(written.error());
        return false;
    }
    return true;
}

bool SpeakerMatcher::runMutation(const SpeakerProfileWriteContext& context, const SpeakerProfileStore::Change& change) const
{
    const auto written = m_store->mutateSpeakerProfiles(context, change);
    if (!written) {
        qCCritical(lcMatcher).noquote() << "Speaker DB mutation failed:" << storeErrorText(written.error());
        return false;
    }
    return true;
}

float SpeakerMatcher::cosineDistance(std::span<const float> a, std::span<const float> b)
{
    if (a.empty() || a.size() != b.size()) {
        return 2.0F;
    }
    float dot = 0;
    float normA = 0;
    float normB = 0;
    const float* x = a.data();
    const float* y = b.data();
    for (std::size_t i = 0, n = a.size(); i < n; ++i) {
        dot += x[i] * y[i];
        normA += x[i] * x[i];
        normB += y[i] * y[i];
    }
    const float product = std::sqrt(normA) * std::sqrt(normB);
    // Also false for NaN, which then counts as not comparable.
    if (!(product > 0)) {
        return 2.0F;
    }
    return 1.0F - dot / product;
}

float SpeakerMatcher::distance(const TopCandidate& candidate)
{
    return std::min(candidate.sample, candidate.centroid.value_or(missingDistance));
}

std::map<std::string, SpeakerMatcher::VerboseMatch> SpeakerMatcher::matchVerbose(
    const std::map<std::string, Embedding>& embeddings, std::span<const Span> spans, int topK) const
{
    std::vector<StoredSpeaker> voices = loadDBOrNil().value_or(std::vector<StoredSpeaker> {});
    std::erase_if(voices, [](const StoredSpeaker& voice) { return voice.isSynthetic; });
    const std::size_t keep = std::size_t(std::max(topK, 0));

    std::map<std::string, VerboseMatch> result;
    // Distances first, names only for the few candidates kept: (distance, store position)
    // ordered is the stable sort by distance.
    struct Scored {
        float distance;
        std::size_t index;
        float sample;
        std::optional<float> centroid;
    };
    std::vector<Scored> scored(voices.size());
    const auto candidateOf = [&](const Scored& s) { return TopCandidate {voices[s.index].name, s.sample, s.centroid}; };
    for (const auto& [label, embedding] : embeddings) {
        for (std::size_t v = 0; v < voices.size(); ++v) {
            const StoredSpeaker& voice = voices[v];
            float sample = missingDistance;
            for (const Embedding& stored : voice.embeddings) {
                sample = std::min(sample, cosineDistance(embedding, stored));
            }
            std::optional<float> centroid;
            if (voice.centroid) {
                centroid = cosineDistance(embedding, *voice.centroid);
            }
            scored[v] = {std::min(sample, centroid.value_or(missingDistance)), v, sample, centroid};
        }
        const std::size_t ranked = std::min(scored.size(), std::max<std::size_t>(keep, 2));
        std::partial_sort(scored.begin(), scored.begin() + std::ptrdiff_t(ranked), scored.end(),
                          [](const Scored& a, const Scored& b) {
                              return a.distance < b.distance || (a.distance == b.distance && a.index < b.index);
                          });
        std::vector<TopCandidate> candidates;
        for (std::size_t i = 0; i < ranked; ++i) {
            candidates.push_back(candidateOf(scored[i]));
        }
        const TopCandidate* best = candidates.empty() ? nullptr : &candidates[0];
        const TopCandidate* second = candidates.size() < 2 ? nullptr : &candidates[1];
        std::string assigned = label;
        if (best) {
            const float bestDistance = distance(*best);
            const float secondDistance = second ? distance(*second) : missingDistance;
            const float margin = secondDistance - bestDistance;
            if (bestDistance < m_threshold && margin >= m_confidenceMargin) {
                assigned = best->name;
            }
        }
        logMatchDecision(label, best, second, assigned);
        if (candidates.size() > keep) {
            candidates.resize(keep);
        }
        result.emplace(label, VerboseMatch {std::move(assigned), std::move(candidates)});
    }
    if (!spans.empty()) {
        rejectOverlappingSameTrackMatches(result, spans);
    }
    return result;
}

void SpeakerMatcher::logMatchDecision(const std::string& label, const TopCandidate* best, const TopCandidate* second,
                                      const std::string& assigned) const
{
    if (!best) {
        logLine("speaker_match label=" + label + " result=no_candidates");
        return;
    }
    const float bestDistance = distance(*best);
    const float secondDistance = second ? distance(*second) : missingDistance;
    const float margin = secondDistance - bestDistance;
    if (assigned == best->name) {
        logLine("speaker_match_assigned label=" + label + " speaker=" + m_pseudonyms.pseudonym(best->name)
                + " bestDist=" + fixed6(bestDistance) + " secondDist=" + fixed6(secondDistance)
                + " margin=" + fixed6(margin));
    } else if (!(bestDistance < m_threshold)) {
        logLine("speaker_match_rejected label=" + label + " reason=above_threshold dist=" + fixed6(bestDistance)
                + " threshold=" + fixed6(m_threshold) + " candidate=" + m_pseudonyms.pseudonym(best->name));
    } else {
        logLine("speaker_match_rejected label=" + label + " reason=below_margin margin=" + fixed6(margin)
                + " min=" + fixed6(m_confidenceMargin) + " candidate=" + m_pseudonyms.pseudonym(best->name)
                + " runner_up=" + (second ? m_pseudonyms.pseudonym(second->name) : std::string("none")));
    }
}

std::vector<StoredSpeaker> SpeakerMatcher::loadDB() const
{
    return rankByRecency(loadDBOrNil().value_or(std::vector<StoredSpeaker> {}));
}

std::vector<std::string> SpeakerMatcher::allSpeakerNames() const
{
    std::vector<std::string> names;
    for (const StoredSpeaker& speaker : loadDB()) {
        names.push_back(speaker.name);
    }
    return names;
}

std::vector<StoredSpeaker> SpeakerMatcher::rankByRecency(std::vector<StoredSpeaker> speakers)
{
    // Case-insensitive in the user's locale: secondary strength tells accents apart, not case.
    // The C/POSIX locale's collation orders every capital before every small letter; a user
    // without a locale still expects "alice" before "Bob".
    icu::Locale locale = icu::Locale::getDefault();
    if (std::string_view(locale.getVariant()) == "POSIX" || std::string_view(locale.getLanguage()).empty()) {
        locale = icu::Locale::getRoot();
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator {icu::Collator::createInstance(locale, status)};
    if (U_SUCCESS(status) && collator) {
        collator->setStrength(icu::Collator::SECONDARY);
    } else {
        collator.reset();
    }
    const auto nameLess = [&](const std::string& a, const std::string& b) {
        if (!collator) {
            return a < b;
        }
        UErrorCode compareStatus = U_ZERO_ERROR;
        return collator->compareUTF8(a, b, compareStatus) == UCOL_LESS;
    };
    std::vector<StoredSpeaker> used;
    std::vector<StoredSpeaker> unused;
    for (StoredSpeaker& speaker : speakers) {
        (speaker.lastUsed ? used : unused).push_back(std::move(speaker));
    }
    std::ranges::stable_sort(used, [&](const StoredSpeaker& a, const StoredSpeaker& b) {
        if (*a.lastUsed != *b.lastUsed) {
            return *a.lastUsed > *b.lastUsed;
        }
        if (a.useCount != b.useCount) {
            return a.useCount > b.useCount;
        }
        return nameLess(a.name, b.name);
    });
    std::ranges::stable_sort(unused, [&](const StoredSpeaker& a, const StoredSpeaker& b) { return nameLess(a.name, b.name); });
    for (StoredSpeaker& speaker : unused) {
        used.push_back(std::move(speaker));
    }
    return used;
}

SpeakerProfileWriteContext SpeakerMatcher::mergeContext(const std::string& losing, const std::string& winning) const
{
    const auto voices = loadDBOrNil().value_or(std::vector<StoredSpeaker> {});
    const auto first = [&](const std::string& name) -> const StoredSpeaker* {
        const auto found = std::ranges::find(voices, name, &StoredSpeaker::name);
        return found == voices.end() ? nullptr : &*found;
    };
    const StoredSpeaker* loser = first(losing);
    const StoredSpeaker* winner = first(winning);
    if (loser && winner && loser->personID && winner->personID) {
        return SpeakerProfileWriteContext {{}, PersonDeletionReason::merged, {{*loser->personID, *winner->personID}}, now(),
                                           std::nullopt};
    }
    return SpeakerProfileWriteContext::removal(PersonDeletionReason::forgotten, now());
}

SpeakerMatcher::RenameResult SpeakerMatcher::renameSpeaker(const std::string& from, const std::string& to) const
{
    if (from == to) {
        return RenameResult::noop;
    }
    return mutateDB(mergeContext(from, to), [&](std::vector<StoredSpeaker>& voices) {
        const auto old = std::ranges::find(voices, from, &StoredSpeaker::name);
        if (old == voices.end()) {
            return RenameResult::notFound;
        }
        const auto existing = std::ranges::find(voices, to, &StoredSpeaker::name);
        if (existing != voices.end()) {
            *existing = merged(*existing, *old);
            voices.erase(std::ranges::find(voices, from, &StoredSpeaker::name));
            return RenameResult::merged;
        }
        old->name = to;
        return RenameResult::renamed;
    });
}

bool SpeakerMatcher::mergeSpeakers(const std::string& from, const std::string& into) const
{
    if (from == into) {
        return false;
    }
    return mutateDB(mergeContext(from, into), [&](std::vector<StoredSpeaker>& voices) {
        const auto source = std::ranges::find(voices, from, &StoredSpeaker::name);
        const auto target = std::ranges::find(voices, into, &StoredSpeaker::name);
        if (source == voices.end() || target == voices.end()) {
            return false;
        }
        *target = merged(*target, *source);
        std::erase_if(voices, [&](const StoredSpeaker& voice) { return voice.name == from; });
        return true;
    });
}

bool SpeakerMatcher::deleteSpeaker(const std::string& name) const
{
    return mutateDB(SpeakerProfileWriteContext::removal(PersonDeletionReason::forgotten, now()),
                    [&](std::vector<StoredSpeaker>& voices) {
                        const auto found = std::ranges::find(voices, name, &StoredSpeaker::name);
                        if (found == voices.end()) {
                            return false;
                        }
                        voices.erase(found);
                        return true;
                    });
}

StoredSpeaker SpeakerMatcher::merged(const StoredSpeaker& into, const StoredSpeaker& from)
{
    const auto baseline = mergeBaselines(baselineOf(into), baselineOf(from));
    std::vector<SpeakerConfirmation> confirmations = into.confirmations;
    confirmations.insert(confirmations.end(), from.confirmations.begin(), from.confirmations.end());
    auto rebuilt = recomputedSpeaker(into.name, baseline, confirmations, into.isSynthetic && from.isSynthetic,
                                     into.personID);
    // Two voices with no data at all: the survivor stays as it was.
    return rebuilt ? std::move(*rebuilt) : into;
}

std::optional<SpeakerVoiceBaseline> SpeakerMatcher::mergeBaselines(const std::optional<SpeakerVoiceBaseline>& a,
                                                                   const std::optional<SpeakerVoiceBaseline>& b)
{
    if (!a && !b) {
        return std::nullopt;
    }
    const SpeakerVoiceBaseline none;
    const SpeakerVoiceBaseline& first = a ? *a : none;
    const SpeakerVoiceBaseline& second = b ? *b : none;
    SpeakerVoiceBaseline result;
    result.embeddings = first.embeddings;
    result.embeddings.insert(result.embeddings.end(), second.embeddings.begin(), second.embeddings.end());
    if (result.embeddings.size() > maximumRecentSamples) {
        result.embeddings.erase(result.embeddings.begin(),
                                result.embeddings.end() - std::ptrdiff_t(maximumRecentSamples));
    }
    auto centroid = mergeCentroids(first.centroid, first.centroidSampleCount, second.centroid, second.centroidSampleCount);
    result.centroid = centroid.centroid ? std::move(centroid.centroid) : meanEmbedding(result.embeddings);
    result.centroidSampleCount = centroid.count;
    if (first.lastUsed && second.lastUsed) {
        result.lastUsed = std::max(*first.lastUsed, *second.lastUsed);
    } else {
        result.lastUsed = first.lastUsed ? first.lastUsed : second.lastUsed;
    }
    result.useCount = first.useCount + second.useCount;
    return result;
}

bool SpeakerMatcher::updateDB(const std::map<std::string, std::string>& mapping,
                              const std::map<std::string, Embedding>& embeddings,
                              const std::map<std::string, SpeakerAuthorityRecord>& authorities,
                              const std::map<std::string, double>& speakingTimes,
                              const std::optional<std::string>& sourceMeetingSlug,
                              const std::optional<std::set<std::string>>& replaceClusterIDs, bool replaceLegacyBaseline,
                              VoiceTimestamp now) const
{
    if (mapping.empty() && (!replaceClusterIDs || replaceClusterIDs->empty())) {
        return true;
    }
    const SpeakerProfileWriteContext context {authorities, std::nullopt, {}, now, std::nullopt};
    // Not mutateDB: whether the write happened is the answer here.
    return runMutation(context, [&](std::vector<StoredSpeaker>& voices) {
        if (sourceMeetingSlug) {
            voices = removingConfirmations(*sourceMeetingSlug, voices, replaceClusterIDs, true);
        }
        for (const auto& [key, name] : mapping) {
            const auto embedding = embeddings.find(key);
            if (name == key || embedding == embeddings.end()) {
                continue;
            }
            SpeakerConfirmation confirmation;
            confirmation.id = sourceMeetingSlug ? *sourceMeetingSlug + "|" + key : randomUuidText();
            confirmation.sourceMeetingSlug = sourceMeetingSlug;
            confirmation.clusterID = key;
            confirmation.embedding = embedding->second;
            const auto time = speakingTimes.find(key);
            confirmation.speakingTime = time == speakingTimes.end() ? 0.0 : time->second;
            confirmation.createdAt = now;
            const auto voice = std::ranges::find(voices, name, &StoredSpeaker::name);
            if (voice != voices.end()) {
                const auto baseline = replaceLegacyBaseline ? std::nullopt : baselineOf(*voice);
                std::vector<SpeakerConfirmation> confirmations;
                for (const SpeakerConfirmation& earlier : voice->confirmations) {
                    if (earlier.id != confirmation.id) {
                        confirmations.push_back(earlier);
                    }
                }
                confirmations.push_back(std::move(confirmation));
                if (auto rebuilt = recomputedSpeaker(name, baseline, confirmations, false, voice->personID)) {
                    *voice = std::move(*rebuilt);
                }
            } else if (auto created = recomputedSpeaker(name, std::nullopt, {confirmation}, false, std::nullopt)) {
                voices.push_back(std::move(*created));
            }
        }
    });
}

std::optional<Embedding> SpeakerMatcher::meanEmbedding(std::span<const Embedding> embeddings)
{
    if (embeddings.empty() || embeddings.front().empty()) {
        return std::nullopt;
    }
    const std::size_t length = embeddings.front().size();
    Embedding sum(length, 0.0F);
    for (const Embedding& embedding : embeddings) {
        if (embedding.size() != length) {
            return std::nullopt;
        }
        for (std::size_t i = 0; i < length; ++i) {
            sum[i] += embedding[i];
        }
    }
    const auto count = static_cast<float>(embeddings.size());
    for (float& value : sum) {
        value /= count;
    }
    return sum;
}

std::optional<SpeakerMatcher::Centroid> SpeakerMatcher::updateCentroid(const std::optional<Embedding>& current,
                                                                       std::int64_t count, const Embedding& with)
{
    if (with.empty()) {
        return std::nullopt;
    }
    if (!current || current->empty()) {
        return Centroid {with, 1};
    }
    if (current->size() != with.size()) {
        return std::nullopt;
    }
    const auto weight = static_cast<float>(count);
    Embedding next(with.size());
    for (std::size_t i = 0; i < with.size(); ++i) {
        next[i] = ((*current)[i] * weight + with[i]) / (weight + 1.0F);
    }
    return Centroid {std::move(next), count + 1};
}

SpeakerMatcher::MergedCentroid SpeakerMatcher::mergeCentroids(const std::optional<Embedding>& a, std::int64_t aCount,
                                                              const std::optional<Embedding>& b, std::int64_t bCount)
{
    const std::int64_t total = aCount + bCount;
    if (a && b) {
        if (a->size() == b->size() && !a->empty()) {
            const auto divisor = static_cast<float>(total < 2 ? 1 : total);
            const float aWeight = static_cast<float>(aCount) / divisor;
            const float bWeight = static_cast<float>(bCount) / divisor;
            Embedding merged(a->size());
            for (std::size_t i = 0; i < a->size(); ++i) {
                merged[i] = (*a)[i] * aWeight + (*b)[i] * bWeight;
            }
            return {std::move(merged), total};
        }
        return {bCount > aCount ? b : a, total};
    }
    if (a) {
        return {a, total};
    }
    return {b, total};
}

std::optional<SpeakerVoiceBaseline> SpeakerMatcher::inferredBaseline(const StoredSpeaker& speaker)
{
    if (!speaker.confirmations.empty() || (speaker.embeddings.empty() && !speaker.centroid)) {
        return std::nullopt;
    }
    return SpeakerVoiceBaseline {speaker.embeddings, speaker.centroid, speaker.centroidSampleCount, speaker.lastUsed,
                                 speaker.useCount};
}

std::optional<StoredSpeaker> SpeakerMatcher::recomputedSpeaker(const std::string& name,
                                                               const std::optional<SpeakerVoiceBaseline>& baseline,
                                                               const std::vector<SpeakerConfirmation>& confirmations,
                                                               bool isSynthetic,
                                                               const std::optional<std::string>& personID)
{
    if (!baseline && confirmations.empty()) {
        return std::nullopt;
    }
    StoredSpeaker speaker;
    speaker.name = name;
    if (baseline) {
        speaker.embeddings = baseline->embeddings;
        speaker.centroid = baseline->centroid ? baseline->centroid : meanEmbedding(baseline->embeddings);
        speaker.centroidSampleCount = baseline->centroidSampleCount;
        if (speaker.centroidSampleCount == 0 && speaker.centroid) {
            speaker.centroidSampleCount = std::int64_t(baseline->embeddings.size());
        }
        speaker.lastUsed = baseline->lastUsed;
        speaker.useCount = baseline->useCount;
    }
    std::vector<const SpeakerConfirmation*> byTime;
    for (const SpeakerConfirmation& confirmation : confirmations) {
        byTime.push_back(&confirmation);
    }
    std::ranges::stable_sort(byTime, {}, [](const SpeakerConfirmation* c) { return c->createdAt; });
    for (const SpeakerConfirmation* confirmation : byTime) {
        speaker.embeddings.push_back(confirmation->embedding);
        if (speaker.embeddings.size() > maximumRecentSamples) {
            speaker.embeddings.erase(speaker.embeddings.begin(),
                                     speaker.embeddings.end() - std::ptrdiff_t(maximumRecentSamples));
        }
        if (confirmation->speakingTime >= minimumCentroidSpeech) {
            if (auto updated = updateCentroid(speaker.centroid, speaker.centroidSampleCount, confirmation->embedding)) {
                speaker.centroid = std::move(updated->centroid);
                speaker.centroidSampleCount = updated->count;
            }
        }
        if (!speaker.lastUsed || confirmation->createdAt > *speaker.lastUsed) {
            speaker.lastUsed = confirmation->createdAt;
        }
        speaker.useCount += 1;
    }
    speaker.isSynthetic = isSynthetic;
    speaker.legacyBaseline = baseline;
    speaker.confirmations = confirmations;
    speaker.personID = personID;
    return speaker;
}

std::vector<StoredSpeaker> SpeakerMatcher::removingConfirmations(const std::string& slug,
                                                                 std::span<const StoredSpeaker> speakers,
                                                                 const std::optional<std::set<std::string>>& clusterIDs,
                                                                 bool preserveEmptyProfiles)
{
    std::vector<StoredSpeaker> result;
    for (const StoredSpeaker& speaker : speakers) {
        std::vector<SpeakerConfirmation> kept;
        for (const SpeakerConfirmation& confirmation : speaker.confirmations) {
            const bool fromMeeting = confirmation.sourceMeetingSlug == slug;
            // An empty set names no cluster, so it removes nothing.
            const bool listed = !clusterIDs || clusterIDs->contains(confirmation.clusterID);
            if (!(fromMeeting && listed)) {
                kept.push_back(confirmation);
            }
        }
        const auto baseline = speaker.legacyBaseline ? speaker.legacyBaseline : inferredBaseline(speaker);
        if (auto rebuilt = recomputedSpeaker(speaker.name, baseline, kept, speaker.isSynthetic, speaker.personID)) {
            result.push_back(std::move(*rebuilt));
        } else if (preserveEmptyProfiles) {
            StoredSpeaker empty;
            empty.name = speaker.name;
            empty.isSynthetic = speaker.isSynthetic;
            empty.personID = speaker.personID;
            result.push_back(std::move(empty));
        }
    }
    return result;
}
