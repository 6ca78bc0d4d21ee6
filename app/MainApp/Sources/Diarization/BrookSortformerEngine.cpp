#include "Diarization/BrookSortformerEngine.h"

#include <Vocalbrook/Diarizer/Streaming/SortformerDiarizer.h>

BrookSortformerEngine::BrookSortformerEngine(std::unique_ptr<vocalbrook::SortformerDiarizer> diarizer)
    : m_diarizer(std::move(diarizer))
{
}

BrookSortformerEngine::~BrookSortformerEngine() = default;

std::expected<DiarizerTimeline, std::string> BrookSortformerEngine::processComplete(const std::filesystem::path& audioFile,
                                                                                    std::stop_token stop)
{
    auto timeline = m_diarizer->processComplete(audioFile, std::nullopt, true, {}, std::move(stop));
    if (!timeline) return std::unexpected(timeline.error().userMessage());
    // Read before the next run: the package's timeline is changed in place by it.
    return adapt(**timeline);
}

DiarizerTimeline BrookSortformerEngine::adapt(const vocalbrook::DiarizerTimeline& timeline)
{
    DiarizerTimeline out;
    const auto& config = timeline.config();
    out.config.numSpeakers = static_cast<int>(config.numSpeakers);
    out.config.frameDurationSeconds = config.frameDurationSeconds;
    out.config.onsetThreshold = config.onsetThreshold;
    out.config.offsetThreshold = config.offsetThreshold;
    out.finalizedPredictions = timeline.finalizedPredictions();
    for (const auto& [slot, record] : timeline.speakers()) {
        DiarizerSpeaker speaker;
        speaker.name = record->name();
        for (const auto& segment : record->finalizedSegments()) {
            speaker.finalizedSegments.push_back({static_cast<int>(segment.startFrame), static_cast<int>(segment.endFrame),
                                                 segment.frameDurationSeconds});
        }
        out.speakers.emplace(static_cast<int>(slot), std::move(speaker));
    }
    return out;
}

SortformerServices makeSortformerServices(
    std::optional<std::filesystem::path> modelsDirectory,
    std::function<std::expected<vocalbrook::DiarizerModels, std::string>()> loadEmbeddingModels)
{
    SortformerServices services;
    services.loadEngine = [modelsDirectory]() -> std::expected<std::shared_ptr<SortformerEngine>, std::string> {
        const auto config = vocalbrook::SortformerConfig::defaultConfig();
        auto diarizer = std::make_unique<vocalbrook::SortformerDiarizer>(
            config, vocalbrook::DiarizerTimelineConfig::sortformerDefault);
        auto models = vocalbrook::SortformerModels::loadFromHuggingFace(config, modelsDirectory);
        if (!models) return std::unexpected(models.error().userMessage());
        auto installed = diarizer->initialize(std::move(*models));
        if (!installed) return std::unexpected(installed.error().userMessage());
        return std::make_shared<BrookSortformerEngine>(std::move(diarizer));
    };
    services.loadEmbeddingModels = std::move(loadEmbeddingModels);
    return services;
}
