#include "StreamingChunkQueue.h"

#include <algorithm>

namespace vocalbrook {

StreamingChunkQueue::StreamingChunkQueue(std::int64_t chunkLength, std::int64_t leftContextLength,
                                         std::int64_t rightContextLength, std::int64_t stride)
    : m_stride(stride),
      m_contextFloats((leftContextLength + rightContextLength) * stride),
      m_chunkFloats(chunkLength * stride),
      m_leftContextFloats(leftContextLength * stride)
{
    m_buffer.reserve(static_cast<std::size_t>(2 * paddedChunkFloats()));
    m_buffer.assign(static_cast<std::size_t>(m_leftContextFloats), 0.0F);
}

void StreamingChunkQueue::append(std::span<const float> values)
{
    // Consumed values go only when the buffer would otherwise grow.
    if (m_buffer.capacity() < m_buffer.size() + values.size() && m_head > 0) {
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_head));
        m_head = 0;
    }
    m_buffer.insert(m_buffer.end(), values.begin(), values.end());
}

std::optional<std::span<const float>> StreamingChunkQueue::popNextChunk()
{
    if (unreadFloats() < paddedChunkFloats()) return std::nullopt;
    const std::span<const float> chunk(m_buffer.data() + m_head, static_cast<std::size_t>(paddedChunkFloats()));
    m_head += m_chunkFloats;
    return chunk;
}

std::optional<std::span<const float>> StreamingChunkQueue::popAllChunks()
{
    if (unreadFloats() < paddedChunkFloats()) return std::nullopt;
    const std::int64_t chunks = (unreadFloats() - m_contextFloats) / m_chunkFloats;
    const std::span<const float> view(m_buffer.data() + m_head,
                                      static_cast<std::size_t>(chunks * m_chunkFloats + m_contextFloats));
    m_head += chunks * m_chunkFloats;
    return view;
}

void StreamingChunkQueue::reset()
{
    m_head = 0;
    m_buffer.clear();
    m_buffer.assign(static_cast<std::size_t>(m_leftContextFloats), 0.0F);
}

std::int64_t StreamingChunkQueue::readyChunks() const noexcept
{
    return std::max<std::int64_t>(0, (unreadFloats() - m_contextFloats) / m_chunkFloats);
}

}  // namespace vocalbrook
