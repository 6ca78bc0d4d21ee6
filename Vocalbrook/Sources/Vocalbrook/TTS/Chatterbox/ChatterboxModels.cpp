#include "Vocalbrook/TTS/Chatterbox/ChatterboxModels.h"

#include <Vocalbrook/ModelNames.h>
#include <Vocalbrook/Shared/AppLogger.h>
#include <Vocalbrook/TTS/Chatterbox/Assets/ChatterboxRepository.h>

#include <tuple>

namespace vocalbrook {

namespace {

namespace fs = std::filesystem;
namespace Names = ModelNames::Chatterbox;

const AppLogger& modelsLogger()
{
    static const AppLogger instance("ChatterboxModels");
    return instance;
}

ChatterboxRepository::Layout multilingualLayout()
{
    ChatterboxRepository::Layout layout;
    layout.repo = Repo::chatterbox;
    layout.hubPath = "BrookInference/chatterbox-multilingual-coreml";
    layout.fetchLabel = "chatterbox ";
    layout.engineName = "Chatterbox";
    layout.downloadLine = "Downloading Chatterbox Multilingual CoreML assets from HuggingFace…";
    layout.auxFiles = Names::auxFiles();
    layout.presenceList = layout.auxFiles;
    for (const auto& name : Names::requiredModels()) {
        layout.presenceList.push_back(name);
    }
    return layout;
}

using MultilingualAux = std::tuple<std::shared_ptr<const ChatterboxTokenizer>, ChatterboxTables, ChatterboxTables::Voice>;

std::expected<MultilingualAux, ChatterboxFailure> loadMultilingualAux(const fs::path& repoDir)
{
    auto tokenizer = ChatterboxTokenizer::load(repoDir / Names::tokenizerFile);
    if (!tokenizer) {
        return std::unexpected(tokenizer.error());
    }
    auto tables = ChatterboxTables::load(repoDir / Names::tablesFile);
    if (!tables) {
        return std::unexpected(tables.error());
    }
    auto voice = ChatterboxTables::loadVoice(repoDir / Names::defaultVoiceFile);
    if (!voice) {
        return std::unexpected(voice.error());
    }
    if (auto valid = ChatterboxTables::validate(*tables, *voice); !valid) {
        return std::unexpected(valid.error());
    }
    if (auto valid = (*tokenizer)->validate(tables->textEmb.rows); !valid) {
        return std::unexpected(valid.error());
    }
    return MultilingualAux{std::move(*tokenizer), std::move(*tables), std::move(*voice)};
}

}  // namespace

std::expected<ChatterboxModels, ChatterboxFailure> ChatterboxModels::load(const std::optional<fs::path>& directory,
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
    const auto plan = multilingualLayout();
    const auto repoDir = root / "chatterbox-multilingual";
    if (auto present = ChatterboxRepository::ensurePresent(plan, root, repoDir, progressHandler, modelsLogger(), stopToken); !present) {
        return std::unexpected(present.error());
    }

    ChatterboxModels models;
    MLModelConfiguration configuration;
    configuration.computeUnits = MLComputeUnits::cpuAndGPU;
    for (const auto& [slot, name] : {std::pair{&models.prefill, Names::prefillFile}, std::pair{&models.decode, Names::decodeFile},
                                     std::pair{&models.flow, Names::flowFile}, std::pair{&models.vocoder, Names::vocoderFile}}) {
        auto loaded = MLModel::load(repoDir / std::string(name), configuration);
        if (!loaded) {
            return std::unexpected(loaded.error());
        }
        *slot = std::move(*loaded);
    }

    auto aux = ChatterboxRepository::loadAuxWithRefetch<MultilingualAux>(
        plan, repoDir, [&] { return loadMultilingualAux(repoDir); }, modelsLogger(), stopToken);
    if (!aux) {
        return std::unexpected(aux.error());
    }
    std::tie(models.tokenizer, models.tables, models.voice) = std::move(*aux);
    models.repoDir = repoDir;
    return models;
}

}  // namespace vocalbrook
