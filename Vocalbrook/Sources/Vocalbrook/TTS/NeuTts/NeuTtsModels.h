#pragma once

#include <Vocalbrook/Shared/Download/DownloadTypes.h>
#include <Vocalbrook/TTS/NeuTts/NeuTtsErrors.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace vocalbrook {

class MLModel;
class NeuTtsBpeTokenizer;

// A loaded model set: never changed after loading, shared by every synthesis.
struct NeuTtsModels {
    std::shared_ptr<MLModel> prefill;
    std::shared_ptr<MLModel> decode;  // keeps the key/value cache in its state
    std::shared_ptr<MLModel> codec;
    std::shared_ptr<const NeuTtsBpeTokenizer> tokenizer;
    std::filesystem::path repoDir;  // the speaker references are read from here

    // Finds the repository under `directory` (else the default cache root) or downloads it,
    // fetches missing speaker references, then loads the three models and the tokenizer.
    static std::expected<NeuTtsModels, NeuTtsFailure> load(const std::optional<std::filesystem::path>& directory,
                                                           ProgressHandler progressHandler = {}, std::stop_token stopToken = {});

    // The paths, relative to the repository folder, that make a cached repository complete.
    static std::vector<std::string> requiredPaths();
    // <synthesis cache>/Models, created when missing.
    static std::expected<std::filesystem::path, NeuTtsFailure> defaultCacheRoot();
    static std::expected<void, NeuTtsFailure> ensureSpeakerReferences(const std::filesystem::path& repoDir,
                                                                      std::stop_token stopToken = {});
};

}  // namespace vocalbrook
