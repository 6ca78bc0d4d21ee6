#include "Vocalbrook/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.h"

#include "Vocalbrook/ASR/Parakeet/SlidingWindow/TDT/AsrManager.h"
#include "Vocalbrook/Shared/NumberText.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vocalbrook {

namespace {

constexpr std::int64_t kDualDecodeArbitrationFrame = ChunkProcessor::kFrameSamples;
constexpr std::int64_t kChunkSamples = 239360;
constexpr std::int64_t kMaxWarmupSamples = 8960;  // 7 frames
constexpr float kMinusInfinity = -std::numeric_limits<float>::infinity();

float mean(ProbeTotals totals)
{
    return totals.count >= 1 ? totals.confidenceSum / static_cast<float>(totals.count) : kMinusInfinity;
}

}  // namespace

DualDecodeChoice DualDecodeChoice::decide(ProbeTotals a, ProbeTotals b, ProbeTotals c, float agreement)
{
    DualDecodeChoice choice;
    choice.meanA = mean(a);
    choice.meanB = mean(b);
    choice.meanC = mean(c);
    if (a.count >= 1) {
        choice.ratioBA = static_cast<float>(b.count) / static_cast<float>(a.count);
        choice.ratioCA = static_cast<float>(c.count) / static_cast<float>(a.count);
    }
    choice.agreement = agreement;
    if (a.count >= 1 && choice.ratioCA >= 1.15F && agreement >= 0.75F && choice.meanC <= choice.meanA + 0.03F
        && choice.meanC >= choice.meanA - 0.03F) {
        choice.plan = 'C';
    } else if (choice.ratioBA < 0.6F || choice.ratioBA > 0.9F) {
        choice.plan = 'A';
    } else {
        choice.plan = choice.meanA + 0.001F < choice.meanB ? 'B' : 'A';
    }
    return choice;
}

std::string DualDecodeChoice::logLine(int nA, int nB, int nC) const
{
    using numbertext::shortestFloat;
    return "[dual-decode probe] A=(n=" + std::to_string(nA) + ", conf=" + shortestFloat(meanA) + ") B=(n="
           + std::to_string(nB) + ", conf=" + shortestFloat(meanB) + ") C=(n=" + std::to_string(nC)
           + ", conf=" + shortestFloat(meanC) + ") B/A=" + shortestFloat(ratioBA) + " C/A=" + shortestFloat(ratioCA)
           + " C-agree=" + shortestFloat(agreement) + " -> " + std::string(1, plan);
}

std::expected<std::vector<DecodedToken>, ASRError>
ChunkProcessor::decodeOneChunk(std::int64_t chunkStart, std::int64_t chunkSamples, std::int64_t warmupSamples,
                               std::int64_t speechEndSamples, AsrManager& worker, TdtDecoderState& state,
                               std::int64_t maxModelSamples, std::optional<Language> language,
                               std::vector<float>& samples, const std::stop_token& stopToken) const
{
    const std::int64_t T = m_totalSamples;
    const std::int64_t remaining = std::min(T, speechEndSamples) - chunkStart;
    if (chunkStart + std::max(chunkSamples - warmupSamples, kDualDecodeArbitrationFrame) >= T && chunkStart >= 1 && remaining >= 1) {
        // The last chunk takes as much earlier audio as fits beside its remaining speech.
        const std::int64_t room = (chunkSamples - remaining) / kDualDecodeArbitrationFrame * kDualDecodeArbitrationFrame;
        if (room > 0) warmupSamples = std::max(warmupSamples, std::min(room, chunkStart / kDualDecodeArbitrationFrame * kDualDecodeArbitrationFrame));
    }
    const std::int64_t span = std::max(chunkSamples - warmupSamples, kDualDecodeArbitrationFrame);
    const std::int64_t chunkEnd = chunkStart + span;
    if (chunkStart >= std::min(chunkEnd, T)) return std::vector<DecodedToken>{};
    const std::int64_t readEnd = chunkEnd < T ? chunkEnd : std::min(speechEndSamples, T);
    if (chunkStart >= readEnd) return std::vector<DecodedToken>{};
    const std::int64_t readStart = chunkStart - warmupSamples;
    // The caller's buffer keeps its storage from chunk to chunk.
    auto copied = readInto(readStart, readEnd, samples);
    if (!copied) return std::unexpected(ASRError::audioFailed(copied.error().userMessage()));
    const auto count = static_cast<std::int64_t>(samples.size());
    if (count == 0) return std::vector<DecodedToken>{};

    state.reset();
    samples.resize(static_cast<std::size_t>(std::max(count, maxModelSamples)), 0.0F);
    WindowDecodeOptions options;
    options.originalLength = static_cast<int>(count);
    options.actualAudioFrames = static_cast<int>((count + kDualDecodeArbitrationFrame - 1) / kDualDecodeArbitrationFrame);
    options.isLastChunk = chunkEnd >= T;
    options.globalFrameOffset = static_cast<int>(readStart / kDualDecodeArbitrationFrame);
    options.language = language;
    if (warmupSamples >= 1) {
        options.emitTokensAfterGlobalFrame = static_cast<int>(chunkStart / kDualDecodeArbitrationFrame);
        options.initialTimeIndexOverride = 0;
    }
    auto decoded = worker.executeMLInferenceWithTimings(samples, options, state, stopToken);
    if (!decoded) return std::unexpected(decoded.error());
    const TdtHypothesis& h = decoded->hypothesis;
    std::vector<DecodedToken> tokens;
    if (h.ySequence.empty() || decoded->encoderSequenceLength == 0) return tokens;
    tokens.reserve(h.ySequence.size());
    if (h.ySequence.size() != h.timestamps.size() || h.ySequence.size() != h.tokenConfidences.size()) {
        return std::unexpected(ASRError::processingFailed("Token, timestamp, and confidence arrays are misaligned"));
    }
    const bool durations = h.tokenDurations.size() == h.ySequence.size();
    for (std::size_t i = 0; i < h.ySequence.size(); ++i) {
        tokens.push_back({h.ySequence[i], h.timestamps[i], h.tokenConfidences[i], durations ? h.tokenDurations[i] : 0});
    }
    return tokens;
}

std::expected<ASRResult, ASRError> ChunkProcessor::processWithDualDecodeArbitration(
    AsrManager& manager, const std::vector<AsrManager*>& workers, int decoderLayers, std::int64_t maxModelSamples,
    std::chrono::steady_clock::time_point startTime, const ProgressHandler& progressHandler,
    std::optional<Language> language, std::stop_token stopToken)
{
    const AppLogger logger("ChunkProcessor");
    const std::int64_t stride = strideSamples(kChunkSamples);
    auto speechEnd = speechEndSamples();
    if (!speechEnd) return std::unexpected(ASRError::audioFailed(speechEnd.error().userMessage()));
    auto planA = silenceAlignedChunkStarts(kChunkSamples, stride, false);
    if (!planA) return std::unexpected(ASRError::audioFailed(planA.error().userMessage()));
    auto planB = silenceAlignedChunkStarts(kChunkSamples, stride, true);
    if (!planB) return std::unexpected(ASRError::audioFailed(planB.error().userMessage()));
    const std::vector<ChunkStartDecision> planC = regularChunkStarts(stride);
    AsrManager& decoder = workers.empty() ? manager : *workers.front();
    const auto countA = static_cast<int>(planA->size());

    // One buffer and one decoder state for every chunk, each reset before a chunk.
    std::vector<float> samples;
    samples.reserve(static_cast<std::size_t>(std::max(kChunkSamples, maxModelSamples)));
    auto state = TdtDecoderState::make(decoderLayers);
    if (!state) return std::unexpected(state.error());
    const auto decode = [&](std::int64_t start, std::int64_t warm) {
        return decodeOneChunk(start, kChunkSamples, warm, *speechEnd, decoder, *state, maxModelSamples, language,
                              samples, stopToken);
    };
    const auto report = [&](double numerator) {
        if (progressHandler) progressHandler(std::min(numerator / static_cast<double>(countA), 1.0));
    };
    const auto warmupOf = [](const ChunkStartDecision& d) { return d.useWarmupPrefix ? std::min(d.start, kMaxWarmupSamples) : 0; };

    std::vector<std::vector<DecodedToken>> chunkTokens;
    if (countA > 0) {
        auto first = decode(planA->front().start, 0);
        if (!first) return std::unexpected(first.error());
        chunkTokens.push_back(std::move(*first));
        report(1.0);

        const int probeEnd = countA > 3 ? 3 : countA - 1;
        std::vector<std::vector<DecodedToken>> probeA, probeB, probeC;
        ProbeTotals totalA, totalB, totalC;
        const auto add = [](std::vector<std::vector<DecodedToken>>& lists, ProbeTotals& totals,
                            const std::vector<DecodedToken>& tokens) {
            lists.push_back(tokens);
            totals.count += static_cast<int>(tokens.size());
            for (const DecodedToken& t : tokens) totals.confidenceSum += t.confidence;
        };
        for (int i = 1; i <= probeEnd; ++i) {
            if (stopToken.stop_requested()) return std::unexpected(ASRError::cancelled());
            const std::int64_t aStart = (*planA)[static_cast<std::size_t>(i)].start;
            auto tokensA = decode(aStart, 0);
            if (!tokensA) return std::unexpected(tokensA.error());
            std::vector<DecodedToken> tokensB = *tokensA;
            if (static_cast<std::size_t>(i) < planB->size()) {
                const ChunkStartDecision& b = (*planB)[static_cast<std::size_t>(i)];
                const std::int64_t warm = warmupOf(b);
                if (warm != 0 || b.start != aStart) {
                    auto decoded = decode(b.start, warm);
                    if (!decoded) return std::unexpected(decoded.error());
                    tokensB = std::move(*decoded);
                }
            }
            std::vector<DecodedToken> tokensC = *tokensA;
            if (static_cast<std::size_t>(i) < planC.size() && planC[static_cast<std::size_t>(i)].start != aStart) {
                auto decoded = decode(planC[static_cast<std::size_t>(i)].start, 0);
                if (!decoded) return std::unexpected(decoded.error());
                tokensC = std::move(*decoded);
            }
            add(probeA, totalA, *tokensA);
            add(probeB, totalB, tokensB);
            add(probeC, totalC, tokensC);
        }

        const auto tolerance = static_cast<std::int64_t>(static_cast<int>(m_overlapSeconds / 0.08) / 2);
        int matched = 0;
        for (std::size_t j = 0; j < probeA.size(); ++j) {
            for (const DecodedToken& a : probeA[j]) {
                const bool found = std::any_of(probeC[j].begin(), probeC[j].end(), [&](const DecodedToken& c) {
                    return c.token == a.token && std::abs(c.timestamp - a.timestamp) <= tolerance;
                });
                if (found) ++matched;
            }
        }
        const float agreement =
            totalA.count >= 1 ? static_cast<float>(matched) / static_cast<float>(totalA.count) : 1.0F;
        const DualDecodeChoice choice = DualDecodeChoice::decide(totalA, totalB, totalC, agreement);
        logger.debug(choice.logLine(totalA.count, totalB.count, totalC.count));

        const auto& chosenProbe = choice.plan == 'B' ? probeB : choice.plan == 'C' ? probeC : probeA;
        chunkTokens.insert(chunkTokens.end(), chosenProbe.begin(), chosenProbe.end());
        if (probeEnd > 0) report(probeEnd + 1.0);

        const std::vector<ChunkStartDecision>& plan = choice.plan == 'B' ? *planB : choice.plan == 'C' ? planC : *planA;
        for (std::size_t i = static_cast<std::size_t>(probeEnd) + 1; i < plan.size(); ++i) {
            if (stopToken.stop_requested()) return std::unexpected(ASRError::cancelled());
            const std::int64_t warm = choice.plan == 'B' ? warmupOf(plan[i]) : 0;
            auto decoded = decode(plan[i].start, warm);
            if (!decoded) return std::unexpected(decoded.error());
            chunkTokens.push_back(std::move(*decoded));
            report(static_cast<double>(i) + 1.0);
        }
    }

    const auto byTimestamp = [](const DecodedToken& a, const DecodedToken& b) { return a.timestamp < b.timestamp; };
    std::vector<DecodedToken> tokens;
    if (chunkTokens.size() == 1) {
        tokens = std::move(chunkTokens.front());
        std::stable_sort(tokens.begin(), tokens.end(), byTimestamp);
    } else if (chunkTokens.size() > 1) {
        const Vocabulary vocabulary = manager.vocabulary();
        const auto safe = spliceSafeTokenIds(vocabulary);
        const auto variants = caseVariantCanonicalIds(vocabulary);
        std::vector<DecodedToken> merged = chunkTokens.front();
        for (std::size_t c = 1; c < chunkTokens.size(); ++c) merged = mergeChunks(merged, chunkTokens[c], safe, variants);
        std::stable_sort(merged.begin(), merged.end(), byTimestamp);
        tokens = collapseSeamWordDuplicates(merged, vocabulary);
    }
    return buildResult(manager, tokens, startTime);
}

}  // namespace vocalbrook
