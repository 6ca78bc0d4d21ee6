#include "DiarizerTimelineTypes.h"

#include <algorithm>
#include <cmath>
#include <ostream>

namespace vocalbrook {

std::string_view toString(DiarizerActivityType type) noexcept
{
    switch (type) {
    case DiarizerActivityType::sigmoids: return "sigmoids";
    case DiarizerActivityType::logits: return "logits";
    }
    return "sigmoids";
}

std::ostream& operator<<(std::ostream& os, DiarizerActivityType type)
{
    return os << toString(type);
}

float evaluationFunction(DiarizerActivityType type, float value) noexcept
{
    switch (type) {
    case DiarizerActivityType::sigmoids: return value;
    case DiarizerActivityType::logits: {
        const float clamped = value <= 0.000001f ? 0.000001f : (value > 0.999999f ? 0.999999f : value);
        return std::log(clamped / (1.0f - clamped));
    }
    }
    return value;
}

std::int64_t framesForSeconds(double seconds, float frameDurationSeconds) noexcept
{
    return static_cast<std::int64_t>(std::round(seconds / static_cast<double>(frameDurationSeconds)));
}

DiarizerTimelineConfig DiarizerTimelineConfig::make(std::optional<std::int64_t> numSpeakers,
                                                    std::optional<float> frameDurationSeconds, float onsetThreshold,
                                                    float offsetThreshold, std::int64_t onsetPadFrames,
                                                    std::int64_t offsetPadFrames, std::int64_t minFramesOn,
                                                    std::int64_t minFramesOff, DiarizerActivityType activityType,
                                                    std::optional<std::int64_t> maxStoredFrames, bool storeSegments)
{
    DiarizerTimelineConfig config;
    config.numSpeakers = numSpeakers.value_or(1);
    config.frameDurationSeconds = frameDurationSeconds.value_or(0.08f);
    config.onsetThreshold = onsetThreshold;
    config.offsetThreshold = offsetThreshold;
    config.onsetPadFrames = onsetPadFrames;
    config.offsetPadFrames = offsetPadFrames;
    config.minFramesOn = minFramesOn;
    config.minFramesOff = minFramesOff;
    config.activityType = activityType;
    config.maxStoredFrames = maxStoredFrames;
    config.storeSegments = storeSegments;
    return config;
}

DiarizerTimelineConfig DiarizerTimelineConfig::makeWithSeconds(
    std::optional<std::int64_t> numSpeakers, std::optional<float> frameDurationSeconds, float onsetThreshold,
    float offsetThreshold, double onsetPadSeconds, double offsetPadSeconds, double minDurationOn,
    double minDurationOff, DiarizerActivityType activityType, std::optional<std::int64_t> maxStoredFrames,
    bool storeSegments)
{
    DiarizerTimelineConfig config =
        make(numSpeakers, frameDurationSeconds, onsetThreshold, offsetThreshold, 0, 0, 0, 0, activityType,
             maxStoredFrames, storeSegments);
    config.setOnsetPadSeconds(onsetPadSeconds);
    config.setOffsetPadSeconds(offsetPadSeconds);
    config.setMinDurationOn(minDurationOn);
    config.setMinDurationOff(minDurationOff);
    return config;
}

DiarizerTimelineConfig DiarizerTimelineConfig::defaultConfig(std::int64_t numSpeakers, float frameDurationSeconds)
{
    return make(numSpeakers, frameDurationSeconds, 0.5f, 0.5f, 0, 0, 0, 0, DiarizerActivityType::sigmoids,
                std::nullopt, true);
}

const DiarizerTimelineConfig DiarizerTimelineConfig::sortformerDefault = DiarizerTimelineConfig::defaultConfig(4, 0.08f);

DiarizerSegment::DiarizerSegment(std::int64_t speakerIndex, std::int64_t startFrame, std::int64_t endFrame,
                                 bool finalized, float frameDurationSeconds, float activity)
    : speakerIndex(speakerIndex),
      startFrame(startFrame),
      endFrame(endFrame),
      isFinalized(finalized),
      frameDurationSeconds(frameDurationSeconds),
      activity(activity)
{
}

DiarizerSegment DiarizerSegment::fromTimes(std::int64_t speakerIndex, double startTime, double endTime,
                                           bool finalized, float frameDurationSeconds, float activity)
{
    return DiarizerSegment(speakerIndex, framesForSeconds(startTime, frameDurationSeconds),
                           framesForSeconds(endTime, frameDurationSeconds), finalized, frameDurationSeconds, activity);
}

std::string DiarizerSegment::speakerLabel() const
{
    return "Speaker " + std::to_string(speakerIndex);
}

bool DiarizerSegment::overlaps(const DiarizerSegment& other) const noexcept
{
    return endFrame >= other.startFrame && other.endFrame >= startFrame;
}

void DiarizerSegment::absorb(const DiarizerSegment& other) noexcept
{
    const auto a = static_cast<float>(length());
    const auto b = static_cast<float>(other.length());
    activity = (a + b > 0.0f) ? (activity * a + other.activity * b) / (a + b) : 0.0f;
    startFrame = std::min(startFrame, other.startFrame);
    endFrame = std::max(endFrame, other.endFrame);
}

void DiarizerSegment::extendEnd(std::int64_t frame) noexcept
{
    endFrame = std::max(endFrame, frame);
}

void DiarizerSegment::extendStart(std::int64_t frame) noexcept
{
    startFrame = std::min(startFrame, frame);
}

bool operator<(const DiarizerSegment& a, const DiarizerSegment& b) noexcept
{
    if (a.startFrame != b.startFrame) return a.startFrame < b.startFrame;
    if (a.endFrame != b.endFrame) return a.endFrame < b.endFrame;
    return a.speakerIndex < b.speakerIndex;
}

// Speaker record.

DiarizerSpeaker::DiarizerSpeaker(UUID id, std::int64_t index, std::optional<std::string> name)
    : m_id(id), m_name(std::move(name)), m_index(index)
{
}

DiarizerSpeaker::DiarizerSpeaker(const Snapshot& snapshot)
    : m_id(UUID::make()),
      m_name(snapshot.name),
      m_index(snapshot.index),
      m_finalizedSegments(snapshot.finalizedSegments),
      m_tentativeSegments(snapshot.tentativeSegments)
{
}

std::optional<std::string> DiarizerSpeaker::name() const
{
    std::lock_guard guard(m_lock);
    return m_name;
}

void DiarizerSpeaker::setName(std::optional<std::string> name)
{
    std::lock_guard guard(m_lock);
    m_name = std::move(name);
}

std::int64_t DiarizerSpeaker::index() const
{
    std::lock_guard guard(m_lock);
    return m_index;
}

void DiarizerSpeaker::setIndex(std::int64_t index)
{
    std::lock_guard guard(m_lock);
    m_index = index;
}

std::vector<DiarizerSegment> DiarizerSpeaker::finalizedSegments() const
{
    std::lock_guard guard(m_lock);
    return m_finalizedSegments;
}

void DiarizerSpeaker::setFinalizedSegments(std::vector<DiarizerSegment> segments)
{
    std::lock_guard guard(m_lock);
    m_finalizedSegments = std::move(segments);
}

std::vector<DiarizerSegment> DiarizerSpeaker::tentativeSegments() const
{
    std::lock_guard guard(m_lock);
    return m_tentativeSegments;
}

void DiarizerSpeaker::setTentativeSegments(std::vector<DiarizerSegment> segments)
{
    std::lock_guard guard(m_lock);
    m_tentativeSegments = std::move(segments);
}

std::string DiarizerSpeaker::description() const
{
    std::lock_guard guard(m_lock);
    return m_name ? *m_name : "Speaker " + std::to_string(m_index);
}

bool DiarizerSpeaker::hasSegments() const
{
    std::lock_guard guard(m_lock);
    return !m_finalizedSegments.empty() || !m_tentativeSegments.empty();
}

std::size_t DiarizerSpeaker::segmentCount() const
{
    std::lock_guard guard(m_lock);
    return m_finalizedSegments.size() + m_tentativeSegments.size();
}

std::size_t DiarizerSpeaker::finalizedSegmentCount() const
{
    std::lock_guard guard(m_lock);
    return m_finalizedSegments.size();
}

std::size_t DiarizerSpeaker::tentativeSegmentCount() const
{
    std::lock_guard guard(m_lock);
    return m_tentativeSegments.size();
}

std::optional<DiarizerSegment> DiarizerSpeaker::lastSegment() const
{
    std::lock_guard guard(m_lock);
    if (!m_tentativeSegments.empty()) return m_tentativeSegments.back();
    if (!m_finalizedSegments.empty()) return m_finalizedSegments.back();
    return std::nullopt;
}

namespace {

float durationOf(const std::vector<DiarizerSegment>& segments)
{
    float sum = 0.0f;
    for (const auto& segment : segments) sum += segment.duration();
    return sum;
}

std::int64_t framesOf(const std::vector<DiarizerSegment>& segments)
{
    std::int64_t sum = 0;
    for (const auto& segment : segments) sum += segment.length();
    return sum;
}

}  // namespace

float DiarizerSpeaker::speechDuration() const
{
    std::lock_guard guard(m_lock);
    return durationOf(m_finalizedSegments) + durationOf(m_tentativeSegments);
}

float DiarizerSpeaker::finalizedSpeechDuration() const
{
    std::lock_guard guard(m_lock);
    return durationOf(m_finalizedSegments);
}

float DiarizerSpeaker::tentativeSpeechDuration() const
{
    std::lock_guard guard(m_lock);
    return durationOf(m_tentativeSegments);
}

std::int64_t DiarizerSpeaker::numSpeechFrames() const
{
    std::lock_guard guard(m_lock);
    return framesOf(m_finalizedSegments) + framesOf(m_tentativeSegments);
}

std::int64_t DiarizerSpeaker::numFinalizedSpeechFrames() const
{
    std::lock_guard guard(m_lock);
    return framesOf(m_finalizedSegments);
}

std::int64_t DiarizerSpeaker::numTentativeSpeechFrames() const
{
    std::lock_guard guard(m_lock);
    return framesOf(m_tentativeSegments);
}

void DiarizerSpeaker::rename(std::optional<std::string> name)
{
    std::lock_guard guard(m_lock);
    m_name = std::move(name);
}

void DiarizerSpeaker::reassign(std::int64_t slot)
{
    std::lock_guard guard(m_lock);
    m_index = slot;
}

void DiarizerSpeaker::finalize()
{
    std::lock_guard guard(m_lock);
    m_finalizedSegments.insert(m_finalizedSegments.end(), m_tentativeSegments.begin(), m_tentativeSegments.end());
    m_tentativeSegments.clear();
}

void DiarizerSpeaker::reset()
{
    std::lock_guard guard(m_lock);
    m_finalizedSegments.clear();
    m_tentativeSegments.clear();
}

void DiarizerSpeaker::rollback(const Snapshot& snapshot, bool keepingName)
{
    std::lock_guard guard(m_lock);
    m_index = snapshot.index;
    m_finalizedSegments = snapshot.finalizedSegments;
    m_tentativeSegments = snapshot.tentativeSegments;
    if (!keepingName) m_name = snapshot.name;
}

DiarizerSpeaker::Snapshot DiarizerSpeaker::takeSnapshot() const
{
    std::lock_guard guard(m_lock);
    return Snapshot{m_name, m_index, m_finalizedSegments, m_tentativeSegments};
}

void DiarizerSpeaker::clearTentative(bool keepingCapacity)
{
    std::lock_guard guard(m_lock);
    if (keepingCapacity) {
        m_tentativeSegments.clear();
    } else {
        std::vector<DiarizerSegment>().swap(m_tentativeSegments);
    }
}

void DiarizerSpeaker::appendTentative(const DiarizerSegment& segment)
{
    std::lock_guard guard(m_lock);
    m_tentativeSegments.push_back(segment);
}

void DiarizerSpeaker::appendFinalized(const DiarizerSegment& segment)
{
    std::lock_guard guard(m_lock);
    m_finalizedSegments.push_back(segment);
}

void DiarizerSpeaker::append(const DiarizerSegment& segment)
{
    std::lock_guard guard(m_lock);
    (segment.isFinalized ? m_finalizedSegments : m_tentativeSegments).push_back(segment);
}

namespace {

std::optional<DiarizerSegment> popBack(std::vector<DiarizerSegment>& list)
{
    if (list.empty()) return std::nullopt;
    DiarizerSegment last = list.back();
    list.pop_back();
    return last;
}

}  // namespace

std::optional<DiarizerSegment> DiarizerSpeaker::popLastTentative()
{
    std::lock_guard guard(m_lock);
    return popBack(m_tentativeSegments);
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLastFinalized()
{
    std::lock_guard guard(m_lock);
    return popBack(m_finalizedSegments);
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLast(bool fromFinalized)
{
    std::lock_guard guard(m_lock);
    return popBack(fromFinalized ? m_finalizedSegments : m_tentativeSegments);
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLast()
{
    std::lock_guard guard(m_lock);
    return popBack(m_tentativeSegments.empty() ? m_finalizedSegments : m_tentativeSegments);
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLastIf(const std::function<bool(const DiarizerSegment&)>& predicate)
{
    std::lock_guard guard(m_lock);
    auto& list = m_tentativeSegments.empty() ? m_finalizedSegments : m_tentativeSegments;
    if (list.empty()) return std::nullopt;
    if (!predicate(list.back())) return std::nullopt;
    return popBack(list);
}

// Chunk result and error.

float DiarizerChunkResult::probability(std::int64_t speaker, std::int64_t frame,
                                       std::int64_t numSpeakers) const noexcept
{
    if (frame >= finalizedFrameCount || speaker >= numSpeakers) return 0.0f;
    const auto i = static_cast<std::size_t>(frame * numSpeakers + speaker);
    return i < finalizedPredictions.size() ? finalizedPredictions[i] : 0.0f;
}

float DiarizerChunkResult::tentativeProbability(std::int64_t speaker, std::int64_t frame,
                                                std::int64_t numSpeakers) const noexcept
{
    // `frame` counts from tentativeStartFrame().
    if (frame >= tentativeFrameCount || speaker >= numSpeakers) return 0.0f;
    const auto i = static_cast<std::size_t>(frame * numSpeakers + speaker);
    return i < tentativePredictions.size() ? tentativePredictions[i] : 0.0f;
}

std::string DiarizerTimelineError::userMessage() const
{
    const char* which = kind == Kind::misalignedFinalizedPredictions ? "finalized" : "tentative";
    return std::string("The number of ") + which + " predictions (" + std::to_string(count) + ") isn't a " +
           "multiple of the speaker count (" + std::to_string(numSpeakers) + ").";
}

}  // namespace vocalbrook
