#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vocalbrook {

// The Nemotron-3 diarizer's one error: a fixed prefix per case followed by the message.
struct Nemotron3Error {
    enum class Kind { modelLoadFailed, inferenceFailed, invalidState, cancelled };
    Kind kind = Kind::invalidState;
    std::string message;

    static Nemotron3Error modelLoadFailed(std::string m) { return {Kind::modelLoadFailed, std::move(m)}; }
    static Nemotron3Error inferenceFailed(std::string m) { return {Kind::inferenceFailed, std::move(m)}; }
    static Nemotron3Error invalidState(std::string m) { return {Kind::invalidState, std::move(m)}; }
    static Nemotron3Error cancelled() { return {Kind::cancelled, {}}; }

    std::string description() const;
    friend bool operator==(const Nemotron3Error&, const Nemotron3Error&) = default;
};

std::string_view toString(Nemotron3Error::Kind kind) noexcept;
std::ostream& operator<<(std::ostream& os, Nemotron3Error::Kind kind);
std::ostream& operator<<(std::ostream& os, const Nemotron3Error& error);

// Chunk geometry, memory sizes and cache-scoring values of one exported Nemotron-3 model.
struct Nemotron3Config {
    std::int64_t numSpeakers = 8;
    std::int64_t preEncoderDims = 512;
    std::int64_t subsamplingFactor = 8;
    std::int64_t melFeatures = 128;
    std::int64_t sampleRate = 16000;
    std::int64_t upsampleFactor = 8;
    std::int64_t chunkLen = 0;
    std::int64_t chunkLeftContext = 0;
    std::int64_t chunkRightContext = 0;
    std::int64_t fifoLen = 0;
    std::int64_t spkcacheLen = 0;
    std::int64_t spkcacheUpdatePeriod = 0;
    float silenceThreshold = 0.2F;
    float predScoreThreshold = 0.25F;
    float scoresBoostLatest = 0.05F;
    float strongBoostRate = 0.75F;
    float weakBoostRate = 1.5F;
    float minPosScoresRate = 0.5F;
    std::int64_t spkcacheSilFramesPerSpk = 1;
    std::int64_t maxIndex = 99999;
    bool debugMode = false;
    std::string modelFileName;
    bool splitGraph = false;

    static Nemotron3Config make(std::int64_t chunkLen, std::int64_t chunkLeftContext, std::int64_t chunkRightContext,
                                std::int64_t fifoLen, std::int64_t spkcacheLen, std::int64_t spkcacheUpdatePeriod,
                                std::string modelFileName, bool splitGraph);

    // One of the fifteen names; a name ending in "-int8" is that preset's int8 file.
    static std::optional<Nemotron3Config> preset(std::string_view name);
    static Nemotron3Config offline();
    static Nemotron3Config low();
    static Nemotron3Config veryLow();
    static Nemotron3Config ultraLow();
    static Nemotron3Config fast();
    static Nemotron3Config efficient();
    static Nemotron3Config fast24();
    static Nemotron3Config fast32();
    static Nemotron3Config fast128();

    std::int64_t chunkEncFrames() const noexcept { return chunkLen + chunkLeftContext + chunkRightContext; }
    std::int64_t chunkMelFrames() const noexcept { return chunkEncFrames() * subsamplingFactor; }
    std::int64_t packedFrames() const noexcept { return spkcacheLen + fifoLen + chunkEncFrames(); }
    std::string_view hubSubdirectory() const noexcept { return splitGraph ? "split" : "monolithic/v2"; }
    static constexpr float outputFrameSeconds = 0.01F;
    double chunkSeconds() const noexcept { return static_cast<double>(chunkLen * subsamplingFactor) * 0.01; }
    double latencySeconds() const noexcept
    {
        return static_cast<double>((chunkLen + chunkRightContext) * subsamplingFactor) * 0.01;
    }

    friend bool operator==(const Nemotron3Config&, const Nemotron3Config&) = default;
};

// The speaker cache and FIFO of one recording, at full size; the first rows are valid.
struct Nemotron3StreamingState {
    std::vector<float> spkcache;
    std::int64_t spkcacheLength = 0;
    std::vector<float> spkcachePreds;
    bool spkcacheCompressed = false;
    std::vector<float> fifo;
    std::int64_t fifoLength = 0;
    std::vector<float> fifoPreds;

    explicit Nemotron3StreamingState(const Nemotron3Config& config);
    friend bool operator==(const Nemotron3StreamingState&, const Nemotron3StreamingState&) = default;
};

struct Nemotron3ChunkResult {
    std::vector<float> probabilities;  // frame-major, 10 ms frames
    std::int64_t frameCount = 0;
    std::int64_t numSpeakers = 0;
    friend bool operator==(const Nemotron3ChunkResult&, const Nemotron3ChunkResult&) = default;
};

struct Nemotron3Segment {
    std::int64_t speakerIndex = 0;
    float startSeconds = 0;
    float endSeconds = 0;
    friend bool operator==(const Nemotron3Segment&, const Nemotron3Segment&) = default;
};

std::ostream& operator<<(std::ostream& os, const Nemotron3Segment& segment);

// Speaker segments of a frame-major probability matrix: a frame is active above the threshold;
// segments shorter than the minimum go; sorted by start, speaker order kept on equal starts.
std::vector<Nemotron3Segment> nemotron3Segments(std::span<const float> probabilities, std::int64_t frameCount,
                                                std::int64_t numSpeakers, float threshold, float frameSeconds,
                                                float minDurationSeconds);

}  // namespace vocalbrook
