#pragma once

#include "StreamingMonoResampler.h"
#include "TimelineAnchor.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace audiotap {

// One capture path's way to a 16 kHz mono track that stays on the host clock. Before each buffer
// the timeline anchor says how much silence the gap since the previous buffer needs; that silence
// goes through the same converter as the audio, so nothing is reordered, and the anchor counts
// frames by their nominal length (input frames × 16000 ÷ rate) rather than by the converter's
// bursty output, so a converter holding audio back never looks like a gap.
class AlignedResampler {
public:
    // Receives the converted silence in pieces of at most about one second.
    using SilenceWriter = std::function<void(std::span<const float> samples)>;

    struct Pushed {
        int64_t silenceFrames = 0;  // the gap filled before this buffer, 16 kHz frames
        std::vector<float> audio;   // the buffer's converted samples (possibly empty for now)
    };

    explicit AlignedResampler(std::string_view owner = "App", int64_t jitterToleranceFrames = 0) : m_resampler(owner) {
        m_anchor.jitterToleranceFrames = jitterToleranceFrames;
    }

    Pushed push(std::span<const float> interleaved, int64_t rate, int channels, double hostSeconds,
                const SilenceWriter& writeSilence);
    // The converter's held-back tail, at the end of the track.
    std::vector<float> drain();

    const TimelineAnchor& anchor() const noexcept { return m_anchor; }
    // Frames of 16 kHz output accounted for so far (silence included).
    int64_t nominalFrames() const noexcept { return nominal(m_inputFrames); }

private:
    int64_t nominal(int64_t inputFrames) const noexcept;

    StreamingMonoResampler m_resampler;
    TimelineAnchor m_anchor;  // 16 kHz
    int64_t m_rate = 0;            // input rate of the current segment
    int64_t m_inputFrames = 0;     // input frames of the current segment, silence included
    int64_t m_segmentBase = 0;     // nominal frames of the segments before it
};

}  // namespace audiotap
