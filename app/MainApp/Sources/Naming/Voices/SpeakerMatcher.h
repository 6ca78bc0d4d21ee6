#pragma once

#include "Naming/Voices/RecognitionEvent.h"
#include "Naming/Voices/SpeakerAuthorityRecord.h"
#include "Naming/Voices/SpeakerProfileStore.h"
#include "Naming/Voices/SpeakerProfileWriteContext.h"
#include "Naming/Voices/VoicePseudonymizer.h"
#include "Naming/Voices/VoiceRecords.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

// The known-voice matcher of one workspace, and the one door to that workspace's saved voices:
// matching, listing, renaming, merging, deleting and folding confirmed names back in. It holds
// no voices and no lock: every call reads its store afresh, synchronously, so callers stay off
// the GUI thread. Store failures never reach the caller; they are logged and answered as if no
// voice were found.
class SpeakerMatcher {
public:
    // One diarized speaker turn, in seconds.
    struct Span {
        double start = 0;
        double end = 0;
        std::string speaker;
        friend bool operator==(const Span&, const Span&) = default;
    };
    struct VerboseMatch {
        std::string assignedName;  // the accepted voice's name, or the label itself
        std::vector<TopCandidate> topCandidates;  // closest first
        friend bool operator==(const VerboseMatch&, const VerboseMatch&) = default;
    };
    enum class RenameResult { renamed, merged, notFound, noop };

    // A running centroid with the number of samples folded into it.
    struct Centroid {
        Embedding centroid;
        std::int64_t count = 0;
        friend bool operator==(const Centroid&, const Centroid&) = default;
    };
    struct MergedCentroid {
        std::optional<Embedding> centroid;
        std::int64_t count = 0;
        friend bool operator==(const MergedCentroid&, const MergedCentroid&) = default;
    };

    static constexpr float defaultThreshold = 0.4F;
    static constexpr float defaultConfidenceMargin = 0.1F;
    // The distance of a voice without samples or without a centroid.
    static constexpr float missingDistance = std::numeric_limits<float>::max();
    // Speech shorter than this adds a sample but leaves the centroid alone.
    static constexpr double minimumCentroidSpeech = 3.0;
    static constexpr std::size_t maximumRecentSamples = 3;

    using Clock = std::function<VoiceTimestamp()>;

    SpeakerMatcher(std::shared_ptr<SpeakerProfileStore> store, float threshold, float confidenceMargin,
                   VoicePseudonymizer pseudonyms, Clock clock = {});

    bool persistsProfiles() const;

    // --- Store doors --------------------------------------------------------------------------
    // None when the read failed (logged).
    std::optional<std::vector<StoredSpeaker>> loadDBOrNil() const;
    // Whether the store took the whole list.
    bool replaceDBSnapshot(const std::vector<StoredSpeaker>& speakers, const SpeakerProfileWriteContext& context) const;
    // The change's value once the changed list is written. When the store fails, the answer is
    // the change run on an empty list, as though it never ran: a change that did not stick
    // never reports success.
    template <class F>
    auto mutateDB(const SpeakerProfileWriteContext& context, F change) const
        -> std::invoke_result_t<F&, std::vector<StoredSpeaker>&>
    {
        using Value = std::invoke_result_t<F&, std::vector<StoredSpeaker>&>;
        if constexpr (std::is_void_v<Value>) {
            if (!runMutation(context, [&](std::vector<StoredSpeaker>& speakers) { change(speakers); })) {
                std::vector<StoredSpeaker> none;
                change(none);
            }
        } else {
            std::optional<Value> value;
            if (runMutation(context, [&](std::vector<StoredSpeaker>& speakers) { value = change(speakers); })
                && value) {
                return std::move(*value);
            }
            std::vector<StoredSpeaker> none;
            return change(none);
        }
    }

    // --- Matching ------------------------------------------------------------------------------
    // One entry per label. With spans, two labels of one track that talk at the same time never
    // keep the same name.
    std::map<std::string, VerboseMatch> matchVerbose(const std::map<std::string, Embedding>& embeddings,
                                                     std::span<const Span> spans, int topK) const;
    // 1 − cos in float32; 2 for empty, unequal-length, zero or NaN vectors.
    static float cosineDistance(std::span<const float> a, std::span<const float> b);
    // The candidate's ranking distance: the smaller of sample and centroid.
    static float distance(const TopCandidate& candidate);

    // --- Saved-voice operations -----------------------------------------------------------------
    std::vector<StoredSpeaker> loadDB() const;  // by recency
    std::vector<std::string> allSpeakerNames() const;
    static std::vector<StoredSpeaker> rankByRecency(std::vector<StoredSpeaker> speakers);
    RenameResult renameSpeaker(const std::string& from, const std::string& to) const;
    bool mergeSpeakers(const std::string& from, const std::string& into) const;
    bool deleteSpeaker(const std::string& name) const;
    static StoredSpeaker merged(const StoredSpeaker& into, const StoredSpeaker& from);
    static std::optional<SpeakerVoiceBaseline> mergeBaselines(const std::optional<SpeakerVoiceBaseline>& a,
                                                              const std::optional<SpeakerVoiceBaseline>& b);
    // Count-weighted mean of two centroids, carrying the total count.
    static MergedCentroid mergeCentroids(const std::optional<Embedding>& a, std::int64_t aCount,
                                         const std::optional<Embedding>& b, std::int64_t bCount);

    // --- Confirmations --------------------------------------------------------------------------
    // Folds confirmed names into the saved voices in one mutation. False only when the store
    // refused the write (nothing was saved); true also when there was nothing to write.
    bool updateDB(const std::map<std::string, std::string>& mapping, const std::map<std::string, Embedding>& embeddings,
                  const std::map<std::string, SpeakerAuthorityRecord>& authorities,
                  const std::map<std::string, double>& speakingTimes,
                  const std::optional<std::string>& sourceMeetingSlug,
                  const std::optional<std::set<std::string>>& replaceClusterIDs, bool replaceLegacyBaseline,
                  VoiceTimestamp now) const;

    // None for an empty list, an empty first vector, or vectors of different lengths.
    static std::optional<Embedding> meanEmbedding(std::span<const Embedding> embeddings);
    // (current × count + new) ÷ (count + 1); none for an empty vector or a length mismatch.
    static std::optional<Centroid> updateCentroid(const std::optional<Embedding>& current, std::int64_t count,
                                                  const Embedding& with);
    // The older voice data of a voice that has samples or a centroid but no confirmations.
    static std::optional<SpeakerVoiceBaseline> inferredBaseline(const StoredSpeaker& speaker);
    // The voice rebuilt from its baseline and confirmations; none without either.
    static std::optional<StoredSpeaker> recomputedSpeaker(const std::string& name,
                                                          const std::optional<SpeakerVoiceBaseline>& baseline,
                                                          const std::vector<SpeakerConfirmation>& confirmations,
                                                          bool isSynthetic, const std::optional<std::string>& personID);
    // Every voice rebuilt without the confirmations of meeting `slug` (only those of
    // `clusterIDs` when given and not empty). A voice left with nothing is kept empty with
    // `preserveEmptyProfiles`, else dropped.
    static std::vector<StoredSpeaker> removingConfirmations(const std::string& slug,
                                                            std::span<const StoredSpeaker> speakers,
                                                            const std::optional<std::set<std::string>>& clusterIDs,
                                                            bool preserveEmptyProfiles);

private:
    bool runMutation(const SpeakerProfileWriteContext& context, const SpeakerProfileStore::Change& change) const;
    SpeakerProfileWriteContext mergeContext(const std::string& losing, const std::string& winning) const;
    void logMatchDecision(const std::string& label, const TopCandidate* best, const TopCandidate* second,
                          const std::string& assigned) const;
    VoiceTimestamp now() const;

    std::shared_ptr<SpeakerProfileStore> m_store;
    float m_threshold;
    float m_confidenceMargin;
    VoicePseudonymizer m_pseudonyms;
    Clock m_clock;
};

// A random UUID in its upper-case 8-4-4-4-12 text.
std::string randomUuidText();
