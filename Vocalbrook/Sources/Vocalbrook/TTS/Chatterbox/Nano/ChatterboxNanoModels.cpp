#include "Vocalbrook/TTS/Chatterbox/Nano/ChatterboxNanoModels.h"

#include <Vocalbrook/ModelNames.h>
#include <Vocalbrook/Shared/AppLogger.h>
#include <Vocalbrook/TTS/Chatterbox/Assets/ChatterboxRepository.h>
#include <Vocalbrook/TTS/Chatterbox/Nano/ChatterboxNanoConstants.h>

#include <tuple>

namespace vocalbrook {

namespace {

namespace fs = std::filesystem;
namespace NanoNames = ModelNames::ChatterboxNano;

const AppLogger& nanoModelsLogger()
{
    static const AppLogger instance("ChatterboxNanoModels");
    return instance;
}

ChatterboxRepository::Layout nanoLayout(ChatterboxNanoOutputCapacity capacity)
{
    ChatterboxRepository::Layout layout;
    layout.repo = Repo::chatterboxNano;
    layout.hubPath = "BrookInference/chatterbox-nano-coreml";
    layout.fetchLabel = "chatterbox-nano ";
    layout.engineName = "Chatterbox Nano";
    layout.downloadLine = "Downloading Chatterbox Nano CoreML assets from HuggingFace…";
    layout.auxFiles = NanoNames::auxFiles();
    for (const auto& name : NanoNames::requiredModels(capacity)) {
        layout.presenceList.push_back(name);
    }
    layout.presenceList.insert(layout.presenceList.end(), layout.auxFiles.begin(), layout.auxFiles.end());
    if (capacity == ChatterboxNanoOutputCapacity::extended) {
        layout.variant = "extended";
    }
    return layout;
}

using NanoAux = std::tuple<std::shared_ptr<const ChatterboxNanoTokenizer>, ChatterboxTables::Nano, ChatterboxTables::Voice>;

std::expected<NanoAux, ChatterboxFailure> loadNanoAux(const fs::path& repoDir)
{
    auto tokenizer = ChatterboxNanoTokenizer::load(repoDir / NanoNames::vocabFile, repoDir / NanoNames::mergesFile,
                                                   repoDir / NanoNames::addedTokensFile);
    if (!tokenizer) {
        return std::unexpected(tokenizer.error());
    }
    auto tables = ChatterboxTables::loadNanoTables(repoDir / NanoNames::tablesFile);
    if (!tables) {
        return std::unexpected(tables.error());
    }
    auto voice = ChatterboxTables::loadVoice(repoDir / NanoNames::defaultVoiceFile);
    if (!voice) {
        return std::unexpected(voice.error());
    }
    if (auto valid = ChatterboxNanoModels::validate(*tables, *voice); !valid) {
        return std::unexpected(valid.error());
    }
    if (auto valid = (*tokenizer)->validate(tables->textEmb.rows); !valid) {
        return std::unexpected(valid.error());
    }
    return NanoAux{std::move(*tokenizer), std::move(*tables), std::move(*voice)};
}

}  // namespace

std::expected<void, ChatterboxError> ChatterboxNanoModels::validate(const ChatterboxTables::Nano& tables,
                                                                    const ChatterboxTables::Voice& voice)
{
    namespace N = ChatterboxNanoConstants;
    if (tables.textEmb.cols != N::hiddenSize || tables.speechEmb.cols != N::hiddenSize || tables.textEmb.rows < N::textVocabSize
        || tables.speechEmb.rows < N::outputVocabSize) {
        return std::unexpected(ChatterboxError::malformedAsset("tables dimensions mismatch"));
    }
    if (voice.condEmb.cols != N::hiddenSize || voice.promptFeat.cols != 80 || voice.promptFeat.rows > 1000
        || voice.promptFeat.rows != 2 * static_cast<std::int64_t>(voice.promptTokens.size()) || voice.embedding.size() != 192) {
        return std::unexpected(ChatterboxError::malformedAsset("voice dimensions mismatch"));
    }
    return {};
}

std::expected<ChatterboxNanoModels, ChatterboxFailure> ChatterboxNanoModels::load(const std::optional<fs::path>& directory,
                                                                                  ChatterboxNanoOutputCapacity capacity,
                                                                                  const ProgressHandler& progressHandler,
                                                                                  std::stop_token stopToken)
{
    fs::path root;
    if (directory) {
        root = *directory;
    } else {
        auto made = ChatterboxRepository::defaultCacheRoot();
        if (!made) {
            return std::unexpected(made.error());
        }
        root = *made;
    }
    const auto plan = nanoLayout(capacity);
    const auto repoDir = root / "chatterbox-nano";
    if (auto present = ChatterboxRepository::ensurePresent(plan, root, repoDir, progressHandler, nanoModelsLogger(), stopToken);
        !present) {
        return std::unexpected(present.error());
    }

    ChatterboxNanoModels models;
    models.capacity = capacity;
    const bool extended = capacity == ChatterboxNanoOutputCapacity::extended;
    MLModelConfiguration configuration;
    configuration.computeUnits = MLComputeUnits::cpuAndGPU;
    for (const auto& [slot, name] : {std::pair{&models.prefill, NanoNames::prefillFile}, std::pair{&models.decode, NanoNames::decodeFile},
                                     std::pair{&models.flow, extended ? NanoNames::flowFileExtended : NanoNames::flowFile},
                                     std::pair{&models.vocoder, extended ? NanoNames::vocoderFileExtended : NanoNames::vocoderFile}}) {
        auto loaded = MLModel::load(repoDir / std::string(name), configuration);
        if (!loaded) {
            return std::unexpected(loaded.error());
        }
        *slot = std::move(*loaded);
    }
    auto aux = ChatterboxRepository::loadAuxWithRefetch<NanoAux>(
        plan, repoDir, [&] { return loadNanoAux(repoDir); }, nanoModelsLogger(), stopToken);
    if (!aux) {
        return std::unexpected(aux.error());
    }
    std::tie(models.tokenizer, models.tables, models.voice) = std::move(*aux);
    models.repoDir = repoDir;
    return models;
}

}  // namespace vocalbrook
