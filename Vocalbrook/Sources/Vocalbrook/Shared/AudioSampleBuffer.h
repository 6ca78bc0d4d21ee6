#pragma once

#include "AudioFormat.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vocalbrook {

// A captured block of audio as the capture side hands it over: an optional format description
// and one data block holding a number of frames. Non-interleaved audio keeps its channels one
// after the other in the block; interleaved audio keeps the frames in order.
class AudioSampleBuffer {
public:
    // The status of a copy whose data block is missing or shorter than the frames it claims.
    static constexpr std::int32_t requiredParameterMissing = -12731;

    AudioSampleBuffer(std::optional<AudioFormat> formatDescription, std::int64_t numSamples,
                      std::vector<std::byte> dataBlock);

    // Builds a buffer from planar float channels of equal length.
    static AudioSampleBuffer fromChannels(double sampleRate, const std::vector<std::vector<float>>& channels);

    const std::optional<AudioFormat>& formatDescription() const noexcept { return m_formatDescription; }
    std::int64_t numSamples() const noexcept { return m_numSamples; }

    // Copies `count` frames from `offset` into the front of the buffer's channels; 0 on success,
    // else a non-zero status (nothing copied).
    std::int32_t copyPCMData(std::int64_t offset, std::int64_t count, AudioPCMBuffer& into) const;

private:
    std::optional<AudioFormat> m_formatDescription;
    std::int64_t m_numSamples = 0;
    std::vector<std::byte> m_dataBlock;
};

}  // namespace vocalbrook
