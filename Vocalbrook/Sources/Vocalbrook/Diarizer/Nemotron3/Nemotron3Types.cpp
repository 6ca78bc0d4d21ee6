#include "Nemotron3Types.h"

#include <algorithm>
#include <array>
#include <ostream>

namespace vocalbrook {

std::string Nemotron3Error::description() const
{
    switch (kind) {
    case Kind::modelLoadFailed: return "Failed to load Nemotron 3 diarization model: " + message;
    case Kind::inferenceFailed: return "Nemotron 3 diarization inference failed: " + message;
    case Kind::invalidState: return "Invalid Nemotron 3 diarization state: " + message;
    case Kind::cancelled: return "Nemotron 3 diarization was cancelled.";
    }
    return message;
}

std::string_view toString(Nemotron3Error::Kind kind) noexcept
{
    switch (kind) {
    case Nemotron3Error::Kind::modelLoadFailed: return "modelLoadFailed";
    case Nemotron3Error::Kind::inferenceFailed: return "inferenceFailed";
    case Nemotron3Error::Kind::invalidState: return "invalidState";
    case Nemotron3Error::Kind::cancelled: return "cancelled";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, Nemotron3Error::Kind kind)
{
    return os << toString(kind);
}

std::ostream& operator<<(std::ostream& os, const Nemotron3Error& error)
{
    return os << error.description();
}

std::ostream& operator<<(std::ostream& os, const Nemotron3Segment& segment)
{
    return os << "speaker " << segment.speakerIndex << " " << segment.startSeconds << "–" << segment.endSeconds << " s";
}

Nemotron3Config Nemotron3Config::make(std::int64_t chunkLen, std::int64_t chunkLeftContext,
                                      std::int64_t chunkRightContext, std::int64_t fifoLen, std::int64_t spkcacheLen,
                                      std::int64_t spkcacheUpdatePeriod, std::string modelFileName, bool splitGraph)
{
    Nemotron3Config config;
    config.chunkLen = chunkLen;
    config.chunkLeftContext = chunkLeftContext;
    config.chunkRightContext = chunkRightContext;
    config.fifoLen = fifoLen;
    config.spkcacheLen = spkcacheLen;
    config.spkcacheUpdatePeriod = spkcacheUpdatePeriod;
    config.modelFileName = std::move(modelFileName);
    config.splitGraph = splitGraph;
    return config;
}

namespace {

struct Preset {
    std::string_view name;
    std::int64_t chunkLen, rightContext, fifoLen, spkcacheLen, period;
    std::string_view file;
    bool split;
};

constexpr std::array<Preset, 15> kPresets{{
    {"offline", 340, 40, 40, 264, 300, "Nemotron3Diarizer_offline.mlmodelc", false},
    {"low", 9, 4, 264, 264, 222, "Nemotron3Diarizer_low.mlmodelc", false},
    {"verylow", 6, 2, 264, 264, 222, "Nemotron3Diarizer_verylow.mlmodelc", false},
    {"ultra", 3, 1, 264, 264, 222, "Nemotron3Diarizer_ultra.mlmodelc", false},
    {"fast", 9, 4, 40, 264, 40, "Nemotron3Diarizer_fast.mlmodelc", false},
    {"efficient", 48, 4, 264, 264, 222, "Nemotron3Diarizer_efficient.mlmodelc", false},
    {"fast24", 24, 4, 40, 264, 40, "Nemotron3Diarizer_fast24.mlmodelc", false},
    {"fast32", 32, 4, 40, 264, 40, "Nemotron3Diarizer_fast32.mlmodelc", false},
    {"fast128", 128, 4, 40, 264, 40, "Nemotron3Diarizer_fast128.mlmodelc", false},
    {"fast32-split", 32, 4, 40, 264, 40, "Nemotron3Diarizer_s32_split.mlmodelc", true},
    {"fast32-split-w8a8", 32, 4, 40, 264, 40, "Nemotron3Diarizer_s32_split_w8a8.mlmodelc", true},
    {"c128-split", 128, 4, 40, 264, 40, "Nemotron3Diarizer_c128_split.mlmodelc", true},
    {"c128-split-w8a8", 128, 4, 40, 264, 40, "Nemotron3Diarizer_c128_split_w8a8.mlmodelc", true},
    {"c192-split", 192, 4, 40, 264, 40, "Nemotron3Diarizer_c192_split.mlmodelc", true},
    {"c256-split", 256, 4, 40, 264, 40, "Nemotron3Diarizer_c256_split.mlmodelc", true},
}};

Nemotron3Config named(std::string_view name)
{
    return *Nemotron3Config::preset(name);
}

}  // namespace

std::optional<Nemotron3Config> Nemotron3Config::preset(std::string_view name)
{
    constexpr std::string_view int8Suffix = "-int8";
    if (name.ends_with(int8Suffix)) {
        auto base = preset(name.substr(0, name.size() - int8Suffix.size()));
        if (!base) return std::nullopt;
        std::string& file = base->modelFileName;
        constexpr std::string_view compiled = ".mlmodelc";
        for (std::size_t at = file.find(compiled); at != std::string::npos; at = file.find(compiled, at + 14)) {
            file.replace(at, compiled.size(), "_int8.mlmodelc");
        }
        return base;
    }
    for (const Preset& p : kPresets) {
        if (p.name == name) return make(p.chunkLen, 0, p.rightContext, p.fifoLen, p.spkcacheLen, p.period, std::string(p.file), p.split);
    }
    return std::nullopt;
}

Nemotron3Config Nemotron3Config::offline() { return named("offline"); }
Nemotron3Config Nemotron3Config::low() { return named("low"); }
Nemotron3Config Nemotron3Config::veryLow() { return named("verylow"); }
Nemotron3Config Nemotron3Config::ultraLow() { return named("ultra"); }
Nemotron3Config Nemotron3Config::fast() { return named("fast"); }
Nemotron3Config Nemotron3Config::efficient() { return named("efficient"); }
Nemotron3Config Nemotron3Config::fast24() { return named("fast24"); }
Nemotron3Config Nemotron3Config::fast32() { return named("fast32"); }
Nemotron3Config Nemotron3Config::fast128() { return named("fast128"); }

Nemotron3StreamingState::Nemotron3StreamingState(const Nemotron3Config& c)
    : spkcache(static_cast<std::size_t>(c.spkcacheLen * c.preEncoderDims), 0.0F),
      spkcachePreds(static_cast<std::size_t>(c.spkcacheLen * c.numSpeakers), 0.0F),
      fifo(static_cast<std::size_t>(c.fifoLen * c.preEncoderDims), 0.0F),
      fifoPreds(static_cast<std::size_t>(c.fifoLen * c.numSpeakers), 0.0F)
{
}

std::vector<Nemotron3Segment> nemotron3Segments(std::span<const float> probabilities, std::int64_t frameCount,
                                                std::int64_t numSpeakers, float threshold, float frameSeconds,
                                                float minDurationSeconds)
{
    std::vector<Nemotron3Segment> segments;
    const auto limit = std::min<std::int64_t>(frameCount, numSpeakers > 0 ? static_cast<std::int64_t>(probabilities.size()) / numSpeakers : 0);
    for (std::int64_t s = 0; s < numSpeakers; ++s) {
        std::optional<std::int64_t> start;
        for (std::int64_t t = 0; t <= limit; ++t) {
            const bool active = t < limit && probabilities[static_cast<std::size_t>(t * numSpeakers + s)] > threshold;
            if (active && !start) start = t;
            if (!active && start) {
                if (frameSeconds * static_cast<float>(t - *start) >= minDurationSeconds) {
                    segments.push_back({s, static_cast<float>(*start) * frameSeconds, static_cast<float>(t) * frameSeconds});
                }
                start.reset();
            }
        }
    }
    std::ranges::stable_sort(segments, {}, &Nemotron3Segment::startSeconds);
    return segments;
}

}  // namespace vocalbrook
