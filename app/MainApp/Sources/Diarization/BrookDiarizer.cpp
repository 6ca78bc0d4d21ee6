#include "Diarization/BrookDiarizer.h"

#include "Diarization/SpeakerClusterRefiner.h"
#include "Support/Logging.h"
#include "Support/WorkerThreads.h"

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>

TALLYHOLLOW_LOG(brookDiarizerLog, "BrookDiarizer")

namespace {
// A recording's file name names its meeting, so it never reaches the log.
QString privateFileName()
{
    return QString::fromUtf8(logging::redacted.data(), qsizetype(logging::redacted.size()));
}
}  // namespace

std::string userMessage(const DiarizerFailure& failure)
{
    return std::visit([](const auto& error) { return error.userMessage(); }, failure);
}

bool isCancellation(const DiarizerFailure& failure)
{
    const auto* error = std::get_if<DiarizationError>(&failure);
    return error && error->kind == DiarizationError::Kind::cancelled;
}

namespace {
DiarizerFailure cancelled()
{
    return DiarizationError::of(DiarizationError::Kind::cancelled);
}
}  // namespace

BrookDiarizer::BrookDiarizer(DiarizerMode mode, OfflineDiarizerTuning tuning, std::shared_ptr<PinnedModelRuntime> runtime,
                             std::unique_ptr<OfflineDiarizationProcessing> offlineProcessor, SortformerServices sortformer)
    : m_mode(mode),
      m_offlineProcessor(offlineProcessor ? std::move(offlineProcessor)
                                          : std::make_unique<BrookOfflineProcessor>(tuning, std::move(runtime))),
      m_autoRefineEnabled(tuning.autoRefineEnabled),
      m_minClusterChunkFraction(tuning.minClusterChunkFraction),
      m_sortformerServices(std::move(sortformer))
{
}

QCoro::Task<DiarizerOutcome<void>> BrookDiarizer::prepare(SpeakerCountConstraint speakerCount)
{
    if (speakerCount.exactly && *speakerCount.exactly <= 0)
        co_return std::unexpected(DiarizerFailure{DiarizationError::invalidSpeakerCount(*speakerCount.exactly)});
    if (m_mode == DiarizerMode::offline) {
        auto preparing = m_offlineProcessor->prepare(speakerCount.exactly);
        auto prepared = co_await std::move(preparing);
        co_return prepared;
    }
    if (speakerCount.exactly)
        co_return std::unexpected(DiarizerFailure{DiarizationError::of(DiarizationError::Kind::exactCountUnsupported)});
    if (m_sortformerDiarizer) co_return DiarizerOutcome<void>{};
    if (!m_sortformerServices.loadEngine)
        co_return std::unexpected(DiarizerFailure{DiarizationError::of(DiarizationError::Kind::notAvailable)});
    auto loading = runOnWorker(m_sortformerServices.loadEngine);
    auto loaded = co_await loading;
    if (!loaded) co_return std::unexpected(DiarizerFailure{DiarizationEngineError{loaded.error()}});
    m_sortformerDiarizer = std::move(*loaded);
    qCInfo(brookDiarizerLog).noquote() << "Vocalbrook Sortformer models ready";
    co_return DiarizerOutcome<void>{};
}

QCoro::Task<DiarizerOutcome<DiarizationResult>> BrookDiarizer::run(std::filesystem::path audioPath,
                                                                    SpeakerCountConstraint speakerCount,
                                                                    std::string /*meetingTitle*/, CancellationToken cancel)
{
    if (speakerCount.exactly && *speakerCount.exactly <= 0)
        co_return std::unexpected(DiarizerFailure{DiarizationError::invalidSpeakerCount(*speakerCount.exactly)});
    if (cancel.isCancelled()) co_return std::unexpected(cancelled());
    if (m_mode == DiarizerMode::offline) {
        auto running = runOffline(std::move(audioPath), speakerCount, cancel);
        auto result = co_await std::move(running);
        co_return result;
    }
    if (speakerCount.exactly)
        co_return std::unexpected(DiarizerFailure{DiarizationError::of(DiarizationError::Kind::exactCountUnsupported)});
    auto running = runSortformer(std::move(audioPath), cancel);
    auto result = co_await std::move(running);
    co_return result;
}

QCoro::Task<DiarizerOutcome<DiarizationResult>> BrookDiarizer::runOffline(std::filesystem::path audioPath,
                                                                           SpeakerCountConstraint speakerCount,
                                                                           CancellationToken cancel)
{
    auto preparing = m_offlineProcessor->prepare(speakerCount.exactly);
    auto prepared = co_await std::move(preparing);
    if (!prepared) co_return std::unexpected(prepared.error());
    if (cancel.isCancelled()) co_return std::unexpected(cancelled());
    qCInfo(brookDiarizerLog).noquote() << "Starting offline diarization:" << privateFileName();
    auto processing = m_offlineProcessor->process(audioPath, cancel);
    auto processed = co_await std::move(processing);
    if (!processed) co_return std::unexpected(processed.error());
    DiarizationResult result = std::move(*processed);
    if (speakerCount.isAutomatic()) {
        if (m_autoRefineEnabled) {
            auto refining = refineAutomatic(std::move(result), audioPath, cancel);
            result = co_await std::move(refining);
            // A refinement stopped half way keeps the natural result; the caller still asked to stop.
            if (cancel.isCancelled()) co_return std::unexpected(cancelled());
        }
    } else if (const int expected = *speakerCount.exactly; static_cast<int>(result.speakerCount()) != expected) {
        co_return std::unexpected(
            DiarizerFailure{DiarizationError::speakerCountMismatch(expected, static_cast<int>(result.speakerCount()))});
    }
    co_return SpeakerClusterRefiner::absorbSmallClusters(result, m_minClusterChunkFraction);
}

QCoro::Task<DiarizationResult> BrookDiarizer::refineAutomatic(DiarizationResult natural, std::filesystem::path audioPath,
                                                              CancellationToken cancel)
{
    const int naturalCount = static_cast<int>(natural.speakerCount());
    if (naturalCount < 2 || naturalCount >= 8) co_return natural;
    const int forced = std::min(naturalCount + 3, 8);
    const auto keepNatural = [&natural](const DiarizerFailure& failure) {
        qCCritical(brookDiarizerLog).noquote()
            << QString::fromStdString("Auto-refine pass failed, keeping natural clustering: " + userMessage(failure));
        return natural;
    };
    auto preparing = m_offlineProcessor->prepare(forced);
    auto prepared = co_await std::move(preparing);
    if (!prepared) co_return keepNatural(prepared.error());
    auto processing = m_offlineProcessor->process(audioPath, cancel);
    auto processed = co_await std::move(processing);
    if (!processed && isCancellation(processed.error())) co_return natural;
    if (!processed) co_return keepNatural(processed.error());
    processed->requestedSpeakerCount = SpeakerCountConstraint::automatic();
    DiarizationResult refined = SpeakerClusterRefiner::mergeDuplicates(*processed);
    qCInfo(brookDiarizerLog).noquote() << QString::asprintf("Auto-refine: natural=%ld forced=%ld refined=%ld", long(naturalCount),
                                                            long(forced), long(refined.speakerCount()));
    co_return refined;
}

QCoro::Task<DiarizerOutcome<DiarizationResult>> BrookDiarizer::runSortformer(std::filesystem::path audioPath,
                                                                              CancellationToken cancel)
{
    auto preparing = prepare(SpeakerCountConstraint::automatic());
    auto prepared = co_await std::move(preparing);
    if (!prepared) co_return std::unexpected(prepared.error());
    // Cancellation reaches the engine, which stops before its next model step.
    if (cancel.isCancelled()) co_return std::unexpected(cancelled());
    qCInfo(brookDiarizerLog).noquote() << "Starting Sortformer diarization:" << privateFileName();
    auto streaming = runOnWorker([engine = m_sortformerDiarizer, audioPath, stop = cancel.stopToken()]() {
        return engine->processComplete(audioPath, stop);
    });
    auto timeline = co_await streaming;
    if (!timeline && cancel.isCancelled()) co_return std::unexpected(cancelled());
    if (!timeline) co_return std::unexpected(DiarizerFailure{DiarizationEngineError{timeline.error()}});

    std::vector<DiarizationResult::Segment> segments;
    for (const auto& [slot, speaker] : timeline->speakers) {
        const std::string label = normalizeSpeaker(speaker.name.value_or("Speaker " + std::to_string(slot)));
        for (const auto& segment : speaker.finalizedSegments) {
            // Multiplied in 32-bit float, then widened.
            const float start = static_cast<float>(segment.startFrame) * segment.frameDurationSeconds;
            const float end = static_cast<float>(segment.endFrame) * segment.frameDurationSeconds;
            segments.push_back({static_cast<double>(start), static_cast<double>(end), label});
        }
    }
    if (cancel.isCancelled()) co_return std::unexpected(cancelled());
    auto extracting = extractSortformerEmbeddings(audioPath, *timeline);
    auto embeddings = co_await std::move(extracting);
    if (!embeddings) co_return std::unexpected(embeddings.error());
    co_return buildResult(std::move(segments), std::move(*embeddings));
}

DiarizationResult BrookDiarizer::buildResult(std::vector<DiarizationResult::Segment> segments,
                                             const std::optional<std::map<std::string, std::vector<float>>>& speakerDatabase)
{
    std::stable_sort(segments.begin(), segments.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    DiarizationResult result;
    for (const auto& segment : segments) result.speakingTimes[segment.speaker] += segment.end - segment.start;
    if (speakerDatabase) {
        result.embeddings.emplace();
        for (const auto& [key, vector] : *speakerDatabase) {
            std::string normalised = normalizeSpeaker(key);
            // A database entry with no segment (an engine's unassigned cluster) is no speaker.
            if (result.speakingTimes.contains(normalised)) (*result.embeddings)[std::move(normalised)] = vector;
        }
    }
    result.segments = std::move(segments);
    qCInfo(brookDiarizerLog).noquote() << QString::asprintf("Diarization complete: %ld segments, %ld speakers",
                                                            long(result.segments.size()), long(result.speakingTimes.size()));
    return result;
}

std::vector<std::vector<float>> BrookDiarizer::buildOverlapExcludedMasks(const std::vector<float>& predictions,
                                                                         int numSpeakers, float threshold)
{
    if (numSpeakers <= 0 || predictions.empty() || predictions.size() < static_cast<std::size_t>(numSpeakers)) return {};
    const std::size_t speakers = static_cast<std::size_t>(numSpeakers);
    const std::size_t frames = predictions.size() / speakers;
    std::vector<std::vector<float>> masks(speakers, std::vector<float>(frames, 0.0f));
    for (std::size_t frame = 0; frame < frames; ++frame) {
        std::optional<std::size_t> only;
        int active = 0;
        for (std::size_t speaker = 0; speaker < speakers; ++speaker) {
            if (predictions[frame * speakers + speaker] >= threshold) {
                ++active;
                only = speaker;
            }
        }
        if (active == 1) masks[*only][frame] = 1.0f;
    }
    return masks;
}

std::map<std::string, std::vector<float>> BrookDiarizer::aggregateCentroids(const std::map<std::string, std::vector<float>>& sums,
                                                                            const std::map<std::string, int>& counts)
{
    std::map<std::string, std::vector<float>> centroids;
    for (const auto& [key, sum] : sums) {
        const auto found = counts.find(key);
        const float count = static_cast<float>(found == counts.end() ? 1 : found->second);
        std::vector<float> mean(sum.size());
        float squares = 0.0f;
        for (std::size_t i = 0; i < sum.size(); ++i) {
            mean[i] = sum[i] / count;
            squares += mean[i] * mean[i];
        }
        const float norm = std::sqrt(squares);
        if (norm > 1e-9f) {
            for (auto& value : mean) value /= norm;
        }
        centroids.emplace(key, std::move(mean));
    }
    return centroids;
}

std::string BrookDiarizer::normalizeSpeaker(std::string_view speakerID)
{
    static constexpr std::string_view from = "Speaker ";
    std::string normalised;
    normalised.reserve(speakerID.size());
    std::size_t at = 0;
    while (true) {
        const auto found = speakerID.find(from, at);
        if (found == std::string_view::npos) break;
        normalised.append(speakerID.substr(at, found - at)).append("SPEAKER_");
        at = found + from.size();
    }
    normalised.append(speakerID.substr(at));
    return normalised;
}
