#include "DiarizerTimeline.h"

#include <cmath>
#include <limits>

namespace vocalbrook {

namespace {

std::vector<SegmentScratch> freshScratches(std::int64_t count)
{
    return std::vector<SegmentScratch>(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
}

bool isWholeFrames(std::size_t count, std::int64_t numSpeakers)
{
    if (numSpeakers <= 0) return count == 0;
    return count % static_cast<std::size_t>(numSpeakers) == 0;
}

}  // namespace

DiarizerTimeline::DiarizerTimeline(DiarizerTimelineConfig config)
    : m_config(std::move(config)), m_scratches(freshScratches(m_config.numSpeakers))
{
}

DiarizerTimeline::DiarizerTimeline(const Snapshot& snapshot, DiarizerTimelineConfig config)
    : m_config(std::move(config)),
      m_finalizedPredictions(snapshot.finalizedPredictions),
      m_tentativePredictions(snapshot.tentativePredictions),
      m_finalizedCursorFrame(snapshot.numFinalizedFrames),
      m_scratches(snapshot.scratches)
{
    if (m_scratches.size() != static_cast<std::size_t>(std::max<std::int64_t>(m_config.numSpeakers, 0))) {
        m_scratches = freshScratches(m_config.numSpeakers);
    }
    if (!m_config.storeSegments) return;
    for (const auto& [slot, record] : snapshot.speakers) m_speakers[slot] = std::make_shared<DiarizerSpeaker>(record);
}

DiarizerTimeline::DiarizerTimeline(const ConfiguredSnapshot& configured)
    : DiarizerTimeline(configured.snapshot, configured.config)
{
}

std::expected<std::unique_ptr<DiarizerTimeline>, DiarizerTimelineError>
DiarizerTimeline::make(std::vector<float> finalizedPredictions, std::vector<float> tentativePredictions,
                       DiarizerTimelineConfig config, bool isComplete)
{
    auto timeline = std::make_unique<DiarizerTimeline>(std::move(config));
    std::lock_guard guard(timeline->m_lock);
    if (auto error = timeline->verifyPredictionCounts(finalizedPredictions.size(), tentativePredictions.size())) {
        return std::unexpected(*error);
    }
    timeline->rebuildUnlocked(std::move(finalizedPredictions), std::move(tentativePredictions), false, isComplete,
                              nullptr);
    return timeline;
}

std::expected<std::unique_ptr<DiarizerTimeline>, DiarizerTimelineError>
DiarizerTimeline::make(std::vector<float> allPredictions, DiarizerTimelineConfig config, bool isComplete)
{
    return make(std::move(allPredictions), {}, std::move(config), isComplete);
}

std::vector<float> DiarizerTimeline::finalizedPredictions() const
{
    std::lock_guard guard(m_lock);
    return m_finalizedPredictions;
}

std::vector<float> DiarizerTimeline::tentativePredictions() const
{
    std::lock_guard guard(m_lock);
    return m_tentativePredictions;
}

std::int64_t DiarizerTimeline::numFinalizedFrames() const
{
    std::lock_guard guard(m_lock);
    return m_finalizedCursorFrame;
}

std::int64_t DiarizerTimeline::numTentativeFrames() const
{
    std::lock_guard guard(m_lock);
    return m_config.numSpeakers > 0 ? static_cast<std::int64_t>(m_tentativePredictions.size()) / m_config.numSpeakers
                                    : 0;
}

std::int64_t DiarizerTimeline::numFrames() const
{
    std::lock_guard guard(m_lock);
    const std::int64_t tentative =
        m_config.numSpeakers > 0 ? static_cast<std::int64_t>(m_tentativePredictions.size()) / m_config.numSpeakers : 0;
    return m_finalizedCursorFrame + tentative;
}

DiarizerTimeline::SpeakerMap DiarizerTimeline::speakers() const
{
    std::lock_guard guard(m_lock);
    return m_speakers;
}

bool DiarizerTimeline::hasSegments() const
{
    std::lock_guard guard(m_lock);
    for (const auto& [slot, record] : m_speakers) {
        if (record->hasSegments()) return true;
    }
    return false;
}

float DiarizerTimeline::finalizedDuration() const
{
    return m_config.frameDurationSeconds * static_cast<float>(numFinalizedFrames());
}

float DiarizerTimeline::tentativeDuration() const
{
    return m_config.frameDurationSeconds * static_cast<float>(numTentativeFrames());
}

float DiarizerTimeline::duration() const
{
    return m_config.frameDurationSeconds * static_cast<float>(numFrames());
}

std::optional<DiarizerTimelineError> DiarizerTimeline::verifyPredictionCounts(std::size_t finalized,
                                                                              std::size_t tentative) const
{
    if (!isWholeFrames(finalized, m_config.numSpeakers)) {
        return DiarizerTimelineError{DiarizerTimelineError::Kind::misalignedFinalizedPredictions,
                                     static_cast<std::int64_t>(finalized), m_config.numSpeakers};
    }
    if (!isWholeFrames(tentative, m_config.numSpeakers)) {
        return DiarizerTimelineError{DiarizerTimelineError::Kind::misalignedTentativePredictions,
                                     static_cast<std::int64_t>(tentative), m_config.numSpeakers};
    }
    return std::nullopt;
}

std::expected<DiarizerTimelineUpdate, DiarizerTimelineError>
DiarizerTimeline::addPredictions(std::span<const float> finalizedPredictions,
                                 std::span<const float> tentativePredictions)
{
    std::lock_guard guard(m_lock);
    const std::int64_t s = std::max<std::int64_t>(m_config.numSpeakers, 1);
    DiarizerChunkResult chunk;
    chunk.startFrame = m_finalizedCursorFrame;
    chunk.finalizedPredictions.assign(finalizedPredictions.begin(), finalizedPredictions.end());
    chunk.finalizedFrameCount = static_cast<std::int64_t>(finalizedPredictions.size()) / s;
    chunk.tentativePredictions.assign(tentativePredictions.begin(), tentativePredictions.end());
    chunk.tentativeFrameCount = static_cast<std::int64_t>(tentativePredictions.size()) / s;
    return addChunkUnlocked(chunk);
}

std::expected<DiarizerTimelineUpdate, DiarizerTimelineError> DiarizerTimeline::addChunk(const DiarizerChunkResult& chunk)
{
    std::lock_guard guard(m_lock);
    return addChunkUnlocked(chunk);
}

std::expected<DiarizerTimelineUpdate, DiarizerTimelineError>
DiarizerTimeline::addChunkUnlocked(const DiarizerChunkResult& chunk)
{
    if (auto error = verifyPredictionCounts(chunk.finalizedPredictions.size(), chunk.tentativePredictions.size())) {
        return std::unexpected(*error);
    }
    if (m_config.maxStoredFrames != 0) {
        m_finalizedPredictions.insert(m_finalizedPredictions.end(), chunk.finalizedPredictions.begin(),
                                      chunk.finalizedPredictions.end());
        trimPredictions();
    }
    m_tentativePredictions = chunk.tentativePredictions;
    for (const auto& [slot, record] : m_speakers) record->clearTentative(true);

    DiarizerTimelineUpdate update;
    updateSegments(chunk.finalizedPredictions, true, false, update.finalizedSegments, update.tentativeSegments);
    m_finalizedCursorFrame += chunk.finalizedFrameCount;
    updateSegments(chunk.tentativePredictions, false, true, update.finalizedSegments, update.tentativeSegments);
    update.chunkResult = chunk;
    return update;
}

void DiarizerTimeline::trimPredictions()
{
    if (!m_config.maxStoredFrames) return;
    const auto keep = static_cast<std::size_t>(std::max<std::int64_t>(*m_config.maxStoredFrames, 0) *
                                               std::max<std::int64_t>(m_config.numSpeakers, 0));
    if (m_finalizedPredictions.size() <= keep) return;
    m_finalizedPredictions.erase(m_finalizedPredictions.begin(),
                                 m_finalizedPredictions.begin() +
                                     static_cast<std::ptrdiff_t>(m_finalizedPredictions.size() - keep));
}

void DiarizerTimeline::emit(std::int64_t slot, std::int64_t start, std::int64_t end, float sum, std::int64_t count,
                            bool final, std::vector<DiarizerSegment>& finalOut,
                            std::vector<DiarizerSegment>& tentativeOut)
{
    const float activity = count >= 1 ? sum / static_cast<float>(count) : 0.0f;
    DiarizerSegment segment(slot, start, end, final, m_config.frameDurationSeconds, activity);
    if (m_config.storeSegments) {
        auto& record = m_speakers[slot];
        if (!record) record = std::make_shared<DiarizerSpeaker>(UUID::make(), slot, std::nullopt);
        if (final) {
            record->appendFinalized(segment);
        } else {
            record->appendTentative(segment);
        }
    }
    (final ? finalOut : tentativeOut).push_back(std::move(segment));
}

void DiarizerTimeline::updateSegments(std::span<const float> predictions, bool isFinalized, bool addTrailingTentative,
                                      std::vector<DiarizerSegment>& finalOut,
                                      std::vector<DiarizerSegment>& tentativeOut)
{
    const std::int64_t numSpeakers = m_config.numSpeakers;
    if (numSpeakers <= 0) return;
    const auto n = static_cast<std::int64_t>(predictions.size()) / numSpeakers;
    if (n == 0 && !addTrailingTentative) return;
    const std::int64_t base = m_finalizedCursorFrame;
    const std::int64_t end = base + n;
    const std::int64_t minLength = m_config.onsetPadFrames + m_config.offsetPadFrames + m_config.minFramesOn;
    const std::int64_t horizon = end - m_config.minFramesOff - m_config.onsetPadFrames - m_config.offsetPadFrames;

    for (std::int64_t slot = 0; slot < numSpeakers; ++slot) {
        SegmentScratch sc = m_scratches[static_cast<std::size_t>(slot)];
        for (std::int64_t t = base; t < end; ++t) {
            const float x = predictions[static_cast<std::size_t>((t - base) * numSpeakers + slot)];
            if (sc.speaking) {
                if (x >= m_config.offsetThreshold) {
                    sc.unmergedActiveFrameCount += 1;
                    sc.unmergedActivitySum += evaluationFunction(m_config.activityType, x);
                    continue;
                }
                // Below the offset threshold, or not a number: the run stops here.
                sc.speaking = false;
                const std::int64_t candidateEnd = t + m_config.offsetPadFrames;
                if (candidateEnd >= sc.unmergedStartFrame + minLength) {
                    sc.endFrame = candidateEnd;
                    sc.activitySum += sc.unmergedActivitySum;
                    sc.activeFrameCount += sc.unmergedActiveFrameCount;
                    sc.hasSegment = true;
                } else {
                    sc.hasSegment = sc.endFrame != SegmentScratch::noFrame && sc.startFrame != SegmentScratch::noFrame &&
                                    sc.endFrame >= sc.startFrame + minLength;
                }
            } else if (x > m_config.onsetThreshold) {
                sc.speaking = true;
                sc.unmergedStartFrame = t - m_config.onsetPadFrames;
                sc.unmergedActiveFrameCount = 1;
                sc.unmergedActivitySum = evaluationFunction(m_config.activityType, x);
                if (sc.hasSegment && sc.endFrame + m_config.minFramesOff < sc.unmergedStartFrame) {
                    emit(slot, sc.startFrame, sc.endFrame, sc.activitySum, sc.activeFrameCount, isFinalized, finalOut,
                         tentativeOut);
                    sc.activitySum = 0.0f;
                    sc.activeFrameCount = 0;
                    sc.startFrame = sc.unmergedStartFrame;
                } else if (!sc.hasSegment) {
                    sc.startFrame = sc.unmergedStartFrame;
                }
                sc.hasSegment = false;
            }
        }

        if (isFinalized) {
            if (sc.hasSegment && sc.endFrame < horizon) {
                emit(slot, sc.startFrame, sc.endFrame, sc.activitySum, sc.activeFrameCount, true, finalOut,
                     tentativeOut);
                sc.hasSegment = false;
                sc.activitySum = 0.0f;
                sc.activeFrameCount = 0;
            }
            m_scratches[static_cast<std::size_t>(slot)] = sc;
            continue;
        }
        // A tentative pass never stores its working copy.
        if (sc.hasSegment) {
            emit(slot, sc.startFrame, sc.endFrame, sc.activitySum, sc.activeFrameCount, false, finalOut, tentativeOut);
        } else if (addTrailingTentative && sc.speaking) {
            const std::int64_t trailingEnd = end + m_config.offsetPadFrames;
            if (trailingEnd < sc.startFrame + minLength) continue;
            if (trailingEnd >= sc.unmergedStartFrame + minLength) {
                emit(slot, sc.startFrame, trailingEnd, sc.activitySum + sc.unmergedActivitySum,
                     sc.activeFrameCount + sc.unmergedActiveFrameCount, false, finalOut, tentativeOut);
            } else {
                emit(slot, sc.startFrame, sc.endFrame, sc.activitySum, sc.activeFrameCount, false, finalOut,
                     tentativeOut);
            }
        }
    }
}

void DiarizerTimeline::finalize()
{
    std::lock_guard guard(m_lock);
    finalizeUnlocked();
}

void DiarizerTimeline::finalizeUnlocked()
{
    m_finalizedPredictions.insert(m_finalizedPredictions.end(), m_tentativePredictions.begin(),
                                  m_tentativePredictions.end());
    if (m_config.numSpeakers > 0) {
        m_finalizedCursorFrame += static_cast<std::int64_t>(m_tentativePredictions.size()) / m_config.numSpeakers;
    }
    m_tentativePredictions.clear();
    for (const auto& [slot, record] : m_speakers) record->finalize();
    if (m_config.maxStoredFrames == 0) m_finalizedPredictions.clear();
    trimPredictions();
}

void DiarizerTimeline::resetKeepingSpeakersWhere(const std::function<bool(const DiarizerSpeaker&)>& keep)
{
    std::lock_guard guard(m_lock);
    m_finalizedPredictions.clear();
    m_tentativePredictions.clear();
    m_finalizedCursorFrame = 0;
    m_scratches = freshScratches(m_config.numSpeakers);
    for (auto it = m_speakers.begin(); it != m_speakers.end();) {
        if (keep(*it->second)) {
            it->second->reset();
            ++it;
        } else {
            it = m_speakers.erase(it);
        }
    }
}

void DiarizerTimeline::reset(bool keepingSpeakers)
{
    std::lock_guard guard(m_lock);
    resetUnlocked(keepingSpeakers);
}

void DiarizerTimeline::resetUnlocked(bool keepingSpeakers)
{
    m_finalizedPredictions.clear();
    m_tentativePredictions.clear();
    m_finalizedCursorFrame = 0;
    m_scratches = freshScratches(m_config.numSpeakers);
    if (keepingSpeakers) {
        for (const auto& [slot, record] : m_speakers) record->reset();
    } else {
        m_speakers.clear();
    }
}

std::expected<DiarizerTimelineUpdate, DiarizerTimelineError>
DiarizerTimeline::rebuild(std::vector<float> finalizedPredictions, std::vector<float> tentativePredictions,
                          bool keepingSpeakers, bool isComplete)
{
    std::lock_guard guard(m_lock);
    if (auto error = verifyPredictionCounts(finalizedPredictions.size(), tentativePredictions.size())) {
        return std::unexpected(*error);
    }
    DiarizerTimelineUpdate update;
    rebuildUnlocked(std::move(finalizedPredictions), std::move(tentativePredictions), keepingSpeakers, isComplete,
                    &update);
    return update;
}

void DiarizerTimeline::rebuildUnlocked(std::vector<float> finalizedPredictions,
                                       std::vector<float> tentativePredictions, bool keepingSpeakers, bool isComplete,
                                       DiarizerTimelineUpdate* update)
{
    resetUnlocked(keepingSpeakers);
    const std::int64_t s = std::max<std::int64_t>(m_config.numSpeakers, 1);
    DiarizerTimelineUpdate local;
    DiarizerTimelineUpdate& out = update ? *update : local;
    out.chunkResult.startFrame = 0;
    out.chunkResult.finalizedFrameCount = static_cast<std::int64_t>(finalizedPredictions.size()) / s;
    out.chunkResult.tentativeFrameCount = static_cast<std::int64_t>(tentativePredictions.size()) / s;

    m_finalizedPredictions = finalizedPredictions;
    m_tentativePredictions = tentativePredictions;
    updateSegments(finalizedPredictions, true, false, out.finalizedSegments, out.tentativeSegments);
    m_finalizedCursorFrame = out.chunkResult.finalizedFrameCount;
    updateSegments(tentativePredictions, false, true, out.finalizedSegments, out.tentativeSegments);
    if (update) {
        out.chunkResult.finalizedPredictions = std::move(finalizedPredictions);
        out.chunkResult.tentativePredictions = std::move(tentativePredictions);
    }
    if (isComplete) {
        finalizeUnlocked();
    } else {
        if (m_config.maxStoredFrames == 0) m_finalizedPredictions.clear();
        trimPredictions();
    }
}

void DiarizerTimeline::rollback(const Snapshot& snapshot, bool keepingSpeakers)
{
    std::lock_guard guard(m_lock);
    m_finalizedPredictions = snapshot.finalizedPredictions;
    m_tentativePredictions = snapshot.tentativePredictions;
    m_finalizedCursorFrame = snapshot.numFinalizedFrames;
    if (snapshot.scratches.size() == m_scratches.size()) m_scratches = snapshot.scratches;
    for (auto it = m_speakers.begin(); it != m_speakers.end();) {
        const auto found = snapshot.speakers.find(it->first);
        if (found != snapshot.speakers.end()) {
            it->second->rollback(found->second, keepingSpeakers);
            ++it;
        } else if (!keepingSpeakers) {
            it = m_speakers.erase(it);
        } else {
            ++it;
        }
    }
}

DiarizerTimeline::Snapshot DiarizerTimeline::takeSnapshot() const
{
    std::lock_guard guard(m_lock);
    Snapshot snapshot;
    for (const auto& [slot, record] : m_speakers) snapshot.speakers[slot] = record->takeSnapshot();
    snapshot.finalizedPredictions = m_finalizedPredictions;
    snapshot.tentativePredictions = m_tentativePredictions;
    snapshot.numFinalizedFrames = m_finalizedCursorFrame;
    snapshot.scratches = m_scratches;
    return snapshot;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::upsertSpeaker(std::optional<std::string> name,
                                                                 std::optional<std::int64_t> atIndex)
{
    std::lock_guard guard(m_lock);
    const std::int64_t s = m_config.numSpeakers;
    std::optional<std::int64_t> slot = atIndex;
    if (!slot) {
        for (std::int64_t candidate = 0; candidate < s; ++candidate) {
            if (!m_speakers.contains(candidate)) {
                slot = candidate;
                break;
            }
        }
    }
    if (!slot || *slot < 0 || *slot >= s) return nullptr;
    auto& record = m_speakers[*slot];
    if (record) {
        record->rename(std::move(name));
        return record;
    }
    record = std::make_shared<DiarizerSpeaker>(UUID::make(), *slot, std::move(name));
    return record;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::upsertSpeaker(const std::shared_ptr<DiarizerSpeaker>& speaker,
                                                                 std::optional<std::int64_t> atIndex,
                                                                 bool transferCurrentSegment)
{
    std::lock_guard guard(m_lock);
    const std::int64_t s = m_config.numSpeakers;
    std::optional<std::int64_t> slot = atIndex;
    if (!slot) {
        for (std::int64_t candidate = 0; candidate < s; ++candidate) {
            if (!m_speakers.contains(candidate)) {
                slot = candidate;
                break;
            }
        }
    }
    if (!speaker || !slot || *slot < 0 || *slot >= s) return nullptr;
    SegmentScratch& scratch = m_scratches[static_cast<std::size_t>(*slot)];
    if (transferCurrentSegment) {
        if (scratch.speaking) {
            const auto current = m_speakers.find(*slot);
            if (current != m_speakers.end() && current->second != speaker) {
                const std::int64_t runStart = scratch.unmergedStartFrame;
                auto moved =
                    current->second->popLastIf([runStart](const DiarizerSegment& seg) { return seg.startFrame >= runStart; });
                if (moved) speaker->append(*moved);
            }
        }
    } else {
        scratch = SegmentScratch{};
    }
    m_speakers[*slot] = speaker;
    speaker->reassign(*slot);
    return speaker;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::removeSpeaker(std::int64_t atIndex, bool clearCurrentSegment)
{
    std::lock_guard guard(m_lock);
    if (atIndex < 0 || atIndex >= m_config.numSpeakers) return nullptr;
    if (clearCurrentSegment) m_scratches[static_cast<std::size_t>(atIndex)] = SegmentScratch{};
    const auto found = m_speakers.find(atIndex);
    if (found == m_speakers.end()) return nullptr;
    auto record = found->second;
    m_speakers.erase(found);
    return record;
}

float DiarizerTimeline::probability(std::int64_t speaker, std::int64_t frame) const
{
    std::lock_guard guard(m_lock);
    const std::int64_t s = m_config.numSpeakers;
    const auto stored = static_cast<std::int64_t>(m_finalizedPredictions.size());
    const std::int64_t i = (frame - m_finalizedCursorFrame) * s + stored;
    if (i < 0 || i >= stored || speaker < 0 || speaker >= s) return std::numeric_limits<float>::quiet_NaN();
    return m_finalizedPredictions[static_cast<std::size_t>(i + speaker)];
}

float DiarizerTimeline::tentativeProbability(std::int64_t speaker, std::int64_t frame) const
{
    std::lock_guard guard(m_lock);
    const std::int64_t s = m_config.numSpeakers;
    const std::int64_t i = (frame - m_finalizedCursorFrame) * s;
    if (i < 0 || i >= static_cast<std::int64_t>(m_tentativePredictions.size()) || speaker < 0 || speaker >= s) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    return m_tentativePredictions[static_cast<std::size_t>(i + speaker)];
}

}  // namespace vocalbrook
