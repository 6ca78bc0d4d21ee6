#include "Diarization/BrookDiarizer.h"

#include "Support/Logging.h"
#include "Support/WorkerThreads.h"

#include <Vocalbrook/Diarizer/Extraction/EmbeddingExtractor.h>
#include <Vocalbrook/Shared/AudioConverter.h>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <numeric>

TALLYHOLLOW_LOG(brookDiarizerEmbeddingsLog, "BrookDiarizer+Embeddings")

namespace {

constexpr std::size_t chunkSamples = 160'000;  // 10 s at 16 kHz
constexpr float minimumMaskActivity = 10.0f;
constexpr std::size_t slotsPerChunk = 3;

struct Accumulated {
    std::map<std::string, std::vector<float>> sums;
    std::map<std::string, int> counts;
};

// Nearest lower index: value j is mask[min(n − 1, ⌊n × j ÷ W⌋)].
std::vector<float> resampleMask(const std::vector<float>& mask, int width)
{
    if (width < 1) return {};
    std::vector<float> resampled(static_cast<std::size_t>(width), 0.0f);
    const std::size_t n = mask.size();
    if (n == 0) return resampled;
    for (std::size_t j = 0; j < resampled.size(); ++j)
        resampled[j] = mask[std::min(n - 1, n * j / static_cast<std::size_t>(width))];
    return resampled;
}

// `labels[slot]` is the key of that slot's segments, so the embeddings meet the segments by key.
std::expected<Accumulated, DiarizerFailure> accumulateChunkEmbeddings(const std::vector<float>& audio,
                                                                      const std::vector<std::vector<float>>& masks,
                                                                      double frameDuration, int weSpeakerFrameCount,
                                                                      const std::vector<std::string>& labels,
                                                                      vocalbrook::EmbeddingExtractor& extractor)
{
    const std::size_t framesPerChunk = std::max<std::size_t>(1, static_cast<std::size_t>(10.0 / frameDuration));
    const std::size_t numFrames = masks.empty() ? 0 : masks.front().size();
    Accumulated accumulated;
    if (audio.empty()) return accumulated;
    std::size_t sampleStart = 0;
    std::size_t frameStart = 0;
    while (frameStart < numFrames) {
        const std::size_t sampleEnd = std::min(audio.size(), sampleStart + chunkSamples);
        const std::size_t frameEnd = std::min(numFrames, frameStart + framesPerChunk);
        const std::span<const float> chunkAudio(audio.data() + sampleStart, sampleEnd - sampleStart);

        std::vector<std::pair<std::size_t, float>> activity;
        std::vector<std::vector<float>> chunkMasks;
        for (std::size_t slot = 0; slot < masks.size(); ++slot) {
            chunkMasks.emplace_back(masks[slot].begin() + std::ptrdiff_t(frameStart), masks[slot].begin() + std::ptrdiff_t(frameEnd));
            activity.emplace_back(slot, std::accumulate(chunkMasks.back().begin(), chunkMasks.back().end(), 0.0f));
        }
        std::stable_sort(activity.begin(), activity.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        activity.resize(std::min(activity.size(), slotsPerChunk));

        std::vector<std::vector<float>> resampled;
        for (const auto& [slot, sum] : activity) resampled.push_back(resampleMask(chunkMasks[slot], weSpeakerFrameCount));
        auto embeddings = extractor.getEmbeddings(chunkAudio, resampled, minimumMaskActivity);
        if (!embeddings) return std::unexpected(DiarizerFailure{DiarizationEngineError{vocalbrook::userMessage(embeddings.error())}});

        for (std::size_t i = 0; i < activity.size() && i < embeddings->size(); ++i) {
            const auto& embedding = (*embeddings)[i];
            if (std::all_of(embedding.begin(), embedding.end(), [](float v) { return v == 0.0f; })) continue;
            const std::size_t slot = activity[i].first;
            const std::string key = slot < labels.size() ? labels[slot] : "SPEAKER_" + std::to_string(slot);
            auto found = accumulated.sums.find(key);
            if (found == accumulated.sums.end()) {
                accumulated.sums.emplace(key, embedding);
            } else {
                auto& sum = found->second;
                const std::size_t shorter = std::min(sum.size(), embedding.size());
                sum.resize(shorter);
                for (std::size_t k = 0; k < shorter; ++k) sum[k] += embedding[k];
            }
            ++accumulated.counts[key];
        }
        if (sampleStart + chunkSamples >= audio.size()) break;
        sampleStart = sampleEnd;
        frameStart = frameEnd;
    }
    return accumulated;
}

}  // namespace

QCoro::Task<DiarizerOutcome<std::map<std::string, std::vector<float>>>>
BrookDiarizer::extractSortformerEmbeddings(std::filesystem::path audioPath, DiarizerTimeline timeline)
{
    using Centroids = std::map<std::string, std::vector<float>>;
    if (!m_sortformerEmbeddingModels) {
        auto loader = m_sortformerServices.loadEmbeddingModels;
        auto loading = runOnWorker([loader]() -> std::expected<vocalbrook::DiarizerModels, std::string> {
            if (loader) return loader();
            auto models = vocalbrook::DiarizerModels::load();
            if (!models) return std::unexpected(vocalbrook::userMessage(models.error()));
            return std::move(*models);
        });
        auto loaded = co_await loading;
        if (!loaded) co_return std::unexpected(DiarizerFailure{DiarizationEngineError{loaded.error()}});
        m_sortformerEmbeddingModels = std::move(*loaded);
        qCInfo(brookDiarizerEmbeddingsLog).noquote() << "WeSpeaker (wespeaker_v2) loaded for Sortformer post-hoc embeddings";
    }
    const vocalbrook::DiarizerModels models = *m_sortformerEmbeddingModels;
    const auto* segmentsOutput = models.segmentationModel->modelDescription().output("segments");
    if (!segmentsOutput || segmentsOutput->shape.size() < 2 || segmentsOutput->shape[1] < 0)
        co_return std::unexpected(DiarizerFailure{DiarizationError::of(DiarizationError::Kind::notAvailable)});
    const int weSpeakerFrameCount = static_cast<int>(segmentsOutput->shape[1]);

    std::vector<std::string> labels;
    for (int slot = 0; slot < timeline.config.numSpeakers; ++slot) {
        const auto speaker = timeline.speakers.find(slot);
        const bool named = speaker != timeline.speakers.end() && speaker->second.name;
        labels.push_back(normalizeSpeaker(named ? *speaker->second.name : "Speaker " + std::to_string(slot)));
    }

    auto extracting = runOnWorker([models, audioPath, timeline, weSpeakerFrameCount,
                                   labels]() -> std::expected<std::pair<Centroids, int>, DiarizerFailure> {
        vocalbrook::AudioConverter converter(16000.0, false);
        auto samples = converter.resampleAudioFile(audioPath);
        if (!samples) return std::unexpected(DiarizerFailure{DiarizationEngineError{samples.error().userMessage()}});
        const auto masks = buildOverlapExcludedMasks(timeline.finalizedPredictions, timeline.config.numSpeakers,
                                                     timeline.config.onsetThreshold);
        if (masks.empty() || masks.front().empty()) return std::pair{Centroids{}, 0};
        vocalbrook::EmbeddingExtractor extractor(models.embeddingModel);
        auto accumulated = accumulateChunkEmbeddings(*samples, masks, static_cast<double>(timeline.config.frameDurationSeconds),
                                                     weSpeakerFrameCount, labels, extractor);
        if (!accumulated) return std::unexpected(accumulated.error());
        int chunks = 0;
        for (const auto& [key, count] : accumulated->counts) chunks += count;
        return std::pair{aggregateCentroids(accumulated->sums, accumulated->counts), chunks};
    });
    auto extracted = co_await extracting;
    if (!extracted) co_return std::unexpected(extracted.error());
    qCInfo(brookDiarizerEmbeddingsLog).noquote() << QString::asprintf("Sortformer post-hoc embeddings: %ld speakers from %ld chunks",
                                                                     long(extracted->first.size()), long(extracted->second));
    co_return std::move(extracted->first);
}
