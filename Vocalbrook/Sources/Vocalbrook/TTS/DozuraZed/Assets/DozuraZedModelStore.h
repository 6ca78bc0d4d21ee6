#pragma once

#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/MLModel.h"
#include "Vocalbrook/TTS/DozuraZed/Assets/DozuraZedComputeUnits.h"
#include "Vocalbrook/TTS/DozuraZed/Assets/DozuraZedEngineError.h"
#include "Vocalbrook/TTS/DozuraZed/Assets/DozuraZedVocab.h"
#include "Vocalbrook/TTS/DozuraZed/Assets/DozuraZedVoicePack.h"
#include "Vocalbrook/TTS/DozuraZed/DozuraZedLexicon.h"
#include "Vocalbrook/TTS/DozuraZed/DozuraZedVariant.h"
#include "Vocalbrook/TTS/DozuraZed/G2P/French/FrenchG2P.h"
#include "Vocalbrook/TTS/DozuraZed/G2P/Japanese/JapaneseG2P.h"
#include "Vocalbrook/TTS/DozuraZed/G2P/Mandarin/MandarinCustomLexicon.h"
#include "Vocalbrook/TTS/DozuraZed/G2P/Mandarin/MandarinG2P.h"
#include "Vocalbrook/TTS/DozuraZed/Pipeline/DozuraZedSynthesizer.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace vocalbrook {

// Everything the Kokoro engine loads from disk for one variant: the stage models (or the one
// graph), the vocabulary, the voice packs asked for so far, and the language front ends. Loads
// lazily and at most once until cleanup(). One call at a time: the lock is held through each
// call, downloads included, so two first calls never load twice. Blocking; call from a worker.
class DozuraZedModelStore final : public DozuraZedModelAccess {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    DozuraZedModelStore(std::optional<std::filesystem::path> directory, DozuraZedComputeUnits computeUnits,
                        DozuraZedVariant variant, Clock clock = {});

    std::expected<void, DozuraZedEngineError> loadIfNeeded(std::stop_token stop = {});
    std::expected<std::shared_ptr<const MLModel>, DozuraZedError> model(DozuraZedStage stage) const;
    std::expected<DozuraZedVocab, DozuraZedError> vocabulary() const;
    std::expected<DozuraZedVoicePack, DozuraZedEngineError> voicePack(std::string_view name, std::stop_token stop = {});
    bool isLoaded() const;
    void cleanup();

    // Language front ends, built once per store.
    std::expected<std::shared_ptr<const MandarinG2P>, DozuraZedEngineError> mandarinG2PPipeline(std::stop_token stop = {});
    std::expected<std::shared_ptr<const JapaneseG2P>, DozuraZedEngineError> japaneseG2PPipeline(std::stop_token stop = {});
    // The French front end keeps answers between calls: use it under the caller's own lock.
    std::expected<std::shared_ptr<FrenchG2P>, DozuraZedEngineError> frenchG2PPipeline(std::stop_token stop = {});
    // The empty lexicon while the file cannot be had; then no new attempt for 300 seconds.
    DozuraZedLexicon spanishLexicon(std::stop_token stop = {});
    void setMandarinCustomLexicon(MandarinCustomLexicon lexicon);

    const std::optional<std::filesystem::path>& directory() const noexcept { return m_directory; }
    const DozuraZedComputeUnits& computeUnits() const noexcept { return m_computeUnits; }
    DozuraZedVariant variant() const noexcept { return m_variant; }

    std::shared_ptr<const MLModel> stageModel(DozuraZedStage stage) const override;
    std::shared_ptr<const MLModel> singleGraphModel() const override;

private:
    std::expected<void, DozuraZedEngineError> loadLocked(std::stop_token stop);
    std::expected<DozuraZedVoicePack, DozuraZedEngineError> voicePackLocked(std::string_view name, std::stop_token stop);
    std::shared_ptr<const MandarinG2pwModel> loadG2pwIfAvailable(const std::filesystem::path& repoDirectory,
                                                                 std::stop_token stop);

    AppLogger m_logger{"DozuraZedModelStore"};
    mutable std::recursive_mutex m_mutex;
    std::map<DozuraZedStage, std::shared_ptr<const MLModel>> m_models;
    std::shared_ptr<const MLModel> m_singleGraph;
    std::optional<DozuraZedVocab> m_vocab;
    std::map<std::string, DozuraZedVoicePack> m_voicePacks;
    std::optional<std::filesystem::path> m_repoDirectory;
    std::shared_ptr<const MandarinG2P> m_mandarinG2P;
    std::shared_ptr<const JapaneseG2P> m_japaneseG2P;
    std::shared_ptr<FrenchG2P> m_frenchG2P;
    std::optional<DozuraZedLexicon> m_spanishLexicon;
    std::optional<std::chrono::steady_clock::time_point> m_spanishLexiconRetryAfter;
    MandarinCustomLexicon m_mandarinCustomLexicon;
    const std::optional<std::filesystem::path> m_directory;
    const DozuraZedComputeUnits m_computeUnits;
    const DozuraZedVariant m_variant;
    const Clock m_clock;
};

}  // namespace vocalbrook
