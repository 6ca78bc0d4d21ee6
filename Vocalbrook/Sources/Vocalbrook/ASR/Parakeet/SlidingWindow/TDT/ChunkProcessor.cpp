#include "Vocalbrook/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.h"

#include "Vocalbrook/ASR/Parakeet/SlidingWindow/TDT/AsrManager.h"
#include "Vocalbrook/Shared/ClosableQueue.h"
#include "Vocalbrook/Shared/NumberText.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <thread>

#include <sys/resource.h>

namespace vocalbrook {

namespace {

constexpr std::int64_t kChunkProcessorFrame = ChunkProcessor::kFrameSamples;

struct TaskResult {
    int index = 0;
    std::expected<std::vector<DecodedToken>, ASRError> tokens;
    int workerIndex = 0;
    std::vector<float> levels;  // of the chunk's share of the recording, for the seam-gap repair
};

ASRError readFailure(const AudioSourceError& error)
{
    return ASRError::audioFailed(error.userMessage());
}

bool isBlank(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    });
}

// The calling thread's processor time and page faults so far.
struct ThreadUsage {
    double cpuSeconds = 0.0;
    long pageFaults = 0;
};

ThreadUsage threadUsage()
{
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return {static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6,
            usage.ru_minflt + usage.ru_majflt};
}

std::string secondsText(double seconds)
{
    return numbertext::fixed(seconds, 2) + "s";  // a decimal point whatever the process locale
}

// One window decoded on `state` reset to a fresh one, the caller's never touched. Pads `samples`
// with silence to the model window in place.
std::expected<WindowInferenceResult, ASRError> decodeFrom(AsrManager& worker, TdtDecoderState& state,
                                                          std::vector<float>& samples, const WindowDecodeOptions& options,
                                                          std::int64_t maxModelSamples, const std::stop_token& stop)
{
    state.reset();
    if (static_cast<std::int64_t>(samples.size()) < maxModelSamples) {
        samples.resize(static_cast<std::size_t>(maxModelSamples), 0.0F);
    }
    return worker.executeMLInferenceWithTimings(samples, options, state, stop);
}

std::expected<WindowInferenceResult, ASRError> decodeFresh(AsrManager& worker, int decoderLayers,
                                                           std::vector<float>& samples, const WindowDecodeOptions& options,
                                                           std::int64_t maxModelSamples, const std::stop_token& stop)
{
    auto state = TdtDecoderState::make(decoderLayers);
    if (!state) return std::unexpected(state.error());
    return decodeFrom(worker, *state, samples, options, maxModelSamples, stop);
}

std::vector<DecodedToken> zipTokens(const TdtHypothesis& h)
{
    std::vector<DecodedToken> tokens;
    const bool durations = h.tokenDurations.size() == h.ySequence.size();
    for (std::size_t i = 0; i < h.ySequence.size(); ++i) {
        tokens.push_back({h.ySequence[i], h.timestamps[i], h.tokenConfidences[i], durations ? h.tokenDurations[i] : 0});
    }
    return tokens;
}

bool aligned(const TdtHypothesis& h)
{
    return h.ySequence.size() == h.timestamps.size() && h.ySequence.size() == h.tokenConfidences.size();
}

}  // namespace

std::optional<ChunkProcessor::WorkerPool> ChunkProcessor::makeWorkerPool(AsrManager& manager, int count)
{
    if (count < 1) return std::nullopt;
    WorkerPool pool;
    pool.workers.push_back(&manager);
    if (count == 1) return pool;
    for (int i = 1; i < count; ++i) {
        auto models = manager.chunkWorkerModels(static_cast<std::size_t>(i));
        if (!models) return std::nullopt;
        pool.owned.push_back(std::make_unique<AsrManager>(manager.config(), std::move(models)));
        pool.workers.push_back(pool.owned.back().get());
    }
    AppLogger("ChunkProcessor").debug("ChunkProcessor using worker pool of size " + std::to_string(pool.workers.size()));
    return pool;
}

std::expected<ASRResult, ASRError> ChunkProcessor::process(AsrManager& manager,
                                                            std::chrono::steady_clock::time_point startTime,
                                                            const ProgressHandler& progressHandler,
                                                            std::optional<Language> language,
                                                            std::stop_token stopToken)
{
    const int count = std::max(1, manager.config().parallelChunkConcurrency);
    auto made = makeWorkerPool(manager, count);
    WorkerPool pool = made ? std::move(*made) : WorkerPool{{&manager}, {}};

    const std::optional<AsrModelVersion> version = manager.loadedVersion();
    const bool melChunkContext = manager.melChunkContext();
    const int decoderLayers = manager.decoderLayerCount();
    const ChunkLayout layout = chunkLayout(melChunkContext, version);
    const bool v3Family = version && asrModelVersion::isV3Family(*version);
    // The first failure and the caller's cancellation both stop every task of the call.
    std::stop_source stopAll;
    const std::stop_callback forwardCancel(stopToken, [&stopAll] { stopAll.request_stop(); });

    // What the source holds: a file still converting grows while the chunks are decoded. Every
    // decision below that depends on the recording's length waits until the samples ready reach
    // past what it reads, or the source is complete, so it comes out as it would over the whole file.
    auto first = m_source->waitForSamples(0, stopAll.get_token());
    if (!first) return std::unexpected(readFailure(first.error()));
    bool complete = first->complete;
    std::int64_t ready = first->ready;
    // The count this processor was made with may be what a conversion had reached then; a short
    // file can finish converting before this first wait.
    if (complete) m_totalSamples = ready;
    double waitedSeconds = 0.0;
    // Waits until more than `needed` samples are ready or the source is complete; m_totalSamples
    // is the final count from then on.
    const auto awaitBeyond = [&](std::int64_t needed) -> std::optional<ASRError> {
        if (complete || ready > needed) return std::nullopt;
        const auto waitStarted = std::chrono::steady_clock::now();
        auto got = m_source->waitForSamples(needed + 1, stopAll.get_token());
        waitedSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - waitStarted).count();
        if (!got) return readFailure(got.error());
        ready = got->ready;
        complete = got->complete;
        if (complete) m_totalSamples = ready;
        if (!complete && ready <= needed) return ASRError::cancelled();
        return std::nullopt;
    };
    // The length where it is known, else a bound past everything decided so far.
    const auto bound = [&] { return complete ? m_totalSamples : ready; };

    if (manager.config().dualDecodeArbitration && !melChunkContext && v3Family) {
        if (auto stopped = awaitBeyond(std::numeric_limits<std::int64_t>::max() - 1)) return std::unexpected(*stopped);
        return processWithDualDecodeArbitration(manager, pool.workers, decoderLayers, kModelWindowSamples, startTime,
                                                progressHandler, language, std::move(stopToken));
    }

    const bool silenceAligned = (!melChunkContext && v3Family) || layout.warmupPrefixSamples > 0;
    ChunkStartCursor cursor(layout.strideSamples);
    const bool tailRule = version && (v3Family || *version == AsrModelVersion::tdtJa);
    // Read backwards from the end, so known once the source is complete; only the last chunk needs it.
    std::optional<std::int64_t> speechEnd;
    double planningSeconds = 0.0;
    const auto speechEndNow = [&]() -> std::expected<std::int64_t, ASRError> {
        if (!speechEnd) {
            const auto planned = std::chrono::steady_clock::now();
            auto end = speechEndSamples();
            planningSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - planned).count();
            if (!end) return std::unexpected(readFailure(end.error()));
            speechEnd = *end;
        }
        return *speechEnd;
    };

    ClosableQueue<TaskResult> finished;
    std::vector<std::optional<std::vector<DecodedToken>>> results;
    const std::size_t workerCount = pool.workers.size();
    std::vector<int> idle;
    for (int w = 0; w < static_cast<int>(workerCount); ++w) idle.push_back(w);
    int inFlight = 0;
    std::optional<ASRError> failure;
    // One sample buffer per worker, reused chunk after chunk: fresh window-sized buffers come
    // from the heap once the allocator raises its mmap threshold, and fragment it over a long
    // recording.
    std::vector<std::vector<float>> workerSamples(workerCount);
    // The levels are gathered only where the seam-gap repair will want them.
    const bool gatherLevels = manager.config().seamGapRepair;

    // One thread per worker for the whole call, each taking its chunks from its own inbox: a
    // thread made per chunk cost more than a short chunk's decoding on a busy machine. The
    // worker reads its chunk's samples and measures its share of the levels itself: done on this
    // thread, they held back the next chunk while every worker waited for one.
    struct ChunkJob {
        int index = 0;
        WindowDecodeOptions options;
        std::int64_t readStart = 0;
        std::int64_t readEnd = 0;
        std::int64_t levelsFrom = 0;  // frames
        std::int64_t levelsTo = 0;
    };
    std::vector<ClosableQueue<ChunkJob>> inboxes(workerCount);
    std::vector<double> workerSeconds(workerCount, 0.0);  // each written by its own thread only
    // Beside the busy time, the processor time it took: more busy time than processor time is
    // time spent waiting for a core or a lock, not work.
    std::vector<ThreadUsage> workerUsage(workerCount);
    const auto runWorker = [this, &finished, &inboxes, &workerSamples, &workerSeconds, &workerUsage, &pool,
                            &stopAll, decoderLayers, gatherLevels,
                            stop = stopAll.get_token()](std::size_t workerIndex) {
        AsrManager* worker = pool.workers[workerIndex];
        std::vector<float>& samples = workerSamples[workerIndex];
        // One decoder state for all of this worker's chunks, reset before each.
        std::optional<TdtDecoderState> state;
        while (auto job = inboxes[workerIndex].pop()) {
            const auto begun = std::chrono::steady_clock::now();
            const ThreadUsage usageBegun = threadUsage();
            std::vector<float> levels;
            const auto run = [&]() -> std::expected<std::vector<DecodedToken>, ASRError> {
                if (stop.stop_requested()) return std::unexpected(ASRError::cancelled());
                if (m_chunkTaskHook) {
                    auto hooked = m_chunkTaskHook(job->index);
                    if (!hooked) return std::unexpected(hooked.error());
                }
                if (auto copied = readInto(job->readStart, job->readEnd, samples); !copied) {
                    return std::unexpected(readFailure(copied.error()));
                }
                if (gatherLevels && job->levelsTo > job->levelsFrom) {
                    const std::int64_t from = job->levelsFrom * kChunkProcessorFrame;
                    const std::int64_t to = job->levelsTo * kChunkProcessorFrame;
                    if (from >= job->readStart && to <= job->readEnd) {
                        addSpeechLevels(levels, std::span<const float>(samples).subspan(
                                                    static_cast<std::size_t>(from - job->readStart),
                                                    static_cast<std::size_t>(to - from)));
                    } else if (auto added = addSpeechLevels(levels, job->levelsFrom, job->levelsTo); !added) {
                        return std::unexpected(readFailure(added.error()));
                    }
                }
                if (samples.empty()) return std::vector<DecodedToken>{};
                if (!state) {
                    auto made = TdtDecoderState::make(decoderLayers);
                    if (!made) return std::unexpected(made.error());
                    state = std::move(*made);
                }
                auto decoded = decodeFrom(*worker, *state, samples, job->options, kModelWindowSamples, stop);
                if (!decoded) return std::unexpected(decoded.error());
                const TdtHypothesis& h = decoded->hypothesis;
                if (h.ySequence.empty() || decoded->encoderSequenceLength == 0) return std::vector<DecodedToken>{};
                if (!aligned(h)) {
                    return std::unexpected(
                        ASRError::processingFailed("Token, timestamp, and confidence arrays are misaligned"));
                }
                return zipTokens(h);
            };
            auto tokens = run();
            workerSeconds[workerIndex]
                += std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
            const ThreadUsage usageEnded = threadUsage();
            workerUsage[workerIndex].cpuSeconds += usageEnded.cpuSeconds - usageBegun.cpuSeconds;
            workerUsage[workerIndex].pageFaults += usageEnded.pageFaults - usageBegun.pageFaults;
            // A failure also wakes the caller's thread if it waits for audio.
            const bool failed = !tokens && tokens.error().kind != ASRError::Kind::cancelled;
            finished.push({job->index, std::move(tokens), static_cast<int>(workerIndex), std::move(levels)});
            if (failed) stopAll.request_stop();
        }
    };
    // Declared after everything the threads use, so they are joined before any of it goes away;
    // the inboxes are closed first, which ends each thread's loop.
    std::vector<std::jthread> threads;
    struct InboxCloser {
        std::vector<ClosableQueue<ChunkJob>>& inboxes;
        ~InboxCloser()
        {
            for (auto& inbox : inboxes) inbox.close();
        }
    };
    const auto joinAll = [&] {
        for (auto& inbox : inboxes) inbox.close();
        for (auto& thread : threads) {
            if (thread.joinable()) thread.join();
        }
    };
    threads.reserve(workerCount);
    const InboxCloser closer{inboxes};

    // Chunk results are merged in order as they come in, while later chunks are still decoded.
    std::vector<DecodedToken> merged;
    std::size_t mergedCount = 0;
    std::optional<Vocabulary> vocabulary;
    std::optional<SpliceSafeIds> safe;
    std::optional<CaseVariantIds> variants;
    const auto mergeInOrder = [&] {
        while (mergedCount < results.size() && results[mergedCount]) {
            if (mergedCount == 0) {
                merged = std::move(*results[mergedCount]);
            } else {
                if (!vocabulary) {
                    vocabulary = manager.vocabulary();
                    safe = spliceSafeTokenIds(*vocabulary);
                    variants = caseVariantCanonicalIds(*vocabulary);
                }
                merged = mergeChunks(merged, *results[mergedCount], safe, variants);
            }
            results[mergedCount].reset();
            ++mergedCount;
        }
    };
    // The levels the seam-gap repair sets its threshold from, a share with each chunk, in any
    // order: the threshold is a quantile of them all.
    std::vector<float> speechLevels;
    std::int64_t levelFrames = 0;
    const auto gatherLevelsUpTo = [&](std::int64_t samples) -> std::optional<ASRError> {
        const std::int64_t frames = samples / kChunkProcessorFrame;
        if (!gatherLevels || frames <= levelFrames) return std::nullopt;
        auto added = addSpeechLevels(speechLevels, levelFrames, frames);
        if (!added) return readFailure(added.error());
        levelFrames = frames;
        return std::nullopt;
    };

    const auto collectNextResult = [&] {
        if (inFlight == 0) return;
        auto next = finished.pop();
        if (!next) return;
        --inFlight;
        idle.push_back(next->workerIndex);
        speechLevels.insert(speechLevels.end(), next->levels.begin(), next->levels.end());
        if (!next->tokens) {
            if (!failure) failure = next->tokens.error();
            stopAll.request_stop();
            return;
        }
        results[static_cast<std::size_t>(next->index)] = std::move(*next->tokens);
    };
    const auto fail = [&](ASRError error) -> std::expected<ASRResult, ASRError> {
        stopAll.request_stop();
        joinAll();
        // A worker's failure that stopped the wait for audio before it was collected.
        while (auto rest = finished.tryPop()) {
            if (!failure && !rest->tokens && rest->tokens.error().kind != ASRError::Kind::cancelled) {
                failure = rest->tokens.error();
            }
        }
        return std::unexpected(failure.value_or(std::move(error)));
    };

    const auto decodingStarted = std::chrono::steady_clock::now();
    int index = 0;
    std::int64_t start = 0;
    bool useWarmupPrefix = false;
    while (true) {
        if (failure) return fail(*failure);
        if (stopAll.stop_requested()) return fail(ASRError::cancelled());
        if (auto stopped = awaitBeyond(start)) return fail(*stopped);
        if (start >= bound()) break;
        std::int64_t ctx = (index == 0 || !useWarmupPrefix) ? 0 : std::min(start, layout.warmupPrefixSamples);
        // Whether this is the last chunk is known once the samples reach past its end.
        if (auto stopped = awaitBeyond(start + std::max(layout.chunkSamples - ctx, kChunkProcessorFrame))) {
            return fail(*stopped);
        }
        const std::int64_t T = bound();
        if (tailRule) {
            // The last chunk takes as much preceding audio as fits beside its remaining speech.
            const std::int64_t chunkLen = std::max(layout.chunkSamples - ctx, kChunkProcessorFrame);
            if (start > 0 && start + chunkLen >= T) {
                auto end = speechEndNow();
                if (!end) return fail(end.error());
                const std::int64_t remaining = std::min(T, *end) - start;
                if (remaining > 0) {
                    const std::int64_t room
                        = (layout.chunkSamples - remaining) / kChunkProcessorFrame * kChunkProcessorFrame;
                    if (room > 0) {
                        ctx = std::max(ctx, std::min(room, start / kChunkProcessorFrame * kChunkProcessorFrame));
                    }
                }
            }
        }
        const std::int64_t chunkLen = std::max(layout.chunkSamples - ctx, kChunkProcessorFrame);
        const std::int64_t chunkEnd = start + chunkLen;
        const std::int64_t end = std::min(chunkEnd, T);
        if (end <= start) break;
        std::int64_t readEnd = end;
        if (tailRule && chunkEnd >= T) {
            auto speech = speechEndNow();
            if (!speech) return fail(speech.error());
            readEnd = std::min(end, *speech);
        }
        if (readEnd <= start) break;
        const std::int64_t melPrefix = ctx == 0 && index > 0 ? layout.melContextSamples : 0;
        const std::int64_t prefix = std::max(melPrefix, ctx);
        const std::int64_t readStart = start - prefix;

        if (idle.empty()) collectNextResult();
        if (failure) return fail(*failure);
        // Never empty here: with every worker busy, collecting waits for one of them.
        const int workerIndex = idle.front();
        idle.erase(idle.begin());

        ChunkJob job{.index = index, .options = {}, .readStart = readStart, .readEnd = readEnd};
        if (gatherLevels) {
            // Up to this chunk's end: the levels come from the samples its worker reads anyway.
            job.levelsFrom = levelFrames;
            job.levelsTo = std::max(levelFrames, std::min(bound(), end) / kChunkProcessorFrame);
            levelFrames = job.levelsTo;
        }
        WindowDecodeOptions& options = job.options;
        const auto count = readEnd - readStart;
        options.originalLength = static_cast<int>(count);
        options.actualAudioFrames = static_cast<int>((count - melPrefix + kChunkProcessorFrame - 1) / kChunkProcessorFrame);
        options.contextFrameAdjustment = static_cast<int>(melPrefix / kChunkProcessorFrame);
        options.isLastChunk = chunkEnd >= T;
        options.globalFrameOffset = static_cast<int>((ctx == 0 ? start : readStart) / kChunkProcessorFrame);
        options.language = language;
        if (ctx > 0) {
            options.emitTokensAfterGlobalFrame = static_cast<int>(start / kChunkProcessorFrame);
            options.initialTimeIndexOverride = 0;
        }
        results.emplace_back();
        const auto slot = static_cast<std::size_t>(workerIndex);
        // Started on first use: a short recording does not start threads it never needs.
        while (threads.size() <= slot) {
            const std::size_t next = threads.size();
            threads.emplace_back([&runWorker, next] { runWorker(next); });
        }
        inboxes[slot].push(std::move(job));
        ++inFlight;
        ++index;
        // With the worker started: work of our own while it decodes.
        mergeInOrder();

        if (progressHandler && chunkEnd < T) {
            // Until the conversion ends, the length its container announced.
            const std::int64_t length = complete ? T : std::max(m_source->expectedSampleCount(), T);
            progressHandler(std::min(std::max(static_cast<double>(end) / static_cast<double>(length), 0.0), 1.0));
        }
        if (chunkEnd >= T) break;
        std::optional<ChunkStartDecision> next;
        if (!cursor.done) {
            if (auto stopped = awaitBeyond(planningReach(cursor, layout.chunkSamples))) return fail(*stopped);
            const auto planned = std::chrono::steady_clock::now();
            auto decided = nextChunkStart(cursor, layout.chunkSamples, silenceAligned, layout.warmupPrefixSamples > 0,
                                          bound());
            planningSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - planned).count();
            if (!decided) return fail(readFailure(decided.error()));
            next = *decided;
        }
        if (next) {
            start = next->start;
            useWarmupPrefix = next->useWarmupPrefix;
        } else {
            start += layout.strideSamples;
            useWarmupPrefix = false;
        }
        // No waiting for a worker here: the next chunk's samples are read while they all decode.
    }
    while (inFlight > 0) {
        collectNextResult();
        if (failure) return fail(*failure);
    }
    joinAll();
    mergeInOrder();
    if (stopToken.stop_requested()) return fail(ASRError::cancelled());
    if (auto stopped = awaitBeyond(std::numeric_limits<std::int64_t>::max() - 1)) return std::unexpected(*stopped);
    const double decodingSeconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - decodingStarted).count();
    const auto mergeStarted = std::chrono::steady_clock::now();

    std::vector<DecodedToken> tokens;
    if (mergedCount == 1) {
        tokens = enforceMonotonicTimestamps(std::move(merged));
    } else if (mergedCount > 1) {
        tokens = collapseSeamWordDuplicates(enforceMonotonicTimestamps(std::move(merged)), *vocabulary);
        if (tokens.size() > 1 && manager.config().seamGapRepair) {
            if (auto unread = gatherLevelsUpTo(m_totalSamples)) return std::unexpected(*unread);
            const std::size_t levelCount = speechLevels.size();
            const float threshold = speechRmsThresholdOf(std::move(speechLevels));
            m_logger.debug("Seam-gap repair: threshold " + numbertext::shortestFloat(threshold) + " from "
                           + std::to_string(levelCount) + " frame levels");
            auto repaired = repairSeamGaps(tokens, manager, decoderLayers, kModelWindowSamples,
                                           manager.config().seamGapRepairMinGapSeconds, threshold,
                                           spliceSafeTokenIds(*vocabulary), *vocabulary, language, stopToken);
            if (!repaired) return std::unexpected(repaired.error());
            tokens = std::move(*repaired);
        }
    }

    ASRResult result = buildResult(manager, tokens, startTime);
    const double mergeSeconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - mergeStarted).count();
    double busySeconds = 0.0;
    for (const double seconds : workerSeconds) busySeconds += seconds;
    ThreadUsage usage;
    for (const ThreadUsage& worker : workerUsage) {
        usage.cpuSeconds += worker.cpuSeconds;
        usage.pageFaults += worker.pageFaults;
    }
    m_logger.info("Chunked recognition of " + std::to_string(index) + " chunks on " + std::to_string(workerCount)
                  + " workers: waited for audio " + secondsText(waitedSeconds) + ", planning "
                  + secondsText(planningSeconds) + ", chunks " + secondsText(decodingSeconds) + " (workers busy "
                  + secondsText(busySeconds) + ", on a core " + secondsText(usage.cpuSeconds) + ", "
                  + std::to_string(usage.pageFaults) + " page faults), merging "
                  + secondsText(mergeSeconds));
    return result;
}

ASRResult ChunkProcessor::buildResult(AsrManager& manager, const std::vector<DecodedToken>& tokens,
                                      std::chrono::steady_clock::time_point startTime) const
{
    std::vector<int> ids;
    std::vector<int> timestamps;
    std::vector<float> confidences;
    std::vector<int> durations;
    for (const DecodedToken& t : tokens) {
        ids.push_back(t.token);
        timestamps.push_back(static_cast<int>(t.timestamp));
        confidences.push_back(t.confidence);
        durations.push_back(t.duration);
    }
    ASRResult result;
    result.text = manager.convertTokensToText(ids);
    result.tokenTimings = manager.createTokenTimings(ids, timestamps, confidences, durations);
    result.confidence = manager.calculateConfidence(static_cast<int>(ids.size()), isBlank(result.text), confidences);
    result.duration = static_cast<double>(m_totalSamples) / manager.config().sampleRate;
    result.processingTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
    return result;
}

std::expected<std::vector<DecodedToken>, ASRError>
ChunkProcessor::repairSeamGaps(const std::vector<DecodedToken>& input, AsrManager& manager, int decoderLayers,
                               std::int64_t maxModelSamples, double minGapSeconds, float speechRmsThreshold,
                               const std::optional<SpliceSafeIds>& safe, const Vocabulary& vocabulary,
                               std::optional<Language> language, std::stop_token stopToken) const
{
    constexpr int kMaxGaps = 32;
    constexpr int kMaxPasses = 3;
    constexpr std::int64_t kEdgeFrames = 6;
    const auto minGapFrames = std::max<std::int64_t>(2, static_cast<std::int64_t>(minGapSeconds / 0.08));
    const std::int64_t windowSamples = std::max(kChunkProcessorFrame, (maxModelSamples - 160) / kChunkProcessorFrame * kChunkProcessorFrame);

    const auto pieceOf = [&](int id) -> const std::string* {
        const auto found = vocabulary.find(id);
        return found == vocabulary.end() ? nullptr : &found->second;
    };
    const auto punctuationOnly = [&](int id) {
        const std::string* piece = pieceOf(id);
        if (!piece || piece->empty()) return false;
        const auto text = icu::UnicodeString::fromUTF8(*piece);
        for (std::int32_t at = 0; at < text.length(); at = text.moveIndex32(at, 1)) {
            if ((U_GET_GC_MASK(text.char32At(at)) & (U_GC_P_MASK | U_GC_S_MASK)) == 0) return false;
        }
        return true;
    };
    const auto lower = [](const std::string& piece) {
        std::string out;
        icu::UnicodeString::fromUTF8(piece).toLower().toUTF8String(out);
        return out;
    };
    const auto repeats = [&](const DecodedToken& candidate, const DecodedToken& anchor) {
        bool same = candidate.token == anchor.token;
        if (!same) {
            const std::string* a = pieceOf(candidate.token);
            const std::string* b = pieceOf(anchor.token);
            same = a && b && lower(*a) == lower(*b);
        }
        return same && std::abs(candidate.timestamp - anchor.timestamp) <= kEdgeFrames;
    };
    const auto isSafe = [&](int id) { return safe->contains(id); };

    std::vector<DecodedToken> current = input;
    std::set<std::int64_t> attempted;
    int attemptedCount = 0;
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        std::vector<DecodedToken> gained;
        for (std::size_t j = 0; j + 1 < current.size(); ++j) {
            if (attemptedCount >= kMaxGaps) break;
            const std::int64_t gapStart = current[j].timestamp + std::max(current[j].duration, 1);
            const std::int64_t gapEnd = current[j + 1].timestamp;
            if (gapEnd - gapStart < minGapFrames || attempted.contains(gapStart)) continue;
            const std::int64_t s0 = gapStart * kChunkProcessorFrame;
            const std::int64_t s1 = std::min(gapEnd * kChunkProcessorFrame, m_totalSamples);
            if (s0 >= s1) continue;
            auto speech = speechLikeSeconds(s0, s1, speechRmsThreshold);
            if (!speech) return std::unexpected(readFailure(speech.error()));
            if (*speech < 0.5) continue;
            attempted.insert(gapStart);
            ++attemptedCount;

            std::size_t leftAnchor = 0;
            for (std::size_t k = j; k >= 1; --k) {
                if (!punctuationOnly(current[k].token)) {
                    leftAnchor = k;
                    break;
                }
            }
            std::size_t rightAnchor = current.size() - 1;
            for (std::size_t k = j + 1; k + 1 < current.size(); ++k) {
                if (!punctuationOnly(current[k].token)) {
                    rightAnchor = k;
                    break;
                }
            }

            for (const std::int64_t windowStart : {s0, (s0 + s1) / 2 - windowSamples / 2}) {
                const std::int64_t begin =
                    std::clamp<std::int64_t>(windowStart, 0, std::max<std::int64_t>(m_totalSamples - windowSamples, 0))
                    / kChunkProcessorFrame * kChunkProcessorFrame;
                const std::int64_t end = std::min(m_totalSamples, begin + windowSamples);
                if (end <= begin) continue;
                auto samples = read(begin, end);
                if (!samples) return std::unexpected(readFailure(samples.error()));
                const auto count = static_cast<std::int64_t>(samples->size());
                WindowDecodeOptions options;
                options.originalLength = static_cast<int>(count);
                options.actualAudioFrames = static_cast<int>((count + kChunkProcessorFrame - 1) / kChunkProcessorFrame);
                options.isLastChunk = begin + windowSamples >= m_totalSamples;
                options.globalFrameOffset = static_cast<int>(begin / kChunkProcessorFrame);
                options.language = language;
                auto decoded = decodeFresh(manager, decoderLayers, *samples, options, maxModelSamples, stopToken);
                if (!decoded) return std::unexpected(decoded.error());
                const TdtHypothesis& h = decoded->hypothesis;
                if (h.ySequence.empty() || decoded->encoderSequenceLength == 0 || !aligned(h)) continue;

                std::vector<DecodedToken> candidates;
                for (const DecodedToken& t : zipTokens(h)) {
                    if (t.timestamp > gapStart && t.timestamp < gapEnd - 1) candidates.push_back(t);
                }
                auto first = candidates.begin();
                auto last = candidates.end();
                if (safe) {
                    while (first != last && !isSafe(first->token)) ++first;
                }
                while (first != last && repeats(*first, current[leftAnchor])) ++first;
                while (first != last && repeats(*(last - 1), current[rightAnchor])) --last;
                if (safe) {
                    while (first != last && (!isSafe(first->token) || punctuationOnly(first->token))) ++first;
                }
                if (first == last) continue;
                m_logger.info("Seam-gap repair: recovered " + std::to_string(last - first) + " tokens in "
                              + secondsText(static_cast<double>(gapStart) * 0.08) + "\u2013"
                              + secondsText(static_cast<double>(gapEnd) * 0.08) + " gap");
                gained.insert(gained.end(), first, last);
                break;
            }
        }
        if (gained.empty()) return current;
        current.insert(current.end(), gained.begin(), gained.end());
        std::stable_sort(current.begin(), current.end(),
                         [](const DecodedToken& a, const DecodedToken& b) { return a.timestamp < b.timestamp; });
    }
    return current;
}

}  // namespace vocalbrook
