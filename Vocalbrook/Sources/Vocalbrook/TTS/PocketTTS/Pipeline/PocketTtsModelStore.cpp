#include "PocketTtsModelStore.h"

#include <Vocalbrook/ModelNames.h>
#include <Vocalbrook/TTS/PocketTTS/Assets/PocketTtsResourceDownloader.h>

#include <chrono>
#include <cstdio>

namespace vocalbrook {

namespace {

namespace fs = std::filesystem;
namespace Names = ModelNames::PocketTTS;
using Clock = std::chrono::steady_clock;

std::string seconds(Clock::time_point start)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", std::chrono::duration<double>(Clock::now() - start).count());
    return text;
}

PocketTtsFailure notLoaded(std::string text)
{
    return PocketTTSError::modelNotFound(std::move(text));
}

MLModelConfiguration configurationFor(MLComputeUnits units, std::string functionName = {})
{
    MLModelConfiguration configuration;
    configuration.computeUnits = units;
    configuration.functionName = std::move(functionName);
    return configuration;
}

}  // namespace

PocketTtsModelStore::PocketTtsModelStore(PocketTtsLanguage language, std::optional<fs::path> directory, PocketTtsPrecision precision,
                                         PocketTtsModelPlacement placement, PocketTtsComputeUnits computeUnits)
    : m_language(language), m_directory(std::move(directory)), m_precision(precision), m_placement(placement),
      m_computeUnits(computeUnits)
{
}

std::expected<void, PocketTtsFailure> PocketTtsModelStore::loadIfNeeded(std::stop_token stopToken)
{
    const std::lock_guard guard(m_lock);
    if (m_pack) return {};
    const auto languageRoot = PocketTtsResourceDownloader::ensureModels(m_language, m_directory, m_precision, m_placement, {}, stopToken);
    if (!languageRoot) return std::unexpected(languageRoot.error());
    m_logger.info("Loading PocketTTS CoreML models (language=" + std::string(rawValue(m_language))
                  + ", precision=" + std::string(toString(m_precision)) + ")...");
    auto pack = m_placement == PocketTtsModelPlacement::aneState ? loadStatePipeline(*languageRoot) : loadStandard(*languageRoot);
    if (!pack) return std::unexpected(pack.error());
    auto constants = PocketTtsConstantsLoader::load(*languageRoot);
    if (!constants) return std::unexpected(constants.error());
    (*pack)->constants = std::move(*constants);
    m_logger.info("PocketTTS constants loaded");
    // Published only whole: a failure anywhere above leaves the store as it was, so a retry starts over.
    m_pack = std::move(*pack);
    return {};
}

std::expected<std::shared_ptr<PocketTtsLoadedPack>, PocketTtsFailure> PocketTtsModelStore::loadStandard(const fs::path& languageRoot) const
{
    const auto units = m_computeUnits.resolved(m_placement);
    const bool ane = m_placement == PocketTtsModelPlacement::ane;
    const std::string condFile(ane ? Names::condPrefillAneFile : Names::condPrefillFile);
    const std::string flowFile(ane ? Names::flowlmStepAneFile : Names::flowlmStepFile(m_precision));
    const std::pair<std::string, MLComputeUnits> plan[] = {{condFile, units.conditioner},
                                                           {flowFile, units.flowLM},
                                                           {std::string(Names::flowDecoderFusedFile), units.flowDecoder},
                                                           {std::string(Names::mimiDecoderFile), units.mimiDecoder}};
    const auto start = Clock::now();
    std::shared_ptr<MLModel> models[4];
    for (std::size_t i = 0; i < 4; ++i) {
        auto model = MLModel::load(languageRoot / plan[i].first, configurationFor(plan[i].second));
        if (!model) return std::unexpected(model.error());
        m_logger.info("Loaded " + plan[i].first + " (computeUnits=" + pocketTtsLabel(plan[i].second) + ")");
        models[i] = std::move(*model);
    }
    auto pack = std::make_shared<PocketTtsLoadedPack>();
    pack->languageRoot = languageRoot;
    pack->condStep = models[0];
    pack->condPrefill = models[0];
    pack->flowlmStep = models[1];
    pack->flowDecoder = models[2];
    pack->mimiDecoder = models[3];
    const auto layers = static_cast<std::int64_t>(transformerLayers(m_language));
    using Kind = PocketTtsLayerKeys::ModelKind;
    if (ane) {
        pack->condLayerKeys = PocketTtsLayerKeys::aneKeys(layers, Kind::conditioner);
        pack->flowlmLayerKeys = PocketTtsLayerKeys::aneKeys(layers, Kind::flowLM);
    } else {
        auto cond = PocketTtsLayerKeys::discover(*models[0], Kind::conditioner, layers, "cond_prefill");
        if (!cond) return std::unexpected(cond.error());
        auto flow = PocketTtsLayerKeys::discover(*models[1], Kind::flowLM, layers, "flowlm_step");
        if (!flow) return std::unexpected(flow.error());
        pack->condLayerKeys = std::move(*cond);
        pack->flowlmLayerKeys = std::move(*flow);
    }
    pack->condPrefillLayerKeys = pack->condLayerKeys;
    auto mimiKeys = PocketTtsMimiKeys::discover(*models[3]);
    if (!mimiKeys) return std::unexpected(mimiKeys.error());
    pack->mimiKeys = std::move(*mimiKeys);
    m_logger.info("All PocketTTS models loaded in " + seconds(start) + "s");
    return pack;
}

std::expected<std::shared_ptr<PocketTtsLoadedPack>, PocketTtsFailure> PocketTtsModelStore::loadStatePipeline(const fs::path& languageRoot) const
{
    const auto start = Clock::now();
    const MLComputeUnits flowUnits = m_computeUnits.flowLM.value_or(MLComputeUnits::cpuAndNeuralEngine);
    const fs::path stateFolder = languageRoot / Names::pocketStateFile;
    auto prefill = MLModel::load(stateFolder, configurationFor(flowUnits, std::string(Names::StateFunction::prefill)));
    if (!prefill) return std::unexpected(prefill.error());
    auto generate = MLModel::load(stateFolder, configurationFor(flowUnits, std::string(Names::StateFunction::generate)));
    if (!generate) return std::unexpected(generate.error());
    auto pack = std::make_shared<PocketTtsLoadedPack>();
    pack->languageRoot = languageRoot;
    pack->stateModels = PocketTtsStateModels{std::move(*prefill), std::move(*generate)};
    m_logger.info("Loaded pocket_state.mlmodelc (functions: prefill, generate; computeUnits=" + pocketTtsLabel(flowUnits) + ")");
    const MLComputeUnits mimiUnits = m_computeUnits.mimiDecoder.value_or(MLComputeUnits::cpuOnly);
    auto mimi = MLModel::load(languageRoot / Names::mimiDecoderFile, configurationFor(mimiUnits));
    if (!mimi) return std::unexpected(mimi.error());
    auto mimiKeys = PocketTtsMimiKeys::discover(**mimi);
    if (!mimiKeys) return std::unexpected(mimiKeys.error());
    pack->mimiDecoder = std::move(*mimi);
    pack->mimiKeys = std::move(*mimiKeys);
    m_logger.info("Loaded mimi_decoder.mlmodelc (computeUnits=" + pocketTtsLabel(mimiUnits) + ")");
    m_logger.info("PocketTTS state-pipeline models loaded in " + seconds(start) + "s");
    return pack;
}

std::expected<std::shared_ptr<const PocketTtsLoadedPack>, PocketTtsFailure> PocketTtsModelStore::pack() const
{
    const std::lock_guard guard(m_lock);
    if (!m_pack) return std::unexpected(notLoaded("PocketTTS repository not loaded"));
    return m_pack;
}

std::expected<std::shared_ptr<MLModel>, PocketTtsFailure>
PocketTtsModelStore::modelOf(std::shared_ptr<MLModel> PocketTtsLoadedPack::*field, const char* missing) const
{
    const std::lock_guard guard(m_lock);
    if (!m_pack || !((*m_pack).*field)) return std::unexpected(notLoaded(missing));
    return (*m_pack).*field;
}

std::expected<std::shared_ptr<MLModel>, PocketTtsFailure> PocketTtsModelStore::condStep() const
{
    return modelOf(&PocketTtsLoadedPack::condStep, "PocketTTS cond_step model not loaded");
}

std::expected<std::shared_ptr<MLModel>, PocketTtsFailure> PocketTtsModelStore::condPrefill() const
{
    return modelOf(&PocketTtsLoadedPack::condPrefill, "PocketTTS cond_prefill model not loaded");
}

std::expected<std::shared_ptr<MLModel>, PocketTtsFailure> PocketTtsModelStore::flowlmStep() const
{
    return modelOf(&PocketTtsLoadedPack::flowlmStep, "PocketTTS flowlm_step model not loaded");
}

std::expected<std::shared_ptr<MLModel>, PocketTtsFailure> PocketTtsModelStore::flowDecoder() const
{
    return modelOf(&PocketTtsLoadedPack::flowDecoder, "PocketTTS flow_decoder model not loaded");
}

std::expected<std::shared_ptr<MLModel>, PocketTtsFailure> PocketTtsModelStore::mimiDecoder() const
{
    return modelOf(&PocketTtsLoadedPack::mimiDecoder, "PocketTTS mimi_decoder model not loaded");
}

bool PocketTtsModelStore::hasCondPrefill() const
{
    const std::lock_guard guard(m_lock);
    return m_pack && m_pack->condPrefill;
}

std::expected<fs::path, PocketTtsFailure> PocketTtsModelStore::repoDir() const
{
    const std::lock_guard guard(m_lock);
    if (!m_pack) return std::unexpected(notLoaded("PocketTTS repository not loaded"));
    return m_pack->languageRoot;
}

std::expected<PocketTtsVoiceData, PocketTtsFailure> PocketTtsModelStore::voiceData(const std::string& voice, std::stop_token stopToken)
{
    const std::lock_guard guard(m_lock);
    if (const auto cached = m_voices.find(voice); cached != m_voices.end()) return cached->second;
    if (!m_pack) return std::unexpected(notLoaded("PocketTTS repository not loaded"));
    auto data = PocketTtsResourceDownloader::ensureVoice(voice, m_language, m_pack->languageRoot, stopToken);
    if (!data) return std::unexpected(data.error());
    m_voices.emplace(voice, *data);
    return std::move(*data);
}

std::expected<void, PocketTtsFailure> PocketTtsModelStore::loadMimiEncoderIfNeeded(std::stop_token stopToken)
{
    const std::lock_guard guard(m_lock);
    if (m_mimiEncoder) return {};
    const MLComputeUnits units = m_computeUnits.mimiEncoder.value_or(MLComputeUnits::cpuAndGPU);
    const std::string name(rawValue(m_language));
    if (m_language != PocketTtsLanguage::english) {
        const auto packEncoder = PocketTtsResourceDownloader::ensurePackMimiEncoder(m_language, m_directory, stopToken);
        if (!packEncoder) return std::unexpected(packEncoder.error());
        if (*packEncoder) {
            m_logger.info("Loading pack-local Mimi encoder (" + name + ")...");
            const auto start = Clock::now();
            auto model = MLModel::load(**packEncoder, configurationFor(units));
            if (!model) return std::unexpected(model.error());
            m_mimiEncoder = std::move(*model);
            m_mimiEncoderIsPackLocal = true;
            m_logger.info("Mimi encoder loaded in " + seconds(start) + "s");
            return {};
        }
    }
    const auto shared = PocketTtsResourceDownloader::ensureMimiEncoder(m_directory, stopToken);
    if (!shared) return std::unexpected(shared.error());
    m_logger.info("Loading Mimi encoder for voice cloning...");
    const auto start = Clock::now();
    auto model = MLModel::load(*shared, configurationFor(units));
    if (!model) return std::unexpected(model.error());
    m_mimiEncoder = std::move(*model);
    m_mimiEncoderIsPackLocal = false;
    m_logger.info("Mimi encoder loaded in " + seconds(start) + "s");
    return {};
}

std::expected<std::shared_ptr<MLModel>, PocketTtsFailure> PocketTtsModelStore::mimiEncoder() const
{
    const std::lock_guard guard(m_lock);
    if (!m_mimiEncoder) return std::unexpected(notLoaded("Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first."));
    return m_mimiEncoder;
}

bool PocketTtsModelStore::mimiEncoderIsPackLocal() const
{
    const std::lock_guard guard(m_lock);
    return m_mimiEncoderIsPackLocal;
}

bool PocketTtsModelStore::isMimiEncoderAvailable() const
{
    const std::lock_guard guard(m_lock);
    if (!m_pack) return false;
    std::error_code ignored;
    if (fs::exists(m_pack->languageRoot / Names::mimiEncoderV3File, ignored)) return true;
    return fs::exists(m_pack->languageRoot.parent_path().parent_path() / Names::mimiEncoderFile, ignored);
}

namespace {

std::optional<std::vector<float>> loadFloatBin(const fs::path& file, std::size_t expectedCount, const AppLogger& logger)
{
    std::error_code failure;
    const auto size = fs::file_size(file, failure);
    if (failure) return std::nullopt;
    if (size != expectedCount * 4) {
        logger.warning("PocketTTS projection file " + file.filename().string() + " has " + std::to_string(size) + " bytes, expected "
                       + std::to_string(expectedCount * 4) + "; ignoring.");
        return std::nullopt;
    }
    auto values = PocketTtsConstantsLoader::readFloatFile(file);
    if (!values || values->size() != expectedCount) return std::nullopt;
    return std::move(*values);
}

}  // namespace

std::expected<std::pair<std::shared_ptr<MLModel>, std::optional<PocketTtsVoiceCloner::SpeakerProjection>>, PocketTtsFailure>
PocketTtsModelStore::cloningInputs()
{
    const std::lock_guard guard(m_lock);
    if (!m_mimiEncoder) return std::unexpected(notLoaded("Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first."));
    if (m_mimiEncoderIsPackLocal || !m_pack) return std::pair{m_mimiEncoder, std::optional<PocketTtsVoiceCloner::SpeakerProjection>{}};
    if (!m_speakerProjection) {
        const fs::path repo = m_pack->languageRoot.parent_path().parent_path();
        auto pinv = loadFloatBin(repo / Names::encoderRecoverPinvFile, 32768, m_logger);
        auto proj = pinv ? loadFloatBin(m_pack->languageRoot / "constants_bin" / Names::speakerProjWeightFile, 32768, m_logger) : std::nullopt;
        if (pinv && proj) {
            m_speakerProjection = PocketTtsVoiceCloner::SpeakerProjection{std::move(*pinv), std::move(*proj)};
        } else {
            const std::string name(rawValue(m_language));
            if (transformerLayers(m_language) == 24) {
                m_logger.warning("PocketTTS speaker projection assets missing for " + name
                                 + " (need encoder_recover_pinv.bin at repo root and speaker_proj_weight.bin in constants_bin). Live voice "
                                   "cloning will not place the voice correctly until they are available.");
            } else if (m_language != PocketTtsLanguage::english) {
                m_logger.warning("PocketTTS live voice cloning for the " + name
                                 + " (6-layer) pack requires the pack-local mimi_encoderv3.mlmodelc, which is unavailable — the "
                                   "shared-encoder fallback produces garbled/truncated output for this pack. Retry once the encoder can be "
                                   "downloaded, or use the 24-layer variant ("
                                 + name + "_24l).");
            }
        }
    }
    return std::pair{m_mimiEncoder, m_speakerProjection};
}

std::expected<PocketTtsVoiceData, PocketTtsFailure> PocketTtsModelStore::cloneVoice(const fs::path& audioFile)
{
    const auto inputs = cloningInputs();
    if (!inputs) return std::unexpected(inputs.error());
    return PocketTtsVoiceCloner::cloneVoice(audioFile, *inputs->first, inputs->second);
}

std::expected<PocketTtsVoiceData, PocketTtsFailure> PocketTtsModelStore::cloneVoice(const std::vector<float>& samples)
{
    const auto inputs = cloningInputs();
    if (!inputs) return std::unexpected(inputs.error());
    return PocketTtsVoiceCloner::cloneVoice(samples, *inputs->first, inputs->second);
}

}  // namespace vocalbrook
