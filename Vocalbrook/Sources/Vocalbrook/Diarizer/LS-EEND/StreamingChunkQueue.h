#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vocalbrook {

// A queue of floats that hands out fixed-size chunks with overlapping left and right context.
// Counts are in floats: samples for audio, frames × bands for mel frames.
class StreamingChunkQueue {
public:
    StreamingChunkQueue(std::int64_t chunkLength, std::int64_t leftContextLength, std::int64_t rightContextLength,
                        std::int64_t stride);

    void append(std::span<const float> values);
    // One padded chunk; the read position advances by one chunk. The view lives until the next append.
    std::optional<std::span<const float>> popNextChunk();
    // Every whole chunk at once, with one context.
    std::optional<std::span<const float>> popAllChunks();
    void reset();

    std::int64_t stride() const noexcept { return m_stride; }
    std::int64_t contextFloats() const noexcept { return m_contextFloats; }
    std::int64_t chunkFloats() const noexcept { return m_chunkFloats; }
    std::int64_t paddedChunkFloats() const noexcept { return m_chunkFloats + m_contextFloats; }
    std::int64_t leftContextFloats() const noexcept { return m_leftContextFloats; }
    std::int64_t head() const noexcept { return m_head; }
    std::int64_t unreadFloats() const noexcept { return static_cast<std::int64_t>(m_buffer.size()) - m_head; }
    bool isEmpty() const noexcept { return m_buffer.empty(); }
    bool hasChunk() const noexcept { return unreadFloats() >= paddedChunkFloats(); }
    std::int64_t readyChunks() const noexcept;

    // Back to an earlier read position; valid while nothing was appended since.
    void rewind(std::int64_t head) noexcept { m_head = head; }

private:
    std::int64_t m_stride;
    std::int64_t m_contextFloats;
    std::int64_t m_chunkFloats;
    std::int64_t m_leftContextFloats;
    std::int64_t m_head = 0;
    std::vector<float> m_buffer;
};

}  // namespace vocalbrook
