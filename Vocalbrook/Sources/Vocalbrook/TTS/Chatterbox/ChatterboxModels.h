#pragma once

#include <Vocalbrook/Shared/Download/DownloadTypes.h>
#include <Vocalbrook/Shared/MLModel.h>
#include <Vocalbrook/TTS/Chatterbox/Assets/ChatterboxTables.h>
#include <Vocalbrook/TTS/Chatterbox/ChatterboxFailure.h>
#include <Vocalbrook/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>

namespace vocalbrook {

// Everything the multilingual engine holds in memory: its four models, tokenizer, tables and
// default voice, and the folder they came from. Immutable once loaded.
struct ChatterboxModels {
    std::shared_ptr<MLModel> prefill;
    std::shared_ptr<MLModel> decode;  // stateful: its state holds the key/value cache
    std::shared_ptr<MLModel> flow;
    std::shared_ptr<MLModel> vocoder;
    std::shared_ptr<const ChatterboxTokenizer> tokenizer;
    ChatterboxTables tables;
    ChatterboxTables::Voice voice;
    std::filesystem::path repoDir;

    // Brings the repository into <directory or the synthesis cache's "Models">/"chatterbox-multilingual"
    // (hub download, then missing auxiliary files one by one), loads the models and the assets,
    // and fetches unreadable auxiliary files again once.
    static std::expected<ChatterboxModels, ChatterboxFailure> load(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                                                   const ProgressHandler& progressHandler = {},
                                                                   std::stop_token stopToken = {});
};

}  // namespace vocalbrook
