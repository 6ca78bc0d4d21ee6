#include "LSEENDDiarizer.h"

#include <map>

namespace vocalbrook {

namespace {

DiarizerTimelineConfig defaultTimelineConfig()
{
    DiarizerTimelineConfig config;
    config.numSpeakers = 1;
    config.frameDurationSeconds = 0.1F;
    config.onsetThreshold = 0.5F;
    config.offsetThreshold = 0.5F;
    config.maxStoredFrames = std::nullopt;
    config.activityType = DiarizerActivityType::sigmoids;
    config.storeSegments = true;
    return config;
}

}  // namespace

LSEENDDiarizer::LSEENDDiarizer(std::optional<DiarizerTimelineConfig> timelineConfig)
    : m_timelineConfig(timelineConfig.value_or(defaultTimelineConfig()))
{
    m_timeline = std::make_shared<DiarizerTimeline>(m_timelineConfig);
}

std::expected<std::unique_ptr<LSEENDDiarizer>, LSEENDError>
LSEENDDiarizer::make(std::shared_ptr<LSEENDModel> model, std::optional<DiarizerTimelineConfig> timelineConfig)
{
    auto diarizer = std::make_unique<LSEENDDiarizer>(std::move(timelineConfig));
    if (auto attached = diarizer->initialize(std::move(model)); !attached) return std::unexpected(attached.error());
    return diarizer;
}

std::expected<void, LSEENDError> LSEENDDiarizer::initialize(std::shared_ptr<LSEENDModel> model)
{
    if (!model) return std::unexpected(LSEENDError::notInitialized());
    const LSEENDMetadata& metadata = model->metadata();
    auto session = LSEENDFeatureProvider::make(metadata);
    if (!session) return std::unexpected(session.error());
    m_session = std::move(*session);
    m_model = std::move(model);
    m_timelineConfig.numSpeakers = metadata.maxSpeakers;
    m_timelineConfig.frameDurationSeconds = metadata.frameDurationSeconds;
    m_timeline = std::make_shared<DiarizerTimeline>(m_timelineConfig);
    m_targetSampleRate = metadata.sampleRate;
    m_modelFrameHz = 1.0 / static_cast<double>(metadata.frameDurationSeconds);
    m_numSpeakers = metadata.maxSpeakers;
    m_isAvailable = true;
    m_session->reset();
    m_framesFedToModel = 0;
    m_finalized = false;
    return {};
}

std::expected<void, LSEENDError> LSEENDDiarizer::initialize(ModelNames::LSEEND::Variant variant,
                                                            ModelNames::LSEEND::StepSize step,
                                                            const std::optional<std::filesystem::path>& cacheDirectory,
                                                            MLComputeUnits computeUnits, ProgressHandler progressHandler)
{
    auto model = LSEENDModel::loadFromHuggingFace(variant, step, cacheDirectory, computeUnits, std::move(progressHandler));
    if (!model) return std::unexpected(model.error());
    return initialize(std::move(*model));
}

DiarizerFailure LSEENDDiarizer::failure(LSEENDError error)
{
    DiarizerFailure out;
    switch (error.kind) {
    case LSEENDError::Kind::notInitialized:
        out = {DiarizerFailure::Kind::notInitialized, "The LS-EEND diarizer has no model."};
        break;
    case LSEENDError::Kind::cancelled: out = {DiarizerFailure::Kind::cancelled, "Speaker diarization was cancelled."}; break;
    case LSEENDError::Kind::invalidInputSize:
    case LSEENDError::Kind::audioFailed: out = {DiarizerFailure::Kind::invalidInput, error.message}; break;
    default: out = {DiarizerFailure::Kind::failed, error.message}; break;
    }
    m_lastError = std::move(error);
    return out;
}

std::expected<void, DiarizerFailure> LSEENDDiarizer::addAudio(std::span<const float> samples,
                                                              std::optional<double> sourceSampleRate)
{
    if (samples.empty()) return {};
    if (!m_session) return std::unexpected(failure(LSEENDError::notInitialized()));
    if (auto queued = m_session->enqueueAudio(samples, sourceSampleRate, true); !queued) {
        return std::unexpected(failure(queued.error()));
    }
    return {};
}

std::expected<std::optional<DiarizerTimelineUpdate>, LSEENDError>
LSEENDDiarizer::flush(bool recordFrames, const DiarizerProgressCallback& progress, std::stop_token stop)
{
    if (!m_session || !m_model) return std::unexpected(LSEENDError::notInitialized());
    const LSEENDMetadata& metadata = m_model->metadata();
    const std::int64_t samplesPerChunk = metadata.hopLength * metadata.subsampling * metadata.chunkSize;
    const std::int64_t ready = m_session->readyChunks();
    const std::int64_t total = ready * samplesPerChunk;
    std::vector<float> predictions;
    predictions.reserve(static_cast<std::size_t>(ready * metadata.chunkSize * metadata.maxSpeakers));
    std::int64_t i = 0;
    std::optional<LSEENDError> failed;
    while (true) {
        if (stop.stop_requested()) {
            failed = LSEENDError::cancelled();
            break;
        }
        LSEENDFeatureProvider::Position before;
        auto input = m_session->emitNextChunk(&before);
        if (!input) {
            failed = input.error();
            break;
        }
        if (*input == nullptr) break;
        const std::int64_t fedBefore = m_framesFedToModel;
        if (recordFrames) {
            (*input)->setWarmupFrames(std::max<std::int64_t>(
                0, std::min(metadata.chunkSize, metadata.convDelay - m_framesFedToModel)));
            m_framesFedToModel += metadata.chunkSize;
        }
        auto probabilities = m_model->predict(**input);
        if (!probabilities) {
            // The failed chunk stays queued for the next flush: the caches are written only by a
            // run that succeeds, so handing its mel frames back leaves the stream as before it.
            m_session->putBack(before);
            m_framesFedToModel = fedBefore;
            failed = probabilities.error();
            break;
        }
        predictions.insert(predictions.end(), probabilities->begin(), probabilities->end());
        ++i;
        if (progress) progress(i * samplesPerChunk, total, i);
    }
    // The chunks that did run reach the timeline even when a later one failed, so the frames
    // that follow keep their times.
    std::optional<DiarizerTimelineUpdate> update;
    if (!predictions.empty()) {
        auto added = m_timeline->addPredictions(predictions, {});
        if (!added) return std::unexpected(LSEENDError::timelineFailed(added.error().userMessage()));
        update = std::move(*added);
    }
    if (failed) return std::unexpected(*failed);
    return update;
}

std::expected<void, LSEENDError> LSEENDDiarizer::flush(bool recordFrames, bool finalizeOnCompletion,
                                                       const DiarizerProgressCallback& progress, std::stop_token stop)
{
    if (!m_session) return std::unexpected(LSEENDError::notInitialized());
    if (finalizeOnCompletion) m_session->drainRightContextWithSilence(true);
    if (auto flushed = flush(recordFrames, progress, stop); !flushed) return std::unexpected(flushed.error());
    if (finalizeOnCompletion) {
        m_timeline->finalize();
        m_finalized = true;
    }
    return {};
}

std::expected<std::optional<DiarizerTimelineUpdate>, DiarizerFailure> LSEENDDiarizer::process(std::stop_token stop)
{
    auto flushed = flush(true, {}, stop);
    if (!flushed) return std::unexpected(failure(flushed.error()));
    return std::move(*flushed);
}

std::expected<std::optional<DiarizerTimelineUpdate>, DiarizerFailure>
LSEENDDiarizer::process(std::span<const float> samples, std::optional<double> sourceSampleRate, std::stop_token stop)
{
    if (auto added = addAudio(samples, sourceSampleRate); !added) return std::unexpected(added.error());
    return process(stop);
}

std::expected<void, LSEENDError> LSEENDDiarizer::prepareWholeRecording(std::optional<bool> keepingEnrolledSpeakers)
{
    if (!m_session || !m_model) return std::unexpected(LSEENDError::notInitialized());
    const bool keep = keepingEnrolledSpeakers.value_or(!m_timeline->hasSegments());
    m_session->reset();
    m_framesFedToModel = 0;
    m_finalized = false;
    m_timeline->reset(keep);
    return {};
}

std::expected<std::shared_ptr<DiarizerTimeline>, DiarizerFailure>
LSEENDDiarizer::processComplete(std::span<const float> samples, std::optional<double> sourceSampleRate,
                                std::optional<bool> keepingEnrolledSpeakers, bool finalizeOnCompletion,
                                DiarizerProgressCallback progressCallback, std::stop_token stop)
{
    if (auto prepared = prepareWholeRecording(keepingEnrolledSpeakers); !prepared) {
        return std::unexpected(failure(prepared.error()));
    }
    if (auto added = addAudio(samples, sourceSampleRate); !added) return std::unexpected(added.error());
    if (auto flushed = flush(true, finalizeOnCompletion, progressCallback, stop); !flushed) {
        return std::unexpected(failure(flushed.error()));
    }
    return m_timeline;
}

std::expected<std::shared_ptr<DiarizerTimeline>, DiarizerFailure>
LSEENDDiarizer::processComplete(const std::filesystem::path& audioFile, std::optional<bool> keepingEnrolledSpeakers,
                                bool finalizeOnCompletion, DiarizerProgressCallback progressCallback,
                                std::stop_token stop)
{
    if (auto prepared = prepareWholeRecording(keepingEnrolledSpeakers); !prepared) {
        return std::unexpected(failure(prepared.error()));
    }
    if (auto queued = m_session->enqueueAudioFile(audioFile); !queued) return std::unexpected(failure(queued.error()));
    if (auto flushed = flush(true, finalizeOnCompletion, progressCallback, stop); !flushed) {
        return std::unexpected(failure(flushed.error()));
    }
    return m_timeline;
}

std::expected<std::optional<DiarizerTimelineUpdate>, DiarizerFailure> LSEENDDiarizer::finalizeSession(std::stop_token stop)
{
    if (m_finalized) return std::optional<DiarizerTimelineUpdate>{};
    if (!m_session) return std::unexpected(failure(LSEENDError::notInitialized()));
    m_session->drainRightContextWithSilence(true);
    auto flushed = flush(true, {}, stop);
    if (!flushed) return std::unexpected(failure(flushed.error()));
    m_timeline->finalize();
    m_finalized = true;
    return std::move(*flushed);
}

std::expected<std::shared_ptr<DiarizerSpeaker>, DiarizerFailure>
LSEENDDiarizer::enrollSpeaker(std::span<const float> samples, std::optional<double> sourceSampleRate,
                              std::optional<std::string> name, bool overwritingAssignedSpeakerName, std::stop_token stop)
{
    auto enrolled = enroll(samples, sourceSampleRate, std::move(name), overwritingAssignedSpeakerName, stop);
    if (!enrolled) return std::unexpected(failure(enrolled.error()));
    return *enrolled;
}

std::expected<std::shared_ptr<DiarizerSpeaker>, LSEENDError>
LSEENDDiarizer::enroll(std::span<const float> samples, std::optional<double> sourceSampleRate,
                       std::optional<std::string> name, bool overwriting, std::stop_token stop)
{
    if (!m_session) return std::unexpected(LSEENDError::notInitialized());
    auto snapshot = m_session->takeSnapshot();
    if (!snapshot) return std::unexpected(snapshot.error());
    const DiarizerTimeline::Snapshot timelineSnapshot = m_timeline->takeSnapshot();
    const std::int64_t framesBefore = m_framesFedToModel;
    if (m_timeline->hasSegments()) {
        m_logger.warning("Enrolling speaker mid session. The timeline will be reset if successful.");
    }
    m_session->drainRightContextWithSilence(true);
    if (auto pending = flush(true, {}, stop); !pending) return std::unexpected(pending.error());

    std::set<std::int64_t> excluded;
    for (const auto& [index, speaker] : m_timeline->speakers()) {
        if (!name || speaker->name()) excluded.insert(index);
    }
    if (auto queued = m_session->enqueueAudio(samples, sourceSampleRate, false); !queued) {
        return std::unexpected(queued.error());
    }
    m_session->drainRightContextWithSilence(true);
    auto update = flush(false, {}, stop);
    if (!update) return std::unexpected(update.error());

    std::optional<std::int64_t> best;
    if (*update && !(*update)->finalizedSegments.empty()) {
        std::map<std::int64_t, float> scores;
        for (const auto* list : {&(*update)->finalizedSegments, &(*update)->tentativeSegments}) {
            for (const DiarizerSegment& segment : *list) {
                scores[segment.speakerIndex] += segment.activity * static_cast<float>(segment.endFrame - segment.startFrame);
            }
        }
        float bestScore = 0.0F;
        bool bestExcluded = true;
        for (const auto& [slot, score] : scores) {
            const bool isExcluded = excluded.contains(slot);
            const bool better = !best || (bestExcluded && !isExcluded) || (isExcluded == bestExcluded && score > bestScore);
            if (better) {
                best = slot;
                bestScore = score;
                bestExcluded = isExcluded;
            }
        }
        if (best && !(overwriting || !name || !excluded.contains(*best))) best.reset();
    }
    if (best) {
        if (auto speaker = m_timeline->upsertSpeaker(name, *best)) {
            m_timeline->reset(true);
            m_framesFedToModel = 0;
            return speaker;
        }
    }
    m_session->rollback(std::move(*snapshot), false);
    m_timeline->rollback(timelineSnapshot, false);
    m_framesFedToModel = framesBefore;
    return std::shared_ptr<DiarizerSpeaker>{};
}

void LSEENDDiarizer::reset()
{
    if (m_session) m_session->reset();
    m_framesFedToModel = 0;
    m_finalized = false;
    m_timeline->reset(false);
}

void LSEENDDiarizer::cleanup()
{
    if (m_session) m_session->reset();
    m_framesFedToModel = 0;
    m_finalized = false;
    m_model.reset();
    m_session.reset();
    m_modelFrameHz.reset();
    m_numSpeakers.reset();
    m_targetSampleRate.reset();
    m_isAvailable = false;
}

}  // namespace vocalbrook
