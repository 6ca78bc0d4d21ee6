#include "OfflineSegmentationProcessor.h"

#include <Vocalbrook/Diarizer/Offline/Utils/VDSPOperations.h>
#include <Vocalbrook/Shared/NumberText.h>
#include <Vocalbrook/Shared/ZeroCopyFeatureProvider.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace vocalbrook {

namespace {

using Clock = std::chrono::steady_clock;
using Failure = OfflineDiarizationFailure;

constexpr std::int64_t kMaxBatch = 32;
constexpr std::array<float, 9> kThresholds{0.5f, 0.7f, 0.8f, 0.9f, 0.95f, 0.98f, 0.99f, 0.995f, 0.999f};

double millisecondsOf(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

std::string segmentationShapeText(const std::vector<std::int64_t>& shape)
{
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

MLMultiArray::Pointer outputArray(const MLFeatureProvider& output)
{
    for (const char* name : {"segments", "log_probs"}) {
        const auto value = output.featureValue(name);
        if (value && value->multiArrayValue()) return value->multiArrayValue();
    }
    for (const auto& name : output.featureNames()) {
        const auto value = output.featureValue(name);
        if (value && value->multiArrayValue()) return value->multiArrayValue();
    }
    return nullptr;
}

}  // namespace

const std::vector<std::vector<std::int64_t>>& OfflineSegmentationProcessor::powerset()
{
    static const std::vector<std::vector<std::int64_t>> table{{}, {0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}, {0, 1, 2}};
    return table;
}

OfflineSegmentationProcessor::OfflineSegmentationProcessor() : m_memoryOptimizer(std::make_shared<ANEMemoryOptimizer>())
{
}

void OfflineSegmentationProcessor::emitProfileLog(std::string_view message)
{
    const std::string line = "[Profiling] " + std::string(message) + "\n";
    if (std::fwrite(line.data(), 1, line.size(), stderr) != line.size() || std::fflush(stderr) != 0) {
        static const AppLogger profilingLogger("OfflineSegmentation");
        profilingLogger.warning("Failed to write profiling log: " + std::string(std::strerror(errno)));
    }
}

std::expected<SegmentationOutput, Failure>
OfflineSegmentationProcessor::process(const AudioSampleSource& audioSource, const MLModel& segmentationModel,
                                      const OfflineDiarizerConfig& config, const ChunkHandler& chunkHandler,
                                      std::stop_token stop) const
{
    const std::int64_t total = audioSource.sampleCount();
    if (total <= 0) return std::unexpected(Failure{OfflineDiarizationError::noSpeechDetected()});
    const std::int64_t chunkSize = config.samplesPerWindow();
    const std::int64_t step = config.samplesPerStep();
    const double sampleRate = static_cast<double>(config.segmentation.sampleRate);
    const float onset = config.segmentation.speechOnsetThreshold;
    m_logger.debug("Offline segmentation: chunkSize=" + std::to_string(chunkSize) + ", stepSize=" + std::to_string(step)
                   + ", totalSamples=" + std::to_string(total));

    const auto& table = powerset();
    std::array<std::int64_t, kThresholds.size()> thresholdCounts{};
    std::vector<double> classProbabilitySums(table.size(), 0.0);
    std::vector<std::int64_t> argmaxCounts(table.size(), 0);
    std::int64_t speechFrames = 0, maskFrames = 0;
    double winningSum = 0.0, emptyOnSpeech = 0.0;
    float minimumWinning = 1.0f, maximumWinning = 0.0f;
    Clock::duration prepareTotal{}, predictionTotal{};

    // Warm-up: absorbs the model's start-up cost before the first real batch.
    if (auto warm = m_memoryOptimizer->getPooledBuffer("offline_segmentation_warmup_" + std::to_string(chunkSize),
                                                       {1, 1, chunkSize}, MLMultiArrayDataType::float32);
        !warm) {
        m_logger.debug("Segmentation warmup skipped due to error: " + warm.error().userMessage());
    } else {
        (*warm)->resetData(0.0);
        const ZeroCopyDiarizerFeatureProvider input({{"audio", MLFeatureValue::fromMultiArray(*warm)}});
        (*warm)->prefetchToNeuralEngine();
        if (auto output = segmentationModel.prediction(input); !output)
            m_logger.debug("Segmentation warmup skipped due to error: " + output.error().userMessage());
    }

    SegmentationOutput result;
    result.numSpeakers = 3;
    const std::int64_t windowCount = (total + step - 1) / step;
    std::vector<float> window(static_cast<std::size_t>(chunkSize), 0.0f);
    std::optional<std::int64_t> previousStart;
    bool delivering = static_cast<bool>(chunkHandler);
    std::int64_t windowIndex = 0;
    std::int64_t frames = 0;
    bool firstBatch = true;

    for (std::int64_t first = 0; first < windowCount || firstBatch; first += kMaxBatch) {
        if (stop.stop_requested()) return std::unexpected(Failure{CancellationError{}});
        const std::int64_t n = std::min(kMaxBatch, windowCount - first);
        if (n <= 0) return std::unexpected(Failure{OfflineDiarizationError::processingFailed("Segmentation produced no analysis windows")});
        firstBatch = false;

        const auto prepareStart = Clock::now();
        auto batch = m_memoryOptimizer->getPooledBuffer(
            "offline_segmentation_audio_" + std::to_string(n) + "_" + std::to_string(chunkSize), {n, 1, chunkSize},
            MLMultiArrayDataType::float32);
        if (!batch) return std::unexpected(Failure{batch.error()});
        for (std::int64_t i = 0; i < n; ++i) {
            const std::int64_t start = (first + i) * step;
            // Overlapping neighbours share chunkSize − step samples: move them, read only the new ones.
            if (step < chunkSize && previousStart && *previousStart + step == start) {
                std::memmove(window.data(), window.data() + step, static_cast<std::size_t>(chunkSize - step) * sizeof(float));
                std::fill(window.begin() + (chunkSize - step), window.end(), 0.0f);
                const std::int64_t from = start + chunkSize - step;
                const std::int64_t count = std::min(step, total - from);
                if (count > 0) {
                    if (auto copied = audioSource.copySamples(window.data() + (chunkSize - step), from, count); !copied)
                        return std::unexpected(Failure{copied.error()});
                }
            } else {
                std::fill(window.begin(), window.end(), 0.0f);
                const std::int64_t count = std::min(total - start, chunkSize);
                if (auto copied = audioSource.copySamples(window.data(), start, count); !copied)
                    return std::unexpected(Failure{copied.error()});
            }
            previousStart = start;
            m_memoryOptimizer->optimizedCopy(std::span<const float>(window), **batch, i * (*batch)->strides()[0], false);
        }
        prepareTotal += Clock::now() - prepareStart;

        if (stop.stop_requested()) return std::unexpected(Failure{CancellationError{}});
        const ZeroCopyDiarizerFeatureProvider input({{"audio", MLFeatureValue::fromMultiArray(*batch)}});
        (*batch)->prefetchToNeuralEngine();
        const auto predictionStart = Clock::now();
        auto output = segmentationModel.prediction(input);
        predictionTotal += Clock::now() - predictionStart;
        if (!output) return std::unexpected(Failure{std::move(output.error())});

        const auto array = outputArray(**output);
        if (!array) {
            std::string names;
            for (const auto& name : (*output)->featureNames()) names += (names.empty() ? "\"" : ", \"") + name + "\"";
            return std::unexpected(Failure{OfflineDiarizationError::processingFailed(
                "Segmentation model missing expected multiarray output. Available: [" + names + "]")});
        }
        const auto& shape = array->shape();
        if (shape.size() != 2 && shape.size() != 3)
            return std::unexpected(Failure{
                OfflineDiarizationError::processingFailed("Unexpected segmentation output shape " + segmentationShapeText(shape))});
        const std::int64_t W = shape.size() == 3 ? shape[0] : 1;
        const std::int64_t F = shape[shape.size() - 2];
        const std::int64_t C = shape.back();
        // A model that answers for another number of windows than it was given is not read at all.
        if (W != n)
            return std::unexpected(Failure{OfflineDiarizationError::processingFailed(
                "Segmentation model returned " + std::to_string(W) + " windows for a batch of " + std::to_string(n))});
        if (static_cast<std::int64_t>(table.size()) < C)
            m_logger.error("Segmentation model returned " + std::to_string(C) + " classes but only "
                           + std::to_string(table.size()) + " powerset entries available");
        frames = F;
        const double frameDuration = config.segmentation.windowDurationSeconds / static_cast<double>(F);
        result.frameDuration = frameDuration;

        std::vector<float> logits(static_cast<std::size_t>(C));
        for (std::int64_t w = 0; w < W; ++w) {
            const double offset = static_cast<double>((first + w) * step) / sampleRate;
            result.chunkOffsets.push_back(offset);
            std::vector<std::vector<float>> logProbs(static_cast<std::size_t>(F));
            std::vector<std::vector<float>> weights(static_cast<std::size_t>(F), std::vector<float>(3, 0.0f));
            for (std::int64_t f = 0; f < F; ++f) {
                for (std::int64_t c = 0; c < C; ++c)
                    logits[static_cast<std::size_t>(c)] = static_cast<float>((*array)[(w * F + f) * C + c]);
                std::size_t winner = 0;
                float best = std::numeric_limits<float>::lowest();
                for (std::size_t c = 0; c < logits.size(); ++c) {
                    if (logits[c] > best) {
                        best = logits[c];
                        winner = c;
                    }
                }
                const float normaliser = VDSPOperations::logSumExp(logits);
                auto& row = logProbs[static_cast<std::size_t>(f)];
                row.resize(logits.size());
                std::vector<float> probabilities(logits.size());
                for (std::size_t c = 0; c < logits.size(); ++c) {
                    row[c] = logits[c] - normaliser;
                    probabilities[c] = std::exp(row[c]);
                }
                for (std::size_t c = 0; c < std::min(probabilities.size(), classProbabilitySums.size()); ++c)
                    classProbabilitySums[c] += probabilities[c];
                if (winner < argmaxCounts.size()) ++argmaxCounts[winner];
                const std::size_t k = std::min(winner, table.size() - 1);
                const float p0 = probabilities.empty() ? 0.0f : probabilities[0];
                bool speech = false;
                for (const auto speaker : table[k]) {
                    if (speaker <= 2) {
                        weights[static_cast<std::size_t>(f)][static_cast<std::size_t>(speaker)] = 1.0f;
                        speech = true;
                    }
                }
                if (speech) {
                    ++speechFrames;
                    const float winning = k < probabilities.size() ? probabilities[k] : 0.0f;
                    for (std::size_t t = 0; t < kThresholds.size(); ++t)
                        if (winning >= kThresholds[t]) ++thresholdCounts[t];
                    minimumWinning = std::min(minimumWinning, winning);
                    maximumWinning = std::max(maximumWinning, winning);
                    emptyOnSpeech += p0;
                    winningSum += winning;
                }
                if (onset <= std::clamp(1.0f - p0, 0.0f, 1.0f)) ++maskFrames;
            }
            SegmentationChunk chunk{windowIndex, offset, frameDuration, logProbs, weights};
            result.logProbs.push_back(std::move(logProbs));
            result.speakerWeights.push_back(std::move(weights));
            if (delivering && chunkHandler(chunk) == SegmentationChunkContinuation::stopDelivery) delivering = false;
            if (windowIndex == 0) {
                std::array<std::int64_t, 3> counts{};
                for (const auto& frame : chunk.speakerWeights)
                    for (std::size_t s = 0; s < 3; ++s)
                        if (frame[s] >= onset) ++counts[s];
                m_logger.debug("Chunk 0 speaker frame counts: [" + std::to_string(counts[0]) + ", "
                               + std::to_string(counts[1]) + ", " + std::to_string(counts[2]) + "]");
            }
            ++windowIndex;
        }
    }
    if (stop.stop_requested()) return std::unexpected(Failure{CancellationError{}});

    result.numChunks = windowIndex;
    result.numFrames = frames;
    using numbertext::fixed;
    std::int64_t argmaxTotal = 0;
    for (const auto count : argmaxCounts) argmaxTotal += count;
    if (argmaxTotal > 0) {
        const auto speech = argmaxTotal - argmaxCounts[0];
        m_logger.debug("Segmentation histogram: speechFrames=" + std::to_string(speech) + " totalFrames="
                       + std::to_string(argmaxTotal) + " speechRatio="
                       + fixed(static_cast<double>(speech) / static_cast<double>(argmaxTotal), 3) + " avgNonSpeechProb="
                       + fixed(classProbabilitySums[0] / static_cast<double>(argmaxTotal), 3));
    }
    const std::int64_t allFrames = windowIndex * frames;
    if (allFrames >= 1)
        m_logger.debug("Segmentation mask speech frames = " + std::to_string(maskFrames) + " / " + std::to_string(allFrames)
                       + " (ratio=" + fixed(static_cast<double>(maskFrames) / static_cast<double>(allFrames), 3)
                       + ", speechSeconds≈" + fixed(result.frameDuration * static_cast<double>(maskFrames), 1) + "s)");
    if (speechFrames > 0) {
        const auto s = static_cast<double>(speechFrames);
        m_logger.debug("Winning speaker probability stats: count=" + std::to_string(speechFrames) + ", avg="
                       + fixed(winningSum / s, 3) + ", min=" + fixed(minimumWinning, 3) + ", max=" + fixed(maximumWinning, 3));
        std::string distribution;
        for (std::size_t t = 0; t < kThresholds.size(); ++t)
            distribution += (t ? ", " : "") + std::string("≥") + fixed(kThresholds[t], 3) + ":" + std::to_string(thresholdCounts[t]);
        m_logger.debug("Winning probability distribution " + distribution);
        m_logger.debug("Empty-class probability on speech frames: avg=" + fixed(emptyOnSpeech / s, 3));
    }
    if (windowIndex > 0) {
        const auto windows = static_cast<double>(windowIndex);
        const std::string line = "Segmentation timings: windows=" + std::to_string(windowIndex) + " prepareTotal="
            + fixed(millisecondsOf(prepareTotal), 2) + "ms (perWindow=" + fixed(millisecondsOf(prepareTotal) / windows, 4)
            + "ms) predictionTotal=" + fixed(millisecondsOf(predictionTotal), 2) + "ms (perWindow="
            + fixed(millisecondsOf(predictionTotal) / windows, 4) + "ms)";
        m_logger.debug(line);
        emitProfileLog(line);
    }
    return result;
}

}  // namespace vocalbrook
