#pragma once

#include "PocketTtsLayerKeys.h"
#include "PocketTtsMimiKeys.h"
#include "PocketTtsVoiceCloner.h"

#include <Vocalbrook/Shared/AppLogger.h>
#include <Vocalbrook/Shared/MLModel.h>
#include <Vocalbrook/TTS/PocketTTS/PocketTtsFailure.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace vocalbrook {

// The two functions of the stateful model; they share one state layout.
struct PocketTtsStateModels {
    std::shared_ptr<MLModel> prefill;
    std::shared_ptr<MLModel> generate;
};

// Everything one load of a language pack produced; immutable once published, so a synthesis
// keeps its own reference and outlives the store's clean-up.
struct PocketTtsLoadedPack {
    std::filesystem::path languageRoot;
    std::shared_ptr<MLModel> condStep;  // the same model as condPrefill
    std::shared_ptr<MLModel> condPrefill;
    std::shared_ptr<MLModel> flowlmStep;
    std::shared_ptr<MLModel> flowDecoder;
    std::shared_ptr<MLModel> mimiDecoder;
    std::optional<PocketTtsStateModels> stateModels;
    std::optional<PocketTtsLayerKeys> condLayerKeys;
    std::optional<PocketTtsLayerKeys> condPrefillLayerKeys;
    std::optional<PocketTtsLayerKeys> flowlmLayerKeys;
    PocketTtsMimiKeys mimiKeys;
    PocketTtsConstantsBundle constants;
};

// The models, keys, constants and voices of one language pack, precision, placement and set of
// compute units, fetched and loaded once. One mutex serialises the calls and is held through
// downloads and loads, so overlapping first calls load once; a load either completes or leaves
// nothing behind.
class PocketTtsModelStore {
public:
    PocketTtsModelStore(PocketTtsLanguage language, std::optional<std::filesystem::path> directory, PocketTtsPrecision precision,
                        PocketTtsModelPlacement placement, PocketTtsComputeUnits computeUnits);

    PocketTtsLanguage language() const noexcept { return m_language; }
    PocketTtsPrecision precision() const noexcept { return m_precision; }
    PocketTtsModelPlacement placement() const noexcept { return m_placement; }
    const PocketTtsComputeUnits& computeUnits() const noexcept { return m_computeUnits; }

    std::expected<void, PocketTtsFailure> loadIfNeeded(std::stop_token stopToken = {});

    // The loaded pack, or the "not loaded" failure.
    std::expected<std::shared_ptr<const PocketTtsLoadedPack>, PocketTtsFailure> pack() const;
    std::expected<std::shared_ptr<MLModel>, PocketTtsFailure> condStep() const;
    std::expected<std::shared_ptr<MLModel>, PocketTtsFailure> condPrefill() const;
    std::expected<std::shared_ptr<MLModel>, PocketTtsFailure> flowlmStep() const;
    std::expected<std::shared_ptr<MLModel>, PocketTtsFailure> flowDecoder() const;
    std::expected<std::shared_ptr<MLModel>, PocketTtsFailure> mimiDecoder() const;
    bool hasCondPrefill() const;
    std::expected<std::filesystem::path, PocketTtsFailure> repoDir() const;

    // The voice under the exact name given, fetched and loaded on first use; a failure caches nothing.
    std::expected<PocketTtsVoiceData, PocketTtsFailure> voiceData(const std::string& voice, std::stop_token stopToken = {});

    std::expected<void, PocketTtsFailure> loadMimiEncoderIfNeeded(std::stop_token stopToken = {});
    std::expected<std::shared_ptr<MLModel>, PocketTtsFailure> mimiEncoder() const;
    bool mimiEncoderIsPackLocal() const;
    bool isMimiEncoderAvailable() const;

    // Clones with the loaded encoder (never loaded on demand); the shared encoder's rows are
    // re-projected into the pack's space when the projection files are there.
    std::expected<PocketTtsVoiceData, PocketTtsFailure> cloneVoice(const std::filesystem::path& audioFile);
    std::expected<PocketTtsVoiceData, PocketTtsFailure> cloneVoice(const std::vector<float>& samples);

private:
    std::expected<std::shared_ptr<MLModel>, PocketTtsFailure> modelOf(std::shared_ptr<MLModel> PocketTtsLoadedPack::*field,
                                                                      const char* missing) const;
    std::expected<std::shared_ptr<PocketTtsLoadedPack>, PocketTtsFailure> loadStandard(const std::filesystem::path& languageRoot) const;
    std::expected<std::shared_ptr<PocketTtsLoadedPack>, PocketTtsFailure> loadStatePipeline(const std::filesystem::path& languageRoot) const;

    std::expected<std::pair<std::shared_ptr<MLModel>, std::optional<PocketTtsVoiceCloner::SpeakerProjection>>, PocketTtsFailure>
    cloningInputs();

    const PocketTtsLanguage m_language;
    const std::optional<std::filesystem::path> m_directory;
    const PocketTtsPrecision m_precision;
    const PocketTtsModelPlacement m_placement;
    const PocketTtsComputeUnits m_computeUnits;
    AppLogger m_logger{"com.vocalbrook.tts", "PocketTtsModelStore"};

    mutable std::mutex m_lock;
    std::shared_ptr<const PocketTtsLoadedPack> m_pack;
    std::map<std::string, PocketTtsVoiceData> m_voices;
    std::shared_ptr<MLModel> m_mimiEncoder;
    bool m_mimiEncoderIsPackLocal = false;
    std::optional<PocketTtsVoiceCloner::SpeakerProjection> m_speakerProjection;
};

}  // namespace vocalbrook
