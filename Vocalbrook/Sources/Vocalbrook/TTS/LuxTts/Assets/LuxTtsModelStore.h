#pragma once

#include <Vocalbrook/Shared/AppLogger.h>
#include <Vocalbrook/Shared/Download/DownloadTypes.h>
#include <Vocalbrook/Shared/MLModel.h>
#include <Vocalbrook/TTS/LuxTts/LuxTtsFailure.h>
#include <Vocalbrook/TTS/LuxTts/Pipeline/LuxTtsTokenizer.h>

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vocalbrook {

// The engine's models and vocabulary: the variant's text encoder and decoder with "tokens.txt" at
// load, each vocoder on its first use. One mutex serialises the calls and is held through
// downloads and loads, so two first uses of one vocoder load it once. Models are handed out by
// shared pointer and predictions run outside the store.
class LuxTtsModelStore {
public:
    LuxTtsModelStore(std::optional<std::filesystem::path> directory, std::string variant,
                     std::optional<MLComputeUnits> computeUnitsOverride);

    std::expected<void, LuxTtsFailure> loadIfNeeded(ProgressHandler progressHandler = {});

    std::expected<std::shared_ptr<MLModel>, LuxTtsError> textEncoder() const;
    std::expected<std::shared_ptr<MLModel>, LuxTtsError> fmDecoder() const;
    std::expected<std::shared_ptr<const LuxTtsTokenizer>, LuxTtsError> tokenizer() const;
    std::expected<std::shared_ptr<MLModel>, LuxTtsError> vocoder(int bucket);

    // Drops the models and the vocabulary; the repository folder stays known.
    void unload();

    const std::string& variant() const noexcept { return m_variant; }

private:
    std::expected<std::shared_ptr<MLModel>, LuxTtsError> loadModel(const std::filesystem::path& repoDir,
                                                                  const std::string& fileName,
                                                                  const MLModelConfiguration& config) const;

    const AppLogger m_logger{"LuxTtsModelStore"};
    const std::optional<std::filesystem::path> m_directory;
    const std::optional<MLComputeUnits> m_computeUnitsOverride;
    const std::string m_variant;
    mutable std::mutex m_lock;
    std::optional<std::filesystem::path> m_repoDirectory;
    std::shared_ptr<MLModel> m_textEncoderModel;
    std::shared_ptr<MLModel> m_fmDecoderModel;
    std::map<int, std::shared_ptr<MLModel>> m_vocoderModels;
    std::shared_ptr<const LuxTtsTokenizer> m_loadedTokenizer;
};

}  // namespace vocalbrook
