#include "OfflineEmbeddingExtractor.h"

#include "WeightInterpolation.h"

#include <Vocalbrook/Shared/NumberText.h>
#include <Vocalbrook/Shared/ZeroCopyFeatureProvider.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

namespace vocalbrook {

namespace {

using Clock = std::chrono::steady_clock;
using Failure = OfflineDiarizationFailure;

double milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

Failure offlineEmbeddingExtractorProcessingFailed(std::string message) { return OfflineDiarizationError::processingFailed(std::move(message)); }

std::string dimensions(const std::vector<std::int64_t>& shape)
{
    std::string text;
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? "\u00D7" : "") + std::to_string(shape[i]);
    return text;
}

// The fallback entry for dimension i: its own, the last one beyond the end, 1 without any.
std::int64_t fallbackAt(const std::vector<std::int64_t>& fallback, std::size_t i)
{
    if (fallback.empty()) return 1;
    return std::max<std::int64_t>(1, i < fallback.size() ? fallback[i] : fallback.back());
}

std::vector<std::int64_t> onesEndingIn(std::int64_t count, std::int64_t last)
{
    std::vector<std::int64_t> shape(static_cast<std::size_t>(count), 1);
    shape.back() = last;
    return shape;
}

struct ChunkBatchInfo {
    std::int64_t chunkIndex;
    double chunkOffsetSeconds;
    double frameDuration;
    std::vector<std::vector<float>> speakerWeights;
};

struct CachedSpeakerEmbedding {
    std::vector<float> mask;
    std::vector<float> embedding;
};

float cosine(std::span<const float> a, std::span<const float> b)
{
    if (a.size() != b.size() || a.empty()) return 0.0f;
    float dot = 0.0f, na = 0.0f, nb = 0.0f;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        na += a[i] * a[i];
        nb += b[i] * b[i];
    }
    const float denominator = std::sqrt(na) * std::sqrt(nb);
    return denominator <= 0 ? 0.0f : dot / denominator;
}

}  // namespace

OfflineEmbeddingExtractor::OfflineEmbeddingExtractor(std::shared_ptr<MLModel> fbankModel,
                                                     std::shared_ptr<MLModel> embeddingModel,
                                                     PLDATransform pldaTransform, OfflineDiarizerConfig config)
    : m_fbankModel(std::move(fbankModel)), m_embeddingModel(std::move(embeddingModel)), m_plda(std::move(pldaTransform)),
      m_config(std::move(config)), m_memoryOptimizer(std::make_shared<ANEMemoryOptimizer>())
{
}

std::expected<OfflineEmbeddingExtractor, OfflineDiarizationError>
OfflineEmbeddingExtractor::make(std::shared_ptr<MLModel> fbankModel, std::shared_ptr<MLModel> embeddingModel,
                                PLDATransform pldaTransform, OfflineDiarizerConfig config)
{
    OfflineEmbeddingExtractor extractor(std::move(fbankModel), std::move(embeddingModel), std::move(pldaTransform),
                                        std::move(config));
    const auto refuse = [&](const char* message) {
        extractor.m_logger.error(message);
        return std::unexpected(OfflineDiarizationError::processingFailed(message));
    };
    const auto& fbank = extractor.m_fbankModel->modelDescription();
    const auto& embedding = extractor.m_embeddingModel->modelDescription();
    const MLFeatureDescription* audio = fbank.input("audio");
    if (!audio) return refuse("FBANK model is missing `audio` multiarray input; required for offline pipeline");
    const auto expected = static_cast<std::int64_t>(extractor.m_config.segmentation.windowDurationSeconds
                                                    * static_cast<double>(extractor.m_config.segmentation.sampleRate));
    extractor.m_audioSampleCount = std::max<std::int64_t>(1, std::min(resolveElementCount(audio, expected), expected));
    extractor.m_fbankInputShape = sanitizedShape(
        *audio, onesEndingIn(std::max<std::int64_t>(dimensionHint(*audio), 3), extractor.m_audioSampleCount));
    if (!fbank.output("fbank_features")) return refuse("FBANK model missing `fbank_features` multiarray output");
    if (!embedding.input("fbank_features")) return refuse("Embedding model missing `fbank_features` multiarray input");
    const MLFeatureDescription* weights = embedding.input("weights");
    if (!weights) return refuse("Embedding model missing `weights` multiarray input");
    extractor.m_weightFrameCount = std::max<std::int64_t>(1, resolveElementCount(weights, 589));
    extractor.m_weightInputShape = sanitizedShape(
        *weights, onesEndingIn(std::max<std::int64_t>(dimensionHint(*weights), 2), extractor.m_weightFrameCount));
    extractor.m_modelBatchLimit
        = std::min<std::int64_t>(std::max<std::int64_t>(extractor.m_config.embedding.batchSize, 1), 32);
    if (!embedding.output("embedding")) return refuse("Embedding model missing `embedding` multiarray output");
    extractor.m_logger.debug("Offline embedding configured with FBANK input audio[" + dimensions(extractor.m_fbankInputShape)
                             + "] \u2192 fbank_features; embedding consumes fbank_features + weights["
                             + dimensions(extractor.m_weightInputShape) + "] (frames="
                             + std::to_string(extractor.m_weightFrameCount) + "), maxBatch="
                             + std::to_string(extractor.m_modelBatchLimit) + ", output=embedding");
    return extractor;
}

std::int64_t OfflineEmbeddingExtractor::resolveElementCount(const MLFeatureDescription* feature, std::int64_t fallback)
{
    if (!feature) return fallback;
    const auto& shape = feature->shape;
    if (shape.empty()) return fallback;
    if (shape.back() >= 1) return shape.back();
    if (shape.size() >= 2 && shape[shape.size() - 2] > 0) return shape[shape.size() - 2];
    return fallback;
}

std::int64_t OfflineEmbeddingExtractor::dimensionHint(const MLFeatureDescription& feature)
{
    if (!feature.enumeratedShapes.empty() && !feature.enumeratedShapes.front().empty())
        return static_cast<std::int64_t>(feature.enumeratedShapes.front().size());
    if (!feature.shape.empty()) return static_cast<std::int64_t>(feature.shape.size());
    return static_cast<std::int64_t>(feature.sizeRanges.size());
}

std::vector<std::int64_t> OfflineEmbeddingExtractor::sanitizedShape(const std::vector<std::int64_t>& shape,
                                                                    const std::vector<std::int64_t>& fallback)
{
    if (shape.empty()) {
        std::vector<std::int64_t> result;
        for (std::size_t i = 0; i < fallback.size(); ++i) result.push_back(fallbackAt(fallback, i));
        return result;
    }
    std::vector<std::int64_t> result;
    for (std::size_t i = 0; i < shape.size(); ++i) result.push_back(shape[i] >= 1 ? shape[i] : fallbackAt(fallback, i));
    return result;
}

std::vector<std::int64_t> OfflineEmbeddingExtractor::sanitizedShape(const MLFeatureDescription& feature,
                                                                    const std::vector<std::int64_t>& fallback)
{
    if (!feature.enumeratedShapes.empty() && !feature.enumeratedShapes.front().empty())
        return sanitizedShape(feature.enumeratedShapes.front(), fallback);
    if (!feature.shape.empty()) return sanitizedShape(feature.shape, fallback);
    if (!feature.sizeRanges.empty()) {
        std::vector<std::int64_t> result;
        for (std::size_t i = 0; i < feature.sizeRanges.size(); ++i) {
            const std::int64_t lower = feature.sizeRanges[i].first;
            result.push_back(lower >= 1 ? lower : fallbackAt(fallback, i));
        }
        return result;
    }
    return sanitizedShape(std::vector<std::int64_t>{}, fallback);
}

void OfflineEmbeddingExtractor::emitProfileLog(std::string_view message)
{
    const std::string line = "[Profiling] " + std::string(message) + "\n";
    if (std::fwrite(line.data(), 1, line.size(), stderr) != line.size() || std::fflush(stderr) != 0) {
        static const AppLogger profilingLogger("OfflineEmbedding");
        profilingLogger.warning("Failed to write profiling log: " + std::string(std::strerror(errno)));
    }
}

std::expected<MLMultiArray::Pointer, Failure> OfflineEmbeddingExtractor::prepareFbankInput(const float* samples,
                                                                                           std::int64_t length) const
{
    auto array = m_memoryOptimizer->createAlignedArray(m_fbankInputShape, MLMultiArrayDataType::float32);
    if (!array) return std::unexpected(Failure{array.error()});
    (*array)->resetData(0.0);
    const std::int64_t n = std::min({(*array)->count(), m_audioSampleCount, length});
    if (n > 0) m_memoryOptimizer->optimizedCopy(std::span<const float>(samples, static_cast<std::size_t>(n)), **array, 0, false);
    return *array;
}

std::expected<std::vector<MLMultiArray::Pointer>, Failure>
OfflineEmbeddingExtractor::runFbankBatch(const std::vector<MLMultiArray::Pointer>& audioArrays) const
{
    if (audioArrays.empty()) return std::vector<MLMultiArray::Pointer>{};
    std::vector<std::shared_ptr<const MLFeatureProvider>> providers;
    for (const auto& array : audioArrays) {
        providers.push_back(std::make_shared<ZeroCopyDiarizerFeatureProvider>(
            ZeroCopyFeatureProvider::Features{{"audio", MLFeatureValue::fromMultiArray(array)}}));
        array->prefetchToNeuralEngine();
    }
    auto results = m_fbankModel->predictions(providers);
    if (!results) return std::unexpected(Failure{std::move(results.error())});
    if (results->size() != audioArrays.size())
        return std::unexpected(offlineEmbeddingExtractorProcessingFailed("FBANK batch produced " + std::to_string(results->size())
                                                + " outputs for " + std::to_string(audioArrays.size()) + " inputs"));
    std::vector<MLMultiArray::Pointer> features;
    for (std::size_t i = 0; i < results->size(); ++i) {
        const auto value = (*results)[i]->featureValue("fbank_features");
        auto array = value ? value->multiArrayValue() : nullptr;
        if (!array)
            return std::unexpected(offlineEmbeddingExtractorProcessingFailed("FBANK model missing fbank_features output at batch index " + std::to_string(i)));
        features.push_back(std::move(array));
    }
    return features;
}

std::expected<MLMultiArray::Pointer, Failure> OfflineEmbeddingExtractor::runFbankModel(const MLMultiArray::Pointer& audio) const
{
    auto features = runFbankBatch({audio});
    if (!features) return std::unexpected(std::move(features.error()));
    if (features->empty()) return std::unexpected(offlineEmbeddingExtractorProcessingFailed("FBANK model produced no output"));
    return features->front();
}

std::expected<MLMultiArray::Pointer, Failure> OfflineEmbeddingExtractor::prepareWeightsInput(std::span<const float> weights) const
{
    auto array = m_memoryOptimizer->createAlignedArray(m_weightInputShape, MLMultiArrayDataType::float32);
    if (!array) return std::unexpected(Failure{array.error()});
    (*array)->resetData(0.0);
    const auto n = std::min({(*array)->count(), m_weightFrameCount, static_cast<std::int64_t>(weights.size())});
    if (n > 0) m_memoryOptimizer->optimizedCopy(weights.first(static_cast<std::size_t>(n)), **array, 0, false);
    return *array;
}

std::expected<std::vector<float>, Failure>
OfflineEmbeddingExtractor::runEmbeddingModel(const MLMultiArray::Pointer& fbankFeatures,
                                             const MLMultiArray::Pointer& weights) const
{
    const ZeroCopyDiarizerFeatureProvider input({{"fbank_features", MLFeatureValue::fromMultiArray(fbankFeatures)},
                                                 {"weights", MLFeatureValue::fromMultiArray(weights)}});
    auto output = m_embeddingModel->prediction(input);
    if (!output) return std::unexpected(Failure{std::move(output.error())});
    const auto value = (*output)->featureValue("embedding");
    const auto array = value ? value->multiArrayValue() : nullptr;
    if (!array) return std::unexpected(offlineEmbeddingExtractorProcessingFailed("Embedding model missing embedding output"));
    std::vector<float> embedding(static_cast<std::size_t>(array->count()));
    for (std::int64_t i = 0; i < array->count(); ++i) embedding[static_cast<std::size_t>(i)] = static_cast<float>((*array)[i]);
    return embedding;
}

std::expected<std::vector<float>, Failure>
OfflineEmbeddingExtractor::embedSpan(const AudioSampleSource& audioSource, double startSeconds, double endSeconds) const
{
    const auto rate = static_cast<double>(m_config.segmentation.sampleRate);
    const std::int64_t start = std::max<std::int64_t>(static_cast<std::int64_t>(std::round(startSeconds * rate)), 0);
    const std::int64_t end = std::min(audioSource.sampleCount(), static_cast<std::int64_t>(std::round(endSeconds * rate)));
    const auto windowSamples = static_cast<std::int64_t>(m_config.segmentation.windowDurationSeconds * rate);
    const std::int64_t length = std::min(end - start, windowSamples);
    if (length < 1)
        return std::unexpected(offlineEmbeddingExtractorProcessingFailed("embedSpan: empty span [" + numbertext::shortest(startSeconds) + "s, "
                                                + numbertext::shortest(endSeconds) + "s)"));
    std::vector<float> buffer(static_cast<std::size_t>(windowSamples), 0.0f);
    if (auto copied = audioSource.copySamples(buffer.data(), start, length); !copied)
        return std::unexpected(Failure{copied.error()});
    auto input = prepareFbankInput(buffer.data(), length);
    if (!input) return std::unexpected(std::move(input.error()));
    auto features = runFbankModel(*input);
    if (!features) return std::unexpected(std::move(features.error()));
    const auto share = static_cast<double>(length) / static_cast<double>(windowSamples);
    const std::int64_t ones = std::max<std::int64_t>(
        1, std::min(m_weightFrameCount, static_cast<std::int64_t>(std::round(share * static_cast<double>(m_weightFrameCount)))));
    std::vector<float> weights(static_cast<std::size_t>(m_weightFrameCount), 0.0f);
    std::fill_n(weights.begin(), ones, 1.0f);
    auto weightArray = prepareWeightsInput(weights);
    if (!weightArray) return std::unexpected(std::move(weightArray.error()));
    return runEmbeddingModel(*features, *weightArray);
}

std::expected<std::vector<TimedEmbedding>, Failure>
OfflineEmbeddingExtractor::extractEmbeddings(const AudioSampleSource& audioSource, const SegmentationOutput& segmentation,
                                             std::stop_token stop) const
{
    std::int64_t k = 0;
    const double window = m_config.segmentation.windowDurationSeconds;
    const ChunkSource next = [&]() -> std::expected<std::optional<SegmentationChunk>, Failure> {
        for (; k < segmentation.numChunks; ++k) {
            const auto i = static_cast<std::size_t>(k);
            if (i >= segmentation.speakerWeights.size() || segmentation.speakerWeights[i].empty()) continue;
            SegmentationChunk chunk{k, i < segmentation.chunkOffsets.size() ? segmentation.chunkOffsets[i] : window * static_cast<double>(k),
                                    segmentation.frameDuration,
                                    i < segmentation.logProbs.size() ? segmentation.logProbs[i] : std::vector<std::vector<float>>{},
                                    segmentation.speakerWeights[i]};
            ++k;
            return std::optional<SegmentationChunk>(std::move(chunk));
        }
        return std::optional<SegmentationChunk>();
    };
    return extractEmbeddings(audioSource, next, stop);
}

std::expected<std::vector<TimedEmbedding>, Failure>
OfflineEmbeddingExtractor::extractEmbeddings(std::span<const float> audio, const SegmentationOutput& segmentation) const
{
    const ArrayAudioSampleSource source(std::vector<float>(audio.begin(), audio.end()));
    return extractEmbeddings(source, segmentation);
}

std::expected<std::vector<TimedEmbedding>, Failure>
OfflineEmbeddingExtractor::extractEmbeddings(const AudioSampleSource& audioSource, const ChunkSource& next,
                                             std::stop_token stop) const
{
    const auto& embeddingConfig = m_config.embedding;
    const std::int64_t B = std::max<std::int64_t>(1, std::min(m_modelBatchLimit, embeddingConfig.batchSize));
    const std::int64_t Bf = std::min<std::int64_t>(m_modelBatchLimit, 32);
    const double rate = static_cast<double>(m_config.segmentation.sampleRate);
    const double window = m_config.segmentation.windowDurationSeconds;
    const auto windowSamples = static_cast<std::int64_t>(window * rate);
    const std::int64_t sampleCount = audioSource.sampleCount();
    const bool skipping = embeddingConfig.skipStrategy.kind == EmbeddingSkipStrategy::Kind::maskSimilarity;

    std::vector<TimedEmbedding> results;
    results.reserve(static_cast<std::size_t>(8 * std::max<std::int64_t>(embeddingConfig.batchSize, 1)));
    std::vector<float> buffer(static_cast<std::size_t>(windowSamples), 0.0f);
    std::vector<MLMultiArray::Pointer> pendingInputs;
    std::vector<ChunkBatchInfo> pendingInfos;
    std::vector<std::vector<float>> pendingEmbeddings;
    std::vector<TimedEmbedding> pendingRecords;
    std::map<std::int64_t, CachedSpeakerEmbedding> cache;
    Clock::duration fbankTotal{}, maskTotal{}, resampleTotal{}, embeddingTotal{}, pldaTotal{};
    std::int64_t windowsRead = 0, fbankBatches = 0, pldaBatches = 0, evaluated = 0, valid = 0, fallbacks = 0, empty = 0,
                 skipped = 0;
    double activeFrames = 0.0;

    // Warm-up on a silent window: the first real batch does not pay the models' start-up cost.
    {
        auto silent = m_memoryOptimizer->createAlignedArray(m_fbankInputShape, MLMultiArrayDataType::float32);
        std::optional<Failure> failure;
        if (!silent) failure = Failure{silent.error()};
        else if (auto features = runFbankModel(*silent); !features) failure = features.error();
        else if (auto weights = prepareWeightsInput(std::vector<float>(static_cast<std::size_t>(m_weightFrameCount), 0.0f)); !weights)
            failure = weights.error();
        else if (auto embedding = runEmbeddingModel(*features, *weights); !embedding) failure = embedding.error();
        if (failure) m_logger.debug("Embedding warmup skipped due to error: " + userMessage(*failure));
    }

    const auto flushPlda = [&]() -> std::expected<void, Failure> {
        const auto start = Clock::now();
        auto rho = m_plda.transform(pendingEmbeddings, stop);
        pldaTotal += Clock::now() - start;
        ++pldaBatches;
        if (!rho) return std::unexpected(std::move(rho.error()));
        if (rho->size() != pendingRecords.size())
            return std::unexpected(offlineEmbeddingExtractorProcessingFailed("PldaRho batch size mismatch (expected " + std::to_string(pendingRecords.size())
                                                    + ", got " + std::to_string(rho->size()) + ")"));
        for (std::size_t i = 0; i < pendingRecords.size(); ++i) {
            pendingRecords[i].rho128 = std::move((*rho)[i]);
            results.push_back(std::move(pendingRecords[i]));
        }
        pendingRecords.clear();
        pendingEmbeddings.clear();
        return {};
    };

    const auto processChunk = [&](const ChunkBatchInfo& info, const MLMultiArray::Pointer& features) -> std::expected<void, Failure> {
        const auto F = static_cast<std::int64_t>(info.speakerWeights.size());
        const auto S = F == 0 ? 0 : static_cast<std::int64_t>(info.speakerWeights.front().size());
        if (F == 0 || S == 0) return {};
        const float minimumActive = info.frameDuration > 0
            ? std::max(1.0f, static_cast<float>(std::ceil(embeddingConfig.minSegmentDurationSeconds / info.frameDuration)))
            : 1.0f;
        std::vector<bool> overlapped(static_cast<std::size_t>(F), false);
        if (embeddingConfig.excludeOverlap) {
            for (std::int64_t f = 0; f < F; ++f) {
                int active = 0;
                for (const float w : info.speakerWeights[static_cast<std::size_t>(f)]) active += w > 0.001f ? 1 : 0;
                overlapped[static_cast<std::size_t>(f)] = active >= 2;
            }
        }
        for (std::int64_t s = 0; s < S; ++s) {
            const auto maskStart = Clock::now();
            std::vector<float> mask(static_cast<std::size_t>(F));
            float total = 0.0f;
            for (std::int64_t f = 0; f < F; ++f) {
                const auto& row = info.speakerWeights[static_cast<std::size_t>(f)];
                mask[static_cast<std::size_t>(f)] = static_cast<std::size_t>(s) < row.size() ? row[static_cast<std::size_t>(s)] : 0.0f;
                total += mask[static_cast<std::size_t>(f)];
            }
            if (total <= 0) {
                ++empty;
                maskTotal += Clock::now() - maskStart;
                continue;
            }
            std::vector<float> clean = mask;
            float cleanSum = 0.0f;
            for (std::size_t f = 0; f < clean.size(); ++f) {
                if (overlapped[f]) clean[f] = 0.0f;
                cleanSum += clean[f];
            }
            // A speaker must be active, outside overlap, on at least a fifth of the window.
            if (cleanSum < 0.2f * static_cast<float>(F)) {
                ++empty;
                maskTotal += Clock::now() - maskStart;
                continue;
            }
            std::vector<float> used;
            float activeSum = 0.0f;
            if (cleanSum >= minimumActive) {
                used = std::move(clean);
                activeSum = cleanSum;
            } else {
                ++fallbacks;
                used = mask;
                activeSum = total;
            }
            maskTotal += Clock::now() - maskStart;
            if (activeSum <= 0) {
                ++empty;
                continue;
            }
            const auto resampleStart = Clock::now();
            std::vector<float> weights;
            if (m_weightFrameCount >= 1 && !used.empty()) {
                weights = static_cast<std::int64_t>(used.size()) == m_weightFrameCount
                    ? used
                    : WeightInterpolation::InterpolationCoefficients(F, m_weightFrameCount).interpolate(used);
            }
            float weightSum = 0.0f;
            for (const float w : weights) weightSum += w;
            resampleTotal += Clock::now() - resampleStart;
            if (weightSum <= 0) {
                ++empty;
                continue;
            }
            std::vector<float> embedding;
            const auto cached = skipping ? cache.find(s) : cache.end();
            if (cached != cache.end() && cosine(used, cached->second.mask) >= embeddingConfig.skipStrategy.threshold) {
                embedding = cached->second.embedding;
                ++skipped;
            } else {
                const auto embeddingStart = Clock::now();
                auto weightArray = prepareWeightsInput(weights);
                if (!weightArray) return std::unexpected(std::move(weightArray.error()));
                auto computed = runEmbeddingModel(features, *weightArray);
                embeddingTotal += Clock::now() - embeddingStart;
                if (!computed) return std::unexpected(std::move(computed.error()));
                embedding = std::move(*computed);
                if (skipping) cache[s] = {used, embedding};
            }
            std::int64_t startFrame = -1, endFrame = -1;
            for (std::int64_t f = 0; f < F; ++f) {
                if (used[static_cast<std::size_t>(f)] > 0.001f) {
                    if (startFrame < 0) startFrame = f;
                    endFrame = f;
                }
            }
            if (startFrame < 0) startFrame = endFrame = 0;
            ++valid;
            activeFrames += activeSum;
            TimedEmbedding record{info.chunkIndex, s, startFrame, endFrame, std::move(used),
                                  info.chunkOffsetSeconds + info.frameDuration * static_cast<double>(startFrame),
                                  info.chunkOffsetSeconds + info.frameDuration * static_cast<double>(endFrame + 1),
                                  embedding, {}};
            pendingEmbeddings.push_back(std::move(embedding));
            pendingRecords.push_back(std::move(record));
            if (static_cast<std::int64_t>(pendingRecords.size()) >= B) {
                if (auto flushed = flushPlda(); !flushed) return flushed;
            }
        }
        evaluated += S;
        return {};
    };

    const auto flushFbank = [&]() -> std::expected<void, Failure> {
        const auto start = Clock::now();
        auto features = runFbankBatch(pendingInputs);
        fbankTotal += Clock::now() - start;
        ++fbankBatches;
        if (!features) return std::unexpected(std::move(features.error()));
        if (features->size() != pendingInfos.size())
            return std::unexpected(offlineEmbeddingExtractorProcessingFailed("FBANK batch produced mismatched output count (" + std::to_string(features->size())
                                                    + " vs " + std::to_string(pendingInfos.size()) + ")"));
        for (std::size_t i = 0; i < pendingInfos.size(); ++i)
            if (auto done = processChunk(pendingInfos[i], (*features)[i]); !done) return done;
        if (skipping) cache.clear();
        pendingInputs.clear();
        pendingInfos.clear();
        return {};
    };

    for (;;) {
        if (stop.stop_requested()) return std::unexpected(Failure{CancellationError{}});
        auto item = next();
        if (!item) return std::unexpected(std::move(item.error()));
        if (!*item) break;
        const SegmentationChunk& chunk = **item;
        const auto F = static_cast<std::int64_t>(chunk.speakerWeights.size());
        if (F == 0) continue;
        const double frameDuration = chunk.frameDuration > 0 ? chunk.frameDuration : window / static_cast<double>(F);
        const double offset = std::isfinite(chunk.chunkOffsetSeconds) ? chunk.chunkOffsetSeconds
                                                                      : window * static_cast<double>(chunk.chunkIndex);
        const std::int64_t start = std::max<std::int64_t>(
            0, std::min(sampleCount, static_cast<std::int64_t>(std::round(offset * rate))));
        const std::int64_t end = std::min(sampleCount, start + windowSamples);
        if (end - start <= 0) continue;
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        if (auto copied = audioSource.copySamples(buffer.data(), start, end - start); !copied)
            return std::unexpected(Failure{copied.error()});
        auto input = prepareFbankInput(buffer.data(), end - start);
        if (!input) return std::unexpected(std::move(input.error()));
        ++windowsRead;
        pendingInputs.push_back(std::move(*input));
        pendingInfos.push_back({chunk.chunkIndex, offset, frameDuration, chunk.speakerWeights});
        if (static_cast<std::int64_t>(pendingInputs.size()) >= Bf) {
            if (auto flushed = flushFbank(); !flushed) return std::unexpected(std::move(flushed.error()));
        }
    }
    if (!pendingInputs.empty()) {
        if (auto flushed = flushFbank(); !flushed) return std::unexpected(std::move(flushed.error()));
    }
    if (!pendingRecords.empty()) {
        if (auto flushed = flushPlda(); !flushed) return std::unexpected(std::move(flushed.error()));
    }

    using numbertext::fixed;
    if (valid == 0) {
        m_logger.debug("Embedding extractor produced no valid speaker masks");
    } else {
        m_logger.debug("Embedding masks generated: " + std::to_string(results.size()) + " (meanActiveFrames="
                       + fixed(activeFrames / static_cast<double>(valid), 2) + ", fallbackMasks=" + std::to_string(fallbacks)
                       + ", emptyMasks=" + std::to_string(empty) + ")");
    }
    if (windowsRead > 0 || evaluated > 0 || pldaBatches > 0) {
        const auto per = [](Clock::duration total, std::int64_t count) {
            return fixed(count > 0 ? milliseconds(total) / static_cast<double>(count) : 0.0, 3);
        };
        std::string line = "Embedding timings: fbankTotal=" + fixed(milliseconds(fbankTotal), 2) + "ms (perWindow="
            + per(fbankTotal, windowsRead) + "ms), maskPrepTotal=" + fixed(milliseconds(maskTotal), 2) + "ms (perEval="
            + per(maskTotal, evaluated) + "ms), resampleTotal=" + fixed(milliseconds(resampleTotal), 2) + "ms (perValid="
            + per(resampleTotal, valid) + "ms), embeddingTotal=" + fixed(milliseconds(embeddingTotal), 2)
            + "ms (perValid=" + per(embeddingTotal, valid) + "ms), pldaTotal=" + fixed(milliseconds(pldaTotal), 2)
            + "ms (perValid=" + per(pldaTotal, valid) + "ms), batches(fbank=" + std::to_string(fbankBatches)
            + ", plda=" + std::to_string(pldaBatches) + ")";
        if (skipped > 0) line += ", skipped=" + std::to_string(skipped) + "/" + std::to_string(valid);
        m_logger.debug(line);
        emitProfileLog(line);
    }
    return results;
}

}  // namespace vocalbrook
