#pragma once

#include "Vocalbrook/Shared/Download/PublicModelSets.h"
#include "Vocalbrook/TTS/DozuraZed/DozuraZedVariant.h"

#include <string_view>

namespace vocalbrook::DozuraZedOneGraph {

inline constexpr std::string_view publicRepository = "onnx-community/Kokoro-82M-v1.0-ONNX";
inline constexpr std::string_view graphFile = "onnx/model_quantized.onnx";  // the int8 export
inline constexpr std::string_view tokenizerFile = "tokenizer.json";

// The export, its tokenizer and the variant's voice packs, laid out where the engine looks.
// No Mandarin: the export's Chinese voices belong to another front end.
PublicModelSet publicSet(DozuraZedVariant variant);

}  // namespace vocalbrook::DozuraZedOneGraph
