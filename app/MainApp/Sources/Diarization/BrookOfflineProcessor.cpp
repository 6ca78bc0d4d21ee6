#include "Diarization/BrookOfflineProcessor.h"

#include "Diarization/BrookDiarizer.h"
#include "Support/Logging.h"
#include "Support/WorkerThreads.h"

#include <qcoro/qcorofuture.h>

#include <set>

TALLYHOLLOW_LOG(brookOfflineLog, "BrookDiarizer")

BrookOfflineProcessor::BrookOfflineProcessor(OfflineDiarizerTuning tuning, std::shared_ptr<PinnedModelRuntime> runtime)
    : m_tuning(tuning), m_runtime(std::move(runtime))
{
}

vocalbrook::OfflineDiarizerConfig BrookOfflineProcessor::makeConfig(const OfflineDiarizerTuning& tuning,
                                                                    std::optional<int> numSpeakers)
{
    vocalbrook::OfflineDiarizerConfig config;
    config.segmentation = vocalbrook::OfflineDiarizerConfig::Segmentation::community();
    config.embedding = vocalbrook::OfflineDiarizerConfig::Embedding::community();
    config.clustering = vocalbrook::OfflineDiarizerConfig::Clustering::community();
    config.vbx = vocalbrook::OfflineDiarizerConfig::VBx::community();
    config.postProcessing = vocalbrook::OfflineDiarizerConfig::PostProcessing::community();
    config.zeroVoteReembed = vocalbrook::OfflineDiarizerConfig::ZeroVoteReembed::disabled();
    config.exportSettings = vocalbrook::OfflineDiarizerConfig::Export::none();

    config.segmentation.stepRatio = tuning.stepRatio;
    config.embedding.excludeOverlap = tuning.excludeOverlap;
    config.embedding.minSegmentDurationSeconds = tuning.minSegmentDurationSeconds;
    config.clustering.threshold = tuning.clusterThreshold;
    config.clustering.warmStartFa = tuning.warmStartFa;
    config.clustering.warmStartFb = tuning.warmStartFb;
    if (numSpeakers && *numSpeakers >= 1) {
        config.clustering.numSpeakers = *numSpeakers;
        config.clustering.minSpeakers.reset();
        config.clustering.maxSpeakers.reset();
    }
    config.zeroVoteReembed.enabled = tuning.zeroVoteReembedEnabled;
    config.zeroVoteReembed.minDurationSeconds = 0.4;
    config.exposeChunkEmbeddings = true;
    return config;
}

std::string BrookOfflineProcessor::tuningLogLine(const OfflineDiarizerTuning& tuning)
{
    const auto flag = [](bool value) { return value ? "true" : "false"; };
    return QString::asprintf("Vocalbrook offline tuning (%s): clusterThreshold=%f warmStartFa=%f warmStartFb=%f "
                             "minSegmentDurationSeconds=%f excludeOverlap=%s stepRatio=%f zeroVoteReembed=%s "
                             "minClusterChunkFraction=%f",
                             tuning == OfflineDiarizerTuning{} ? "defaults" : "modified", tuning.clusterThreshold,
                             tuning.warmStartFa, tuning.warmStartFb, tuning.minSegmentDurationSeconds,
                             flag(tuning.excludeOverlap), tuning.stepRatio, flag(tuning.zeroVoteReembedEnabled),
                             tuning.minClusterChunkFraction)
        .toStdString();
}

QCoro::Task<DiarizerOutcome<void>> BrookOfflineProcessor::prepare(std::optional<int> numSpeakers)
{
    const std::optional<int> count = numSpeakers && *numSpeakers >= 1 ? numSpeakers : std::nullopt;
    if (m_manager && numSpeakers == m_currentNumSpeakers) co_return DiarizerOutcome<void>{};
    m_manager.reset();
    const auto config = makeConfig(m_tuning, count);
    qCInfo(brookOfflineLog).noquote() << QString::fromStdString(tuningLogLine(m_tuning));

    if (!m_models) {
        // Awaited tasks and futures are named first: GCC 12 destroys temporaries of a co_await
        // expression twice.
        auto installing = m_runtime->install(std::string(pinnedModelID), {});
        auto installed = co_await std::move(installing);
        if (!installed) co_return std::unexpected(DiarizerFailure{installed.error()});
        if (!installed->model.runtime.path)
            co_return std::unexpected(
                DiarizerFailure{PinnedModelStoreError::invalidInstallation("offline diarization runtime path is missing")});
        const std::filesystem::path folder = installed->folder / *installed->model.runtime.path;
        auto loading = runOnWorker([folder]() -> std::expected<vocalbrook::OfflineDiarizerModels, std::string> {
            auto models = vocalbrook::OfflineDiarizerModels::load(folder);
            if (!models) return std::unexpected(vocalbrook::userMessage(models.error()));
            return std::move(*models);
        });
        auto loaded = co_await loading;
        if (!loaded) co_return std::unexpected(DiarizerFailure{DiarizationEngineError{loaded.error()}});
        m_models = std::move(*loaded);
        ++m_modelLoads;
    }
    auto manager = std::make_shared<vocalbrook::OfflineDiarizerManager>(config);
    manager->initialize(*m_models);
    m_manager = std::move(manager);
    m_currentNumSpeakers = numSpeakers;
    qCInfo(brookOfflineLog).noquote() << "Vocalbrook offline models ready";
    co_return DiarizerOutcome<void>{};
}

QCoro::Task<DiarizerOutcome<DiarizationResult>> BrookOfflineProcessor::process(std::filesystem::path audioPath,
                                                                                CancellationToken cancel)
{
    if (!m_manager) co_return std::unexpected(DiarizerFailure{DiarizationError::of(DiarizationError::Kind::notPrepared)});
    auto processing = runOnWorker([manager = m_manager, audioPath, stop = cancel.stopToken()]() {
        // Converted samples spill beside the track, in its job's private work folder.
        return manager->process(audioPath, {}, stop, audioPath.parent_path());
    });
    auto processed = co_await processing;
    if (!processed) {
        if (std::holds_alternative<vocalbrook::CancellationError>(processed.error()))
            co_return std::unexpected(DiarizerFailure{DiarizationError::of(DiarizationError::Kind::cancelled)});
        co_return std::unexpected(DiarizerFailure{DiarizationEngineError{vocalbrook::userMessage(processed.error())}});
    }
    co_return convert(*processed);
}

DiarizationResult BrookOfflineProcessor::convert(const vocalbrook::DiarizationResult& engineResult)
{
    std::vector<DiarizationResult::Segment> segments;
    segments.reserve(engineResult.segments.size());
    for (const auto& segment : engineResult.segments) {
        segments.push_back({static_cast<double>(segment.startTimeSeconds()), static_cast<double>(segment.endTimeSeconds()),
                            BrookDiarizer::normalizeSpeaker(segment.speakerId())});
    }
    DiarizationResult result = BrookDiarizer::buildResult(std::move(segments), engineResult.speakerDatabase);
    if (engineResult.chunkEmbeddings) {
        for (const auto& chunk : *engineResult.chunkEmbeddings) {
            std::string speaker = BrookDiarizer::normalizeSpeaker(chunk.speakerId());
            if (!result.speakingTimes.contains(speaker)) continue;  // a window no speaker kept
            result.chunkEmbeddings.push_back({std::move(speaker), TranscriptSourceTrack::single, chunk.startTimeSeconds(),
                                              chunk.endTimeSeconds(), chunk.embedding256()});
        }
    }
    return result;
}
