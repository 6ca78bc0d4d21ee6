#include "StreamMixer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace audiotap {

StreamMixer::StreamMixer(int64_t rate, int channels, double holdbackSeconds, double rejoinToleranceSeconds,
                         double maxLeadSeconds)
    : m_rate(std::max<int64_t>(rate, 1)),
      m_channels(std::max(channels, 1)),
      m_holdbackFrames(std::llround(holdbackSeconds * static_cast<double>(m_rate))),
      m_rejoinFrames(std::llround(rejoinToleranceSeconds * static_cast<double>(m_rate))),
      m_maxLeadFrames(std::llround(maxLeadSeconds * static_cast<double>(m_rate))) {}

int64_t StreamMixer::frameAt(double hostSeconds) const {
    return std::llround((hostSeconds - m_originHostSeconds.value_or(hostSeconds)) * static_cast<double>(m_rate));
}

void StreamMixer::cover(int64_t start, int64_t end) {
    auto it = std::lower_bound(m_covered.begin(), m_covered.end(), std::pair{start, start});
    if (it != m_covered.begin() && std::prev(it)->second >= start) --it;
    int64_t newStart = start;
    int64_t newEnd = end;
    auto last = it;
    while (last != m_covered.end() && last->first <= newEnd) {
        newStart = std::min(newStart, last->first);
        newEnd = std::max(newEnd, last->second);
        ++last;
    }
    it = m_covered.erase(it, last);
    m_covered.insert(it, {newStart, newEnd});
}

void StreamMixer::add(uint64_t streamKey, double hostSeconds, std::span<const float> interleaved,
                      double nowHostSeconds) {
    const auto frames = static_cast<int64_t>(interleaved.size()) / m_channels;
    if (frames <= 0) return;
    if (!m_originHostSeconds) m_originHostSeconds = hostSeconds;

    int64_t position = std::min(frameAt(hostSeconds), frameAt(nowHostSeconds) + m_maxLeadFrames);
    auto [state, isNew] = m_streams.try_emplace(streamKey);
    if (!isNew && std::llabs(position - state->second.nextFrame) <= m_rejoinFrames) position = state->second.nextFrame;
    if (m_covered.empty() && position > m_baseFrame) {
        // Nothing is held: skip the uncovered stretch instead of keeping zeros for it.
        m_mix.clear();
        m_baseFrame = position;
    }
    if (position < m_baseFrame) {
        // Frames before the base have left; late audio joins right after them rather than being lost.
        m_lateFrames += m_baseFrame - position;
        position = m_baseFrame;
    }

    const auto offset = static_cast<std::size_t>(position - m_baseFrame) * static_cast<std::size_t>(m_channels);
    if (m_mix.size() < offset + interleaved.size()) m_mix.resize(offset + interleaved.size(), 0.0f);
    for (std::size_t i = 0; i < interleaved.size(); ++i) m_mix[offset + i] += interleaved[i];
    cover(position, position + frames);
    state->second.nextFrame = position + frames;
    state->second.ended = false;
}

void StreamMixer::endStream(uint64_t streamKey) {
    if (auto it = m_streams.find(streamKey); it != m_streams.end()) it->second.ended = true;
}

std::vector<StreamMixer::Block> StreamMixer::emitUpTo(int64_t horizon) {
    std::vector<Block> blocks;
    if (horizon <= m_baseFrame) return blocks;
    const double origin = m_originHostSeconds.value_or(0);
    for (const auto& [start, end] : m_covered) {
        const int64_t from = std::max(start, m_baseFrame);
        const int64_t to = std::min(end, horizon);
        if (from >= to) continue;
        Block block;
        block.hostSeconds = origin + static_cast<double>(from) / static_cast<double>(m_rate);
        const auto first = m_mix.begin() + (from - m_baseFrame) * m_channels;
        block.samples.assign(first, first + (to - from) * m_channels);
        blocks.push_back(std::move(block));
    }
    const auto leaving = std::min(m_mix.size(), static_cast<std::size_t>(horizon - m_baseFrame) * static_cast<std::size_t>(m_channels));
    m_mix.erase(m_mix.begin(), m_mix.begin() + static_cast<std::ptrdiff_t>(leaving));
    m_baseFrame = horizon;
    std::erase_if(m_covered, [&](const auto& range) { return range.second <= horizon; });
    if (!m_covered.empty() && m_covered.front().first < horizon) m_covered.front().first = horizon;
    std::erase_if(m_streams, [](const auto& entry) { return entry.second.ended; });
    return blocks;
}

std::vector<StreamMixer::Block> StreamMixer::pull(double nowHostSeconds) {
    if (m_covered.empty()) {
        std::erase_if(m_streams, [](const auto& entry) { return entry.second.ended; });
        return {};
    }
    const int64_t coveredEnd = m_covered.back().second;
    int64_t waitFor = std::numeric_limits<int64_t>::max();
    for (const auto& [key, state] : m_streams)
        if (!state.ended) waitFor = std::min(waitFor, state.nextFrame);
    int64_t horizon = coveredEnd;
    if (waitFor != std::numeric_limits<int64_t>::max())
        horizon = std::min(coveredEnd, std::max(waitFor, frameAt(nowHostSeconds) - m_holdbackFrames));
    return emitUpTo(horizon);
}

std::vector<StreamMixer::Block> StreamMixer::pullAll() {
    if (m_covered.empty()) return {};
    return emitUpTo(m_covered.back().second);
}

}  // namespace audiotap
