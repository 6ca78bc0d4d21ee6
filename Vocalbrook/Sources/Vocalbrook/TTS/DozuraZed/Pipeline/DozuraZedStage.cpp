#include "Vocalbrook/TTS/DozuraZed/Pipeline/DozuraZedStage.h"

#include <ostream>

namespace vocalbrook {

namespace {

struct StageNames {
    DozuraZedStage stage;
    std::string_view raw;
    std::string_view bundle;
};

constexpr std::array<StageNames, 7> kStageNames = {{
    {DozuraZedStage::albert, "albert", "KokoroAlbert.mlmodelc"},
    {DozuraZedStage::postAlbert, "postAlbert", "KokoroPostAlbert.mlmodelc"},
    {DozuraZedStage::alignment, "alignment", "KokoroAlignment.mlmodelc"},
    {DozuraZedStage::prosody, "prosody", "KokoroProsody.mlmodelc"},
    {DozuraZedStage::noise, "noise", "KokoroNoise_v2.mlmodelc"},
    {DozuraZedStage::vocoder, "vocoder", "KokoroVocoder.mlmodelc"},
    {DozuraZedStage::tail, "tail", "KokoroTail_v2.mlmodelc"},
}};

const StageNames& namesOf(DozuraZedStage stage) noexcept
{
    return kStageNames[static_cast<std::size_t>(stage)];
}

}  // namespace

std::string_view rawValue(DozuraZedStage stage) noexcept { return namesOf(stage).raw; }
std::string_view bundleName(DozuraZedStage stage) noexcept { return namesOf(stage).bundle; }

std::optional<DozuraZedStage> dozuraZedStageFromRawValue(std::string_view text) noexcept
{
    for (const auto& names : kStageNames) {
        if (names.raw == text) return names.stage;
    }
    return std::nullopt;
}

std::ostream& operator<<(std::ostream& os, DozuraZedStage stage) { return os << rawValue(stage); }

double DozuraZedStageTimings::totalMs() const noexcept
{
    return albert + postAlbert + alignment + prosody + noise + vocoder + tail;
}

double& DozuraZedStageTimings::operator[](DozuraZedStage stage) noexcept
{
    switch (stage) {
    case DozuraZedStage::albert: return albert;
    case DozuraZedStage::postAlbert: return postAlbert;
    case DozuraZedStage::alignment: return alignment;
    case DozuraZedStage::prosody: return prosody;
    case DozuraZedStage::noise: return noise;
    case DozuraZedStage::vocoder: return vocoder;
    case DozuraZedStage::tail: return tail;
    }
    return tail;
}

double DozuraZedStageTimings::operator[](DozuraZedStage stage) const noexcept
{
    return const_cast<DozuraZedStageTimings&>(*this)[stage];
}

double DozuraZedSynthesisResult::durationSeconds() const noexcept
{
    return sampleRate > 0 ? static_cast<double>(samples.size()) / static_cast<double>(sampleRate) : 0.0;
}

}  // namespace vocalbrook
