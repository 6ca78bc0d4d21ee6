#pragma once

#include "Vocalbrook/ASR/Parakeet/ASRError.h"
#include "Vocalbrook/ASR/Parakeet/ASRTypes.h"
#include "Vocalbrook/ASR/Parakeet/SlidingWindow/TDT/AsrModels.h"
#include "Vocalbrook/Shared/Language.h"
#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/AudioSampleSource.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <stop_token>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vocalbrook {

// One decoded token on the recording's global time line.
struct DecodedToken {
    int token = 0;
    std::int64_t timestamp = 0;  // global encoder frame (1280 samples)
    float confidence = 0.0F;
    int duration = 0;  // frames
    friend bool operator==(const DecodedToken&, const DecodedToken&) = default;
};

struct ChunkStartDecision {
    std::int64_t start = 0;  // first kept sample of the chunk
    bool useWarmupPrefix = false;  // may decode preceding audio that it does not keep
    friend bool operator==(const ChunkStartDecision&, const ChunkStartDecision&) = default;
};

struct ChunkLayout {
    std::int64_t chunkSamples = 0;
    std::int64_t strideSamples = 0;
    std::int64_t melContextSamples = 0;
    std::int64_t warmupPrefixSamples = 0;
    friend bool operator==(const ChunkLayout&, const ChunkLayout&) = default;
};

// Where planning of chunk starts stands: the last start given and the next nominal position.
struct ChunkStartCursor {
    explicit ChunkStartCursor(std::int64_t strideSamples) : stride(strideSamples), nominal(strideSamples) { }
    std::int64_t stride = 0;
    std::int64_t nominal = 0;
    std::int64_t previous = 0;  // the first chunk starts at 0
    bool done = false;
};

class AsrManager;

// Token count and confidence sum of one chunk-start plan over the probe chunks.
struct ProbeTotals {
    int count = 0;
    float confidenceSum = 0.0F;
};

// Which chunk-start plan the dual-decode probe chose, with the figures it chose by.
struct DualDecodeChoice {
    char plan = 'A';  // 'A' silence-aligned, 'B' with warm-up prefixes, 'C' fixed stride
    float meanA = 0.0F;
    float meanB = 0.0F;
    float meanC = 0.0F;
    float ratioBA = 1.0F;
    float ratioCA = 1.0F;
    float agreement = 1.0F;
    friend bool operator==(const DualDecodeChoice&, const DualDecodeChoice&) = default;

    static DualDecodeChoice decide(ProbeTotals a, ProbeTotals b, ProbeTotals c, float agreement);
    // "[dual-decode probe] A=(n=…, conf=…) … -> A"; floats in their shortest round-trip form ("1.0", "-inf").
    std::string logLine(int nA, int nB, int nC) const;
};

using SpliceSafeIds = std::unordered_set<int>;
using CaseVariantIds = std::unordered_map<int, int>;

// Plans, merges and repairs the overlapping chunks of one recording longer than a model window.
// Lives for one call; the sample source must outlive it. Reads go through the source in bounded
// blocks, never the whole recording at once. The source may still be filling when process() starts
// (a file being converted): chunks are planned and decoded as their samples arrive, and the
// total given here is replaced by the final count once the source is complete.
class ChunkProcessor {
public:
    static constexpr std::int64_t kFrameSamples = 1280;
    static constexpr std::int64_t kModelWindowSamples = 240000;

    ChunkProcessor(const AudioSampleSource& sampleSource, std::int64_t totalSamples, double overlapSeconds = 2.0,
                   std::int64_t melContextSamples = 1280, int noMelWarmupPrefixFrames = 0);

    std::int64_t totalSamples() const noexcept { return m_totalSamples; }
    double overlapSeconds() const noexcept { return m_overlapSeconds; }

    using ProgressHandler = std::function<void(double)>;
    // Called on the task's thread before a chunk is decoded; a failure fails the task. Lets tests
    // slow or fail one chunk of a pool.
    using ChunkTaskHook = std::function<std::expected<void, ASRError>(int chunkIndex)>;

    // Recognisers over the caller's loaded models; worker 0 is the caller, only borrowed.
    struct WorkerPool {
        std::vector<AsrManager*> workers;
        std::vector<std::unique_ptr<AsrManager>> owned;
    };

    // Decodes the whole recording in overlapping chunks on a pool of recognisers. Worker 0 is
    // `manager`, whose lock is taken per chunk, never across the call. The first failure stops
    // every other chunk, waits for them and is returned; there is no partial result.
    std::expected<ASRResult, ASRError> process(AsrManager& manager, std::chrono::steady_clock::time_point startTime,
                                               const ProgressHandler& progressHandler,
                                               std::optional<Language> language, std::stop_token stopToken = {});
    static std::optional<WorkerPool> makeWorkerPool(AsrManager& manager, int count);

    // The sequential road: probes three chunk-start plans on the first chunks, then decodes the
    // rest under the chosen one on the first worker. No seam-gap repair.
    std::expected<ASRResult, ASRError>
    processWithDualDecodeArbitration(AsrManager& manager, const std::vector<AsrManager*>& workers, int decoderLayers,
                                     std::int64_t maxModelSamples, std::chrono::steady_clock::time_point startTime,
                                     const ProgressHandler& progressHandler, std::optional<Language> language,
                                     std::stop_token stopToken = {});
    void setChunkTaskHook(ChunkTaskHook hook) { m_chunkTaskHook = std::move(hook); }

    // Re-decodes speech that fell into gaps at the seams and inserts what is found inside them.
    std::expected<std::vector<DecodedToken>, ASRError>
    repairSeamGaps(const std::vector<DecodedToken>& tokens, AsrManager& manager, int decoderLayers,
                   std::int64_t maxModelSamples, double minGapSeconds, float speechRmsThreshold,
                   const std::optional<SpliceSafeIds>& spliceSafeTokenIds, const Vocabulary& vocabulary,
                   std::optional<Language> language, std::stop_token stopToken = {}) const;

    // Layout and start planning.
    ChunkLayout chunkLayout(bool melChunkContext, std::optional<AsrModelVersion> modelVersion) const;
    std::int64_t strideSamples(std::int64_t chunkSamples) const;
    std::vector<ChunkStartDecision> regularChunkStarts(std::int64_t strideSamples) const;
    std::expected<std::vector<ChunkStartDecision>, AudioSourceError> silenceAlignedChunkStarts(
        std::int64_t chunkSamples, std::int64_t strideSamples, bool canUseWarmupPrefix) const;
    // The starts one at a time, from the audio near each alone: `total` is the recording's length,
    // or while that is unknown the samples ready so far, which must then exceed planningReach().
    // None once the starts reach the end.
    std::expected<std::optional<ChunkStartDecision>, AudioSourceError>
    nextChunkStart(ChunkStartCursor& cursor, std::int64_t chunkSamples, bool silenceAligned, bool canUseWarmupPrefix,
                   std::int64_t total) const;
    // Every sample the next start depends on lies before this.
    static std::int64_t planningReach(const ChunkStartCursor& cursor, std::int64_t chunkSamples);
    std::expected<bool, AudioSourceError> shouldUseWarmupPrefix(std::int64_t at) const;
    std::expected<float, AudioSourceError> boundaryEnergyScore(std::int64_t centeredAt,
                                                               std::int64_t halfWindowSamples) const;
    std::expected<std::int64_t, AudioSourceError> speechEndSamples() const;

    // Joining token lists at the seams.
    std::vector<DecodedToken> mergeChunks(const std::vector<DecodedToken>& left, const std::vector<DecodedToken>& right,
                                          const std::optional<SpliceSafeIds>& spliceSafeTokenIds,
                                          const std::optional<CaseVariantIds>& caseVariantIds) const;
    std::vector<DecodedToken> collapseSeamWordDuplicates(const std::vector<DecodedToken>& tokens,
                                                         const Vocabulary& vocabulary) const;
    static std::optional<SpliceSafeIds> spliceSafeTokenIds(const Vocabulary& vocabulary);
    static std::optional<CaseVariantIds> caseVariantCanonicalIds(const Vocabulary& vocabulary);
    static std::vector<DecodedToken> enforceMonotonicTimestamps(std::vector<DecodedToken> tokens);

    // Measures of the seam-gap repair.
    std::expected<float, AudioSourceError> adaptiveSpeechRmsThreshold() const;
    // The same in two steps, so the levels can be gathered while the recording arrives: the RMS of
    // each whole frame in [fromFrame, toFrame) that is not silent, then the threshold from all of them.
    std::expected<void, AudioSourceError> addSpeechLevels(std::vector<float>& levels, std::int64_t fromFrame,
                                                          std::int64_t toFrame) const;
    // The same over samples already read, a frame from their first: a chunk's worker takes the
    // levels of its share of the recording from the chunk it holds.
    static void addSpeechLevels(std::vector<float>& levels, std::span<const float> frames);
    static float speechRmsThresholdOf(std::vector<float> levels);
    std::expected<double, AudioSourceError> speechLikeSeconds(std::int64_t from, std::int64_t to,
                                                              float threshold) const;

private:
    std::expected<std::vector<DecodedToken>, ASRError>
    decodeOneChunk(std::int64_t chunkStart, std::int64_t chunkSamples, std::int64_t warmupSamples,
                   std::int64_t speechEndSamples, AsrManager& worker, TdtDecoderState& state,
                   std::int64_t maxModelSamples, std::optional<Language> language, std::vector<float>& samples,
                   const std::stop_token& stopToken) const;
    std::expected<bool, AudioSourceError> shouldUseWarmupPrefix(std::int64_t at, std::int64_t total) const;
    std::expected<float, AudioSourceError> boundaryEnergyScore(std::int64_t centeredAt, std::int64_t halfWindowSamples,
                                                               std::int64_t total) const;
    ASRResult buildResult(AsrManager& manager, const std::vector<DecodedToken>& tokens,
                          std::chrono::steady_clock::time_point startTime) const;

    // Samples [from, to) clipped to the recording, in a zero-filled buffer of to − from.
    std::expected<std::vector<float>, AudioSourceError> read(std::int64_t from, std::int64_t to) const;
    // The same into `buffer`, whose storage is kept: chunk after chunk it needs no new allocation.
    std::expected<void, AudioSourceError> readInto(std::int64_t from, std::int64_t to,
                                                   std::vector<float>& buffer) const;

    const AudioSampleSource* m_source;
    std::int64_t m_totalSamples;
    double m_overlapSeconds;
    std::int64_t m_melContextSamples;
    int m_noMelWarmupPrefixFrames;
    AppLogger m_logger{"ChunkProcessor"};
    ChunkTaskHook m_chunkTaskHook;
};

}  // namespace vocalbrook
