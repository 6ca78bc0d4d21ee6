#pragma once

#include "ASR/TranscriptSegments.h"
#include "Diarization/DiarizationProvider.h"

#include <Vocalbrook/VAD/VadTypes.h>

#include <qcoro/qcorotask.h>

#include <expected>
#include <span>
#include <variant>
#include <vector>

// The pipeline's voice-activity setting; absent in the queue when trimming is off.
struct VADConfig {
    float threshold = 0.5F;
    friend bool operator==(const VADConfig&, const VADConfig&) = default;
};

// Seconds on the time line of the analysed buffer.
struct SpeechRegion {
    double start = 0.0;
    double end = 0.0;
    friend bool operator==(const SpeechRegion&, const SpeechRegion&) = default;
};

// Where speech lies in one buffer. From detectSpeech: ascending, non-overlapping, on multiples
// of 0.256 s, at least 0.256 s long, at least 0.3 s apart.
struct VadSegmentMap {
    std::vector<SpeechRegion> segments;
    int sampleRate = 16000;

    // The speech samples only, concatenated; clipped to the buffer.
    std::vector<float> extractSpeechSamples(std::span<const float> samples) const;
    // From time on the concatenated speech to time on the buffer.
    double remap(double speechTime) const;
    std::vector<TimestampedSegment> remapTimestamps(const std::vector<TimestampedSegment>& segments) const;
    friend bool operator==(const VadSegmentMap&, const VadSegmentMap&) = default;
};

// Install problems, a model that would not load (engine error), or the detector's own error.
using VoiceActivityFailure = std::variant<PinnedModelStoreError, DiarizationEngineError, vocalbrook::VadError>;
std::string userMessage(const VoiceActivityFailure& failure);

// What the pipeline's speech gate asks of a voice-activity service.
class SpeechGating {
public:
    virtual ~SpeechGating() = default;
    virtual QCoro::Task<std::expected<VadSegmentMap, VoiceActivityFailure>> detectSpeech(std::vector<float> samples) = 0;
};

// Splits transcript segments into those inside detected speech and the rest; both lists keep
// the input order and carry the measured overlap.
namespace VADSegmentGate {
struct Split {
    std::vector<TimestampedSegment> kept;
    std::vector<TimestampedSegment> dropped;
};
Split split(const std::vector<TimestampedSegment>& segments, const std::vector<SpeechRegion>& speech);
}  // namespace VADSegmentGate
