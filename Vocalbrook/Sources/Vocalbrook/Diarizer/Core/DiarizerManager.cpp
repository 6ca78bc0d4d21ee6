#include "DiarizerManager.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace vocalbrook {

namespace {

using Clock = std::chrono::steady_clock;

double diarizerManagerSecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

DiarizationFailure processingFailed(std::string message)
{
    return DiarizationFailure{DiarizerError::processingFailed(std::move(message))};
}

DiarizationFailure notInitialized()
{
    return DiarizationFailure{DiarizerError::of(DiarizerError::Kind::notInitialized)};
}

}  // namespace

DiarizerManager::DiarizerManager(DiarizerConfig config)
    : speakerManager(config.clusteringThreshold * 1.2f, config.clusteringThreshold * 0.8f, config.minSpeechDuration,
                     config.minEmbeddingUpdateDuration),
      m_config(config)
{
}

void DiarizerManager::initialize(DiarizerModels models)
{
    m_logger.info("Initializing diarization system");
    embeddingExtractor = std::make_shared<EmbeddingExtractor>(models.embeddingModel);
    m_logger.info("EmbeddingExtractor initialized with embedding model");
    m_models = std::move(models);
}

void DiarizerManager::cleanup()
{
    m_models.reset();
    m_logger.info("Diarization resources cleaned up");
}

std::shared_ptr<const MLModel> DiarizerManager::segmentationModel() const
{
    return m_models ? m_models->segmentationModel : nullptr;
}

bool DiarizerManager::validateEmbedding(std::span<const float> embedding) const
{
    return m_audioValidation.validateEmbedding(embedding);
}

AudioValidationResult DiarizerManager::validateAudio(std::span<const float> samples) const
{
    return m_audioValidation.validateAudio(samples);
}

void DiarizerManager::initializeKnownSpeakers(const std::vector<Speaker>& speakers)
{
    speakerManager.initializeKnownSpeakers(speakers, SpeakerInitializationMode::skip, true);
}

std::expected<std::vector<float>, DiarizationFailure>
DiarizerManager::extractSpeakerEmbedding(std::span<const float> samples)
{
    if (!embeddingExtractor || !m_models) return std::unexpected(notInitialized());
    const MLFeatureDescription* segments = m_models->segmentationModel->modelDescription().output("segments");
    if (!segments || segments->shape.size() < 2 || segments->shape[1] < 0)
        return std::unexpected(processingFailed("Cannot determine segmentation frame count from model output shape"));
    const std::vector<std::vector<float>> masks{std::vector<float>(static_cast<std::size_t>(segments->shape[1]), 1.0f)};
    auto embeddings = embeddingExtractor->getEmbeddings(samples, masks, wholeWindowThreshold);
    if (!embeddings) return std::unexpected(embeddings.error());
    if (embeddings->empty())
        return std::unexpected(DiarizationFailure{DiarizerError::of(DiarizerError::Kind::embeddingExtractionFailed)});
    return std::move(embeddings->front());
}

std::expected<DiarizationResult, DiarizationFailure>
DiarizerManager::performCompleteDiarization(std::span<const float> samples, std::int64_t sampleRate, double atTime,
                                            const ProgressHandler& progressHandler)
{
    if (!m_models) return std::unexpected(notInitialized());
    const DiarizerModels models = *m_models;

    // Whole seconds, halves away from zero.
    const auto chunkSize = sampleRate * static_cast<std::int64_t>(std::round(m_config.chunkDuration));
    const auto overlap = sampleRate * static_cast<std::int64_t>(std::round(m_config.chunkOverlap));
    const std::int64_t step = chunkSize - overlap;
    if (step <= 0) return std::unexpected(processingFailed("Chunk overlap must be shorter than the chunk duration"));

    std::vector<float> chunkBuffer(static_cast<std::size_t>(std::max<std::int64_t>(chunkSize, 1)), 0.0f);
    const auto total = static_cast<std::int64_t>(samples.size());
    std::vector<TimedSpeakerSegment> segments;
    ChunkTimings sums;
    for (std::int64_t start = 0; start < total; start += step) {
        const auto length = std::min(chunkSize, total - start);
        const double chunkOffset = atTime + static_cast<double>(start) / static_cast<double>(sampleRate);
        auto chunk = processChunkWithSpeakerTracking(samples.subspan(static_cast<std::size_t>(start),
                                                                     static_cast<std::size_t>(length)),
                                                     chunkOffset, models, chunkSize, chunkBuffer);
        if (!chunk) return std::unexpected(chunk.error());
        for (auto& segment : chunk->segments) segments.push_back(std::move(segment));
        if (progressHandler)
            progressHandler(static_cast<double>(std::min(start + step, total)) / static_cast<double>(total));
        sums.segmentationSeconds += chunk->timings.segmentationSeconds;
        sums.embeddingExtractionSeconds += chunk->timings.embeddingExtractionSeconds;
        sums.speakerClusteringSeconds += chunk->timings.speakerClusteringSeconds;
    }
    if (progressHandler) progressHandler(1.0);
    const auto postStart = Clock::now();
    const double postProcessingSeconds = diarizerManagerSecondsSince(postStart);

    DiarizationResult result{std::move(segments), std::nullopt, std::nullopt, std::nullopt};
    if (!m_config.debugMode) return result;
    std::map<std::string, std::vector<float>> database;
    for (const auto& [id, speaker] : speakerManager.speakerDatabase) database[id] = speaker.currentEmbedding;
    result.speakerDatabase = std::move(database);
    result.timings = PipelineTimings(models.compilationDuration, 0.0, sums.segmentationSeconds,
                                     sums.embeddingExtractionSeconds, sums.speakerClusteringSeconds,
                                     postProcessingSeconds);
    return result;
}

std::expected<DiarizerManager::ChunkOutcome, DiarizationFailure>
DiarizerManager::processChunkWithSpeakerTracking(std::span<const float> chunk, double chunkOffset,
                                                 const DiarizerModels& models, std::int64_t chunkSize,
                                                 std::vector<float>& chunkBuffer)
{
    const auto start = Clock::now();
    if (static_cast<std::int64_t>(chunkBuffer.size()) != chunkSize)
        chunkBuffer.assign(static_cast<std::size_t>(chunkSize), 0.0f);
    std::fill(chunkBuffer.begin(), chunkBuffer.end(), 0.0f);
    std::copy_n(chunk.begin(), std::min<std::size_t>(chunk.size(), chunkBuffer.size()), chunkBuffer.begin());
    const std::span<const float> buffer(chunkBuffer.data(), static_cast<std::size_t>(chunkSize));

    auto segmentation = m_segmentationProcessor.getSegments(buffer, *models.segmentationModel, segmentationInputSamples);
    if (!segmentation) return std::unexpected(segmentation.error());
    ChunkOutcome outcome;
    outcome.timings.segmentationSeconds = diarizerManagerSecondsSince(start);
    if (segmentation->segments.empty() || segmentation->segments.front().empty())
        return std::unexpected(processingFailed("Segmentation produced no frames"));
    const auto& frames = segmentation->segments.front();

    const auto embeddingStart = Clock::now();
    if (!embeddingExtractor) return std::unexpected(notInitialized());
    const std::size_t speakers = frames.front().size();
    // Frames where two or more local speakers talk at once are left out of every mask.
    std::vector<std::vector<float>> masks(speakers, std::vector<float>(frames.size(), 0.0f));
    for (std::size_t j = 0; j < frames.size(); ++j) {
        float sum = 0.0f;
        for (const float value : frames[j]) sum += value;
        if (!(sum < overlapLimit)) continue;
        for (std::size_t s = 0; s < speakers && s < frames[j].size(); ++s) masks[s][j] = frames[j][s];
    }
    auto embeddings = embeddingExtractor->getEmbeddings(buffer, masks, m_config.minActiveFramesCount);
    if (!embeddings) return std::unexpected(embeddings.error());
    outcome.timings.embeddingExtractionSeconds = diarizerManagerSecondsSince(embeddingStart);

    const auto clusteringStart = Clock::now();
    const std::vector<float> activities = calculateSpeakerActivities(frames);
    std::vector<std::string> ids(speakers);
    for (std::size_t s = 0; s < speakers && s < embeddings->size(); ++s) {
        const auto& embedding = (*embeddings)[s];
        if (!(activities[s] > m_config.minActiveFramesCount) || !validateEmbedding(embedding)) continue;
        const float speech = activities[s] * static_cast<float>(frameStep);
        if (const auto speaker = speakerManager.assignSpeaker(embedding, speech)) ids[s] = speaker->id();
    }
    outcome.timings.speakerClusteringSeconds = diarizerManagerSecondsSince(clusteringStart);

    outcome.segments = createTimedSegments(frames, SlidingWindow{chunkOffset, frameDuration, frameStep}, *embeddings,
                                           ids, activities);
    return outcome;
}

std::vector<float> DiarizerManager::calculateSpeakerActivities(const std::vector<std::vector<float>>& frames)
{
    std::vector<float> activities(frames.empty() ? 0 : frames.front().size(), 0.0f);
    for (const auto& frame : frames)
        for (std::size_t s = 0; s < activities.size() && s < frame.size(); ++s) activities[s] += frame[s];
    return activities;
}

std::vector<TimedSpeakerSegment>
DiarizerManager::createTimedSegments(const std::vector<std::vector<float>>& frames, const SlidingWindow& window,
                                     const std::vector<std::vector<float>>& embeddings,
                                     const std::vector<std::string>& speakerIds,
                                     const std::vector<float>& speakerActivities) const
{
    std::vector<TimedSpeakerSegment> segments;
    const auto frameCount = static_cast<std::int64_t>(frames.size());
    const auto timeOf = [&](std::int64_t k) { return window.start + static_cast<double>(k) * window.step; };
    for (std::size_t s = 0; s < speakerActivities.size(); ++s) {
        const float activity = speakerActivities[s];
        if (!(activity >= m_config.minActiveFramesCount)) continue;
        const auto close = [&](std::int64_t begin, std::int64_t end) {
            if (s >= speakerIds.size() || speakerIds[s].empty() || s >= embeddings.size()) return;
            if (!(static_cast<float>(timeOf(end) - timeOf(begin)) >= m_config.minSpeechDuration)) return;
            const auto& embedding = embeddings[s];
            float squares = 0.0f;
            for (const float value : embedding) squares += value * value;
            const float quality = activity / static_cast<float>(end - begin) * std::min(std::sqrt(squares) / 10.0f, 1.0f);
            segments.emplace_back(speakerIds[s], embedding, static_cast<float>(timeOf(begin)),
                                  static_cast<float>(timeOf(end)), quality);
        };
        bool open = false;
        std::int64_t begin = 0;
        for (std::int64_t k = 0; k < frameCount; ++k) {
            const auto& frame = frames[static_cast<std::size_t>(k)];
            const float value = s < frame.size() ? frame[s] : 0.0f;
            if (std::isnan(value)) continue;  // neither opens nor closes
            bool otherLoud = false;
            for (std::size_t o = 0; o < frame.size(); ++o)
                if (o != s && frame[o] > 0.3f) otherLoud = true;
            const bool active = value > (otherLoud ? 0.15f : 0.3f);
            if (active && !open) {
                open = true;
                begin = k;
            } else if (!active && open) {
                close(begin, k);
                open = false;
            }
        }
        if (open) close(begin, frameCount);
    }
    std::stable_sort(segments.begin(), segments.end(), [](const TimedSpeakerSegment& a, const TimedSpeakerSegment& b) {
        return a.startTimeSeconds() < b.startTimeSeconds();
    });
    return segments;
}

}  // namespace vocalbrook
