#pragma once

namespace vocalbrook {

// The synthesis engines of the package. Only names: no behaviour and no text form.
enum class TtsBackend {
    pocketTts,
    dozuraZed,
    styletts2,
    supertonic3,
    luxtts,
    neuTts,
    inflect,
    chatterbox,
    chatterboxNano,
};

namespace TtsConstants {
inline constexpr const char* recommendedVoice = "af_heart";
}  // namespace TtsConstants

}  // namespace vocalbrook
