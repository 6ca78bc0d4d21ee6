#include "Vocalbrook/TTS/DozuraZed/Assets/DozuraZedModelStore.h"

#include "Vocalbrook/Shared/Download/FileOperations.h"
#include "Vocalbrook/TTS/DozuraZed/Assets/DozuraZedResourceDownloader.h"

#include <cstdio>

namespace fs = std::filesystem;

namespace vocalbrook {

std::string describe(const DozuraZedEngineError& error)
{
    return std::visit([](const auto& value) { return value.userMessage(); }, error);
}

namespace {

using SteadyClock = std::chrono::steady_clock;

std::string formatted(const char* format, double value)
{
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

double millisecondsSince(SteadyClock::time_point start)
{
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

MLComputeUnits unitsOf(const DozuraZedComputeUnits& units, DozuraZedStage stage)
{
    switch (stage) {
    case DozuraZedStage::albert: return units.albert;
    case DozuraZedStage::postAlbert: return units.postAlbert;
    case DozuraZedStage::alignment: return units.alignment;
    case DozuraZedStage::prosody: return units.prosody;
    case DozuraZedStage::noise: return units.noise;
    case DozuraZedStage::vocoder: return units.vocoder;
    case DozuraZedStage::tail: return units.tail;
    }
    return units.albert;
}

}  // namespace

DozuraZedModelStore::DozuraZedModelStore(std::optional<fs::path> directory, DozuraZedComputeUnits computeUnits,
                                         DozuraZedVariant variant, Clock clock)
    : m_directory(std::move(directory)),
      m_computeUnits(computeUnits),
      m_variant(variant),
      m_clock(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); }))
{
}

std::expected<void, DozuraZedEngineError> DozuraZedModelStore::loadIfNeeded(std::stop_token stop)
{
    const std::lock_guard guard(m_mutex);
    return loadLocked(std::move(stop));
}

std::expected<void, DozuraZedEngineError> DozuraZedModelStore::loadLocked(std::stop_token stop)
{
    if (!m_models.empty() || m_singleGraph) return {};
    auto repo = DozuraZedResourceDownloader::ensureModels(m_variant, m_directory, {}, stop);
    if (!repo) return std::unexpected(engineError(repo.error()));
    if (stop.stop_requested()) return std::unexpected(DozuraZedError::cancelled());

    std::map<DozuraZedStage, std::shared_ptr<const MLModel>> models;
    std::shared_ptr<const MLModel> singleGraph;
    const auto start = SteadyClock::now();
    const bool oneGraph = !fileops::existsNoFollow(*repo / std::string(bundleName(DozuraZedStage::albert)))
        && fileops::existsNoFollow(*repo / std::string(DozuraZedSingleGraph::bundleName));
    if (oneGraph) {
        // The public export: one graph in place of the seven stages, on the first stage's units.
        m_logger.info("Loading the one-graph DozuraZed model from " + repo->string() + "...");
        const MLModelConfiguration configuration{m_computeUnits.albert, true};
        auto loaded = MLModel::load(*repo / std::string(DozuraZedSingleGraph::bundleName), configuration);
        if (!loaded) return std::unexpected(loaded.error());
        singleGraph = std::move(*loaded);
        m_logger.info("  loaded " + std::string(DozuraZedSingleGraph::bundleName) + " in "
                      + formatted("%.0f", millisecondsSince(start)) + " ms");
    } else {
        m_logger.info("Loading 7 DozuraZed CoreML models from " + repo->string() + "...");
        for (const DozuraZedStage stage : allDozuraZedStages) {
            if (stop.stop_requested()) return std::unexpected(DozuraZedError::cancelled());
            const std::string bundle(bundleName(stage));
            if (!fileops::existsNoFollow(*repo / bundle)) return std::unexpected(DozuraZedError::modelNotLoaded(bundle));
            // Every unit runs on ONNX Runtime's CPU provider here; the choice is recorded all the same.
            const MLModelConfiguration configuration{unitsOf(m_computeUnits, stage), true};
            const auto stageStart = SteadyClock::now();
            auto loaded = MLModel::load(*repo / bundle, configuration);
            if (!loaded) return std::unexpected(loaded.error());
            models[stage] = std::move(*loaded);
            m_logger.info("  loaded " + bundle + " in " + formatted("%.0f", millisecondsSince(stageStart)) + " ms");
        }
        m_logger.info("All 7 DozuraZed models loaded in " + formatted("%.2f", millisecondsSince(start) / 1000.0) + "s");
    }
    auto vocab = DozuraZedVocab::load(*repo / "vocab.json");
    if (!vocab) return std::unexpected(engineError(vocab.error()));
    m_logger.info("Loaded vocab (" + std::to_string(vocab->map().size()) + " entries)");

    m_models = std::move(models);
    m_singleGraph = std::move(singleGraph);
    m_vocab = std::move(*vocab);
    m_repoDirectory = *repo;

    auto voice = voicePackLocked(defaultVoice(m_variant), std::move(stop));
    if (!voice) return std::unexpected(voice.error());
    return {};
}

std::expected<std::shared_ptr<const MLModel>, DozuraZedError> DozuraZedModelStore::model(DozuraZedStage stage) const
{
    const std::lock_guard guard(m_mutex);
    const auto found = m_models.find(stage);
    if (found == m_models.end()) return std::unexpected(DozuraZedError::modelNotLoaded(std::string(bundleName(stage))));
    return found->second;
}

std::expected<DozuraZedVocab, DozuraZedError> DozuraZedModelStore::vocabulary() const
{
    const std::lock_guard guard(m_mutex);
    if (!m_vocab) return std::unexpected(DozuraZedError::modelNotLoaded("vocab.json"));
    return *m_vocab;
}

std::expected<DozuraZedVoicePack, DozuraZedEngineError> DozuraZedModelStore::voicePack(std::string_view name,
                                                                                       std::stop_token stop)
{
    const std::lock_guard guard(m_mutex);
    return voicePackLocked(name, std::move(stop));
}

std::expected<DozuraZedVoicePack, DozuraZedEngineError> DozuraZedModelStore::voicePackLocked(std::string_view name,
                                                                                             std::stop_token stop)
{
    if (const auto found = m_voicePacks.find(std::string(name)); found != m_voicePacks.end()) return found->second;
    if (!m_repoDirectory) return std::unexpected(DozuraZedError::modelNotLoaded("voice pack (repo not initialized)"));
    auto file = DozuraZedResourceDownloader::ensureVoicePack(name, *m_repoDirectory, m_variant, std::move(stop));
    if (!file) return std::unexpected(engineError(file.error()));
    auto pack = DozuraZedVoicePack::load(*file);
    if (!pack) return std::unexpected(engineError(pack.error()));
    m_voicePacks.insert_or_assign(std::string(name), *pack);
    m_logger.info("Loaded voice pack '" + std::string(name) + "'");
    return std::move(*pack);
}

bool DozuraZedModelStore::isLoaded() const
{
    const std::lock_guard guard(m_mutex);
    return (m_models.size() == allDozuraZedStages.size() || m_singleGraph) && m_vocab.has_value();
}

void DozuraZedModelStore::cleanup()
{
    const std::lock_guard guard(m_mutex);
    m_models.clear();
    m_singleGraph.reset();
    m_voicePacks.clear();
    m_vocab.reset();
    m_repoDirectory.reset();
    m_mandarinG2P.reset();
    m_japaneseG2P.reset();
    m_frenchG2P.reset();
    m_spanishLexicon.reset();
    m_spanishLexiconRetryAfter.reset();
}

std::shared_ptr<const MLModel> DozuraZedModelStore::stageModel(DozuraZedStage stage) const
{
    const std::lock_guard guard(m_mutex);
    const auto found = m_models.find(stage);
    return found == m_models.end() ? nullptr : found->second;
}

std::shared_ptr<const MLModel> DozuraZedModelStore::singleGraphModel() const
{
    const std::lock_guard guard(m_mutex);
    return m_singleGraph;
}

}  // namespace vocalbrook
