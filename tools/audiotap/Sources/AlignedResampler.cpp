#include "AlignedResampler.h"

#include <algorithm>
#include <cmath>

namespace audiotap {

int64_t AlignedResampler::nominal(int64_t inputFrames) const noexcept {
    if (m_rate <= 0) return m_segmentBase;
    return m_segmentBase + static_cast<int64_t>(std::llround(static_cast<double>(inputFrames) *
                                                             StreamingMonoResampler::outputRate /
                                                             static_cast<double>(m_rate)));
}

AlignedResampler::Pushed AlignedResampler::push(std::span<const float> interleaved, int64_t rate, int channels,
                                                double hostSeconds, const SilenceWriter& writeSilence) {
    Pushed pushed;
    if (interleaved.empty() || rate <= 0 || channels <= 0) return pushed;
    const auto frames = static_cast<int64_t>(interleaved.size()) / channels;
    if (frames == 0) return pushed;
    if (rate != m_rate) {
        m_segmentBase = nominal(m_inputFrames);
        m_inputFrames = 0;
        m_rate = rate;
    }

    const int64_t frameCount = nominal(m_inputFrames + frames) - nominal(m_inputFrames);
    const int64_t gap = m_anchor.silenceFramesBefore(hostSeconds, frameCount);
    if (gap > 0) {
        pushed.silenceFrames = gap;
        int64_t silenceInput = std::llround(static_cast<double>(gap) * static_cast<double>(rate) /
                                            StreamingMonoResampler::outputRate);
        // Long gaps go in bounded pieces: one second of input at a time.
        const int64_t piece = std::max<int64_t>(rate * maxSilencePieceFrames / StreamingMonoResampler::outputRate, 1);
        while (silenceInput > 0) {
            const int64_t take = std::min(silenceInput, piece);
            const std::vector<float> out = m_resampler.processSilence(take, rate);
            m_inputFrames += take;
            silenceInput -= take;
            if (!out.empty() && writeSilence) writeSilence(out);
        }
    }
    pushed.audio = m_resampler.process(interleaved, rate, channels);
    m_inputFrames += frames;
    // The silence was rounded to whole input frames; keep the anchor on what was really fed.
    m_anchor.framesWritten = nominal(m_inputFrames);
    return pushed;
}

std::vector<float> AlignedResampler::drain() { return m_resampler.drain(); }

}  // namespace audiotap
