#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace audiotap {

// Mixes the monitor streams of one app-audio capture on one frame grid (device rate, interleaved
// channels) placed by host time. A stream's chunks are laid end to end while their host times
// agree within a tolerance, so timing jitter never cuts or doubles samples; a stream that jumps
// (pause, restart) is placed by its host time again. Frames leave once every active stream has
// delivered them, or once they are older than the holdback, so a stalled stream cannot hold the
// others back. Frames no stream covered never leave: the writer's timeline fills them.
class StreamMixer {
public:
    struct Block {
        double hostSeconds = 0;      // host time of the block's first frame
        std::vector<float> samples;  // interleaved
    };

    StreamMixer(int64_t rate, int channels, double holdbackSeconds = 0.3, double rejoinToleranceSeconds = 0.05,
                double maxLeadSeconds = 2.0);

    // `nowHostSeconds` bounds how far ahead of the clock data may claim to be: a monitor stream
    // legitimately sees audio a little before it is played, never seconds before.
    void add(uint64_t streamKey, double hostSeconds, std::span<const float> interleaved, double nowHostSeconds);
    // The stream will deliver nothing more; its frames need not be waited for.
    void endStream(uint64_t streamKey);
    std::vector<Block> pull(double nowHostSeconds);
    std::vector<Block> pullAll();

    int64_t rate() const noexcept { return m_rate; }
    int channels() const noexcept { return m_channels; }
    bool empty() const noexcept { return m_covered.empty(); }
    // Frames moved later because the frames before them had already left.
    int64_t lateFrames() const noexcept { return m_lateFrames; }

private:
    struct StreamState {
        int64_t nextFrame = 0;
        bool ended = false;
    };

    int64_t frameAt(double hostSeconds) const;
    std::vector<Block> emitUpTo(int64_t horizon);
    void cover(int64_t start, int64_t end);

    int64_t m_rate;
    int m_channels;
    int64_t m_holdbackFrames;
    int64_t m_rejoinFrames;
    int64_t m_maxLeadFrames;
    std::optional<double> m_originHostSeconds;
    int64_t m_baseFrame = 0;                              // everything before has left
    std::vector<float> m_mix;                             // frames from m_baseFrame on
    std::vector<std::pair<int64_t, int64_t>> m_covered;   // sorted, disjoint [start, end) with data
    std::map<uint64_t, StreamState> m_streams;
    int64_t m_lateFrames = 0;
};

}  // namespace audiotap
