#pragma once

#include <Vocalbrook/Shared/Download/DownloadTypes.h>
#include <Vocalbrook/Shared/Download/ModelVariantTypes.h>
#include <Vocalbrook/Shared/MLModel.h>
#include <Vocalbrook/TTS/Chatterbox/Assets/ChatterboxTables.h>
#include <Vocalbrook/TTS/Chatterbox/ChatterboxFailure.h>
#include <Vocalbrook/TTS/Chatterbox/Tokenizer/ChatterboxNanoTokenizer.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>

namespace vocalbrook {

// One loaded Nano engine: the prefill and stateful decode models, the flow and vocoder of its
// capacity, the tokenizer, the two tables and the default voice. Immutable once loaded.
struct ChatterboxNanoModels {
    std::shared_ptr<MLModel> prefill;
    std::shared_ptr<MLModel> decode;
    std::shared_ptr<MLModel> flow;
    std::shared_ptr<MLModel> vocoder;
    ChatterboxNanoOutputCapacity capacity = ChatterboxNanoOutputCapacity::standard;
    std::shared_ptr<const ChatterboxNanoTokenizer> tokenizer;
    ChatterboxTables::Nano tables;
    ChatterboxTables::Voice voice;
    std::filesystem::path repoDir;

    // Brings <directory or the synthesis cache's "Models">/"chatterbox-nano" into the cache for the
    // capacity, loads it, and fetches unreadable auxiliary files again once.
    static std::expected<ChatterboxNanoModels, ChatterboxFailure> load(const std::optional<std::filesystem::path>& directory,
                                                                       ChatterboxNanoOutputCapacity capacity,
                                                                       const ProgressHandler& progressHandler = {},
                                                                       std::stop_token stopToken = {});

    // The Nano dimension checks of tables and voice, the first failing one reported.
    static std::expected<void, ChatterboxError> validate(const ChatterboxTables::Nano& tables, const ChatterboxTables::Voice& voice);
};

}  // namespace vocalbrook
