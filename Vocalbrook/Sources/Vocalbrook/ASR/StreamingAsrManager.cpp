#include "StreamingAsrManager.h"

#include <array>
#include <ostream>

namespace vocalbrook {

std::string_view toString(StreamingModelVariant variant) noexcept
{
    switch (variant) {
    case StreamingModelVariant::parakeetEou160ms: return "parakeetEou160ms";
    case StreamingModelVariant::parakeetEou320ms: return "parakeetEou320ms";
    case StreamingModelVariant::parakeetEou1280ms: return "parakeetEou1280ms";
    case StreamingModelVariant::nemotron2240ms: return "nemotron2240ms";
    case StreamingModelVariant::nemotron1120ms: return "nemotron1120ms";
    case StreamingModelVariant::nemotron560ms: return "nemotron560ms";
    case StreamingModelVariant::parakeetUnified2080ms: return "parakeetUnified2080ms";
    case StreamingModelVariant::parakeetUnified1120ms: return "parakeetUnified1120ms";
    case StreamingModelVariant::parakeetUnified320ms: return "parakeetUnified320ms";
    case StreamingModelVariant::parakeetUnified640ms: return "parakeetUnified640ms";
    case StreamingModelVariant::parakeetUnifiedOffline15s: return "parakeetUnifiedOffline15s";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, StreamingModelVariant variant)
{
    return os << toString(variant);
}

std::string_view displayName(StreamingModelVariant variant) noexcept
{
    switch (variant) {
    case StreamingModelVariant::parakeetEou160ms: return "Parakeet EOU 120M (160ms)";
    case StreamingModelVariant::parakeetEou320ms: return "Parakeet EOU 120M (320ms)";
    case StreamingModelVariant::parakeetEou1280ms: return "Parakeet EOU 120M (1280ms)";
    case StreamingModelVariant::nemotron2240ms: return "Nemotron 0.6B (2240ms)";
    case StreamingModelVariant::nemotron1120ms: return "Nemotron 0.6B (1120ms)";
    case StreamingModelVariant::nemotron560ms: return "Nemotron 0.6B (560ms)";
    case StreamingModelVariant::parakeetUnified2080ms: return "Parakeet Unified 0.6B (2080ms)";
    case StreamingModelVariant::parakeetUnified1120ms: return "Parakeet Unified 0.6B (1120ms)";
    case StreamingModelVariant::parakeetUnified320ms: return "Parakeet Unified 0.6B (320ms)";
    case StreamingModelVariant::parakeetUnified640ms: return "Parakeet Unified 0.6B (640ms)";
    case StreamingModelVariant::parakeetUnifiedOffline15s: return "Parakeet Unified 0.6B (offline 15s batch)";
    }
    return "unknown";
}

namespace {

struct VariantRow {
    StreamingModelVariant variant;
    std::string_view rawValue;
    StreamingEngineFamily family;
    Repo repo;
};

// In listing order: the 320 ms Unified variant comes before the 640 ms one.
constexpr std::array<VariantRow, 11> kVariants{{
    {StreamingModelVariant::parakeetEou160ms, "parakeet-eou-160ms", StreamingEngineFamily::parakeetEou, Repo::parakeetEou160},
    {StreamingModelVariant::parakeetEou320ms, "parakeet-eou-320ms", StreamingEngineFamily::parakeetEou, Repo::parakeetEou320},
    {StreamingModelVariant::parakeetEou1280ms, "parakeet-eou-1280ms", StreamingEngineFamily::parakeetEou,
     Repo::parakeetEou1280},
    {StreamingModelVariant::nemotron2240ms, "nemotron-2240ms", StreamingEngineFamily::nemotron, Repo::nemotronStreaming2240},
    {StreamingModelVariant::nemotron1120ms, "nemotron-1120ms", StreamingEngineFamily::nemotron, Repo::nemotronStreaming1120},
    {StreamingModelVariant::nemotron560ms, "nemotron-560ms", StreamingEngineFamily::nemotron, Repo::nemotronStreaming560},
    {StreamingModelVariant::parakeetUnified2080ms, "parakeet-unified-2080ms", StreamingEngineFamily::parakeetUnified,
     Repo::parakeetUnified},
    {StreamingModelVariant::parakeetUnified1120ms, "parakeet-unified-1120ms", StreamingEngineFamily::parakeetUnified,
     Repo::parakeetUnified},
    {StreamingModelVariant::parakeetUnified320ms, "parakeet-unified-320ms", StreamingEngineFamily::parakeetUnified,
     Repo::parakeetUnified},
    {StreamingModelVariant::parakeetUnified640ms, "parakeet-unified-640ms", StreamingEngineFamily::parakeetUnified,
     Repo::parakeetUnified},
    {StreamingModelVariant::parakeetUnifiedOffline15s, "parakeet-unified-offline-15s",
     StreamingEngineFamily::parakeetUnified, Repo::parakeetUnified},
}};

constexpr std::array<StreamingModelVariant, 11> makeVariantCases()
{
    std::array<StreamingModelVariant, 11> cases{};
    for (std::size_t i = 0; i < kVariants.size(); ++i) cases[i] = kVariants[i].variant;
    return cases;
}
constexpr auto kVariantCases = makeVariantCases();

const VariantRow& rowOf(StreamingModelVariant variant) noexcept
{
    for (const auto& row : kVariants) {
        if (row.variant == variant) return row;
    }
    return kVariants.front();
}

struct ChunkRow {
    std::int64_t durationMs, chunkSamples, shiftSamples, melFrames, validOutputLen, preCacheSize;
    std::string_view subdirectory;
};

constexpr ChunkRow chunkRow(StreamingChunkSize size) noexcept
{
    switch (size) {
    case StreamingChunkSize::ms160: return {160, 2560, 1280, 17, 2, 16, "160ms"};
    case StreamingChunkSize::ms320: return {630, 10080, 5120, 64, 4, 9, "320ms"};
    case StreamingChunkSize::ms1280: return {1280, 20480, 20480, 129, 16, 16, "1280ms"};
    }
    return {160, 2560, 1280, 17, 2, 16, "160ms"};
}

constexpr std::array<NemotronChunkSize, 3> kNemotronSizes{NemotronChunkSize::ms2240, NemotronChunkSize::ms1120,
                                                          NemotronChunkSize::ms560};

}  // namespace

namespace streamingModelVariant {

std::span<const StreamingModelVariant> allCases() noexcept
{
    return kVariantCases;
}

std::string_view rawValue(StreamingModelVariant variant) noexcept
{
    return rowOf(variant).rawValue;
}

std::optional<StreamingModelVariant> fromRawValue(std::string_view rawValue) noexcept
{
    for (const auto& row : kVariants) {
        if (row.rawValue == rawValue) return row.variant;
    }
    return std::nullopt;
}

}  // namespace streamingModelVariant

std::string_view rawValue(StreamingEngineFamily family) noexcept
{
    switch (family) {
    case StreamingEngineFamily::parakeetEou: return "parakeet-eou";
    case StreamingEngineFamily::nemotron: return "nemotron";
    case StreamingEngineFamily::parakeetUnified: return "parakeet-unified";
    }
    return "unknown";
}

std::optional<StreamingEngineFamily> streamingEngineFamilyFromRawValue(std::string_view text) noexcept
{
    for (const auto family : {StreamingEngineFamily::parakeetEou, StreamingEngineFamily::nemotron,
                              StreamingEngineFamily::parakeetUnified}) {
        if (rawValue(family) == text) return family;
    }
    return std::nullopt;
}

std::ostream& operator<<(std::ostream& os, StreamingEngineFamily family)
{
    return os << rawValue(family);
}

namespace streamingModelVariant {

StreamingEngineFamily engineFamily(StreamingModelVariant variant) noexcept
{
    return rowOf(variant).family;
}

Repo repo(StreamingModelVariant variant) noexcept
{
    return rowOf(variant).repo;
}

}  // namespace streamingModelVariant

namespace streamingChunkSize {
std::int64_t durationMs(StreamingChunkSize size) noexcept { return chunkRow(size).durationMs; }
std::int64_t chunkSamples(StreamingChunkSize size) noexcept { return chunkRow(size).chunkSamples; }
std::int64_t shiftSamples(StreamingChunkSize size) noexcept { return chunkRow(size).shiftSamples; }
std::int64_t melFrames(StreamingChunkSize size) noexcept { return chunkRow(size).melFrames; }
std::int64_t validOutputLen(StreamingChunkSize size) noexcept { return chunkRow(size).validOutputLen; }
std::int64_t preCacheSize(StreamingChunkSize size) noexcept { return chunkRow(size).preCacheSize; }
std::string_view modelSubdirectory(StreamingChunkSize size) noexcept { return chunkRow(size).subdirectory; }
}  // namespace streamingChunkSize

std::string_view toString(StreamingChunkSize size) noexcept
{
    switch (size) {
    case StreamingChunkSize::ms160: return "ms160";
    case StreamingChunkSize::ms320: return "ms320";
    case StreamingChunkSize::ms1280: return "ms1280";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, StreamingChunkSize size)
{
    return os << toString(size);
}

namespace nemotronChunkSize {

std::span<const NemotronChunkSize> allCases() noexcept
{
    return kNemotronSizes;
}

std::optional<NemotronChunkSize> fromRawValue(std::int64_t rawValue) noexcept
{
    for (const auto size : kNemotronSizes) {
        if (static_cast<std::int64_t>(size) == rawValue) return size;
    }
    return std::nullopt;
}

Repo repo(NemotronChunkSize size) noexcept
{
    switch (size) {
    case NemotronChunkSize::ms2240: return Repo::nemotronStreaming2240;
    case NemotronChunkSize::ms1120: return Repo::nemotronStreaming1120;
    case NemotronChunkSize::ms560: return Repo::nemotronStreaming560;
    }
    return Repo::nemotronStreaming2240;
}

std::string subdirectory(NemotronChunkSize size)
{
    return "nemotron_coreml_" + std::to_string(static_cast<std::int64_t>(size)) + "ms";
}

}  // namespace nemotronChunkSize

std::ostream& operator<<(std::ostream& os, NemotronChunkSize size)
{
    return os << "ms" << static_cast<std::int64_t>(size);
}

namespace streamingModelVariant {

std::optional<StreamingChunkSize> eouChunkSize(StreamingModelVariant variant) noexcept
{
    switch (variant) {
    case StreamingModelVariant::parakeetEou160ms: return StreamingChunkSize::ms160;
    case StreamingModelVariant::parakeetEou320ms: return StreamingChunkSize::ms320;
    case StreamingModelVariant::parakeetEou1280ms: return StreamingChunkSize::ms1280;
    default: return std::nullopt;
    }
}

std::optional<NemotronChunkSize> nemotronChunkSize(StreamingModelVariant variant) noexcept
{
    switch (variant) {
    case StreamingModelVariant::nemotron2240ms: return NemotronChunkSize::ms2240;
    case StreamingModelVariant::nemotron1120ms: return NemotronChunkSize::ms1120;
    case StreamingModelVariant::nemotron560ms: return NemotronChunkSize::ms560;
    default: return std::nullopt;
    }
}

}  // namespace streamingModelVariant

StreamingAsrError StreamingAsrError::from(ASRError error)
{
    StreamingAsrError result{Kind::processingFailed, error.userMessage()};
    result.asrError = std::move(error);
    return result;
}

std::string_view toString(StreamingAsrError::Kind kind) noexcept
{
    switch (kind) {
    case StreamingAsrError::Kind::modelLoadFailed: return "modelLoadFailed";
    case StreamingAsrError::Kind::processingFailed: return "processingFailed";
    }
    return "unknown";
}

std::string StreamingAsrError::userMessage() const
{
    switch (kind) {
    case Kind::modelLoadFailed: return "The streaming recognition model couldn't be loaded: " + message;
    case Kind::processingFailed: return "Streaming recognition failed: " + message;
    }
    return message;
}

std::ostream& operator<<(std::ostream& os, const StreamingAsrError& error)
{
    return os << error.userMessage();
}

}  // namespace vocalbrook
