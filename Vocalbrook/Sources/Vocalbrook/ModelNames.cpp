#include "Vocalbrook/ModelNames.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

namespace vocalbrook {

namespace {

using ModelNames::NameSet;

NameSet names(std::initializer_list<std::string_view> list)
{
    NameSet set;
    for (const std::string_view name : list) set.emplace(name);
    return set;
}

NameSet united(NameSet a, const NameSet& b)
{
    a.insert(b.begin(), b.end());
    return a;
}

std::string compiled(std::string_view baseName)
{
    return std::string(baseName) + ".mlmodelc";
}

constexpr std::array kParakeetEncoderPrecisions{ParakeetEncoderPrecision::int8, ParakeetEncoderPrecision::int8V2,
                                                ParakeetEncoderPrecision::int4};

}  // namespace

std::span<const ParakeetEncoderPrecision> allParakeetEncoderPrecisions() noexcept
{
    return kParakeetEncoderPrecisions;
}

std::string_view rawValue(ParakeetEncoderPrecision precision) noexcept
{
    switch (precision) {
    case ParakeetEncoderPrecision::int8: return "int8";
    case ParakeetEncoderPrecision::int8V2: return "int8-v2";
    case ParakeetEncoderPrecision::int4: return "int4";
    }
    return "int8";
}

std::optional<ParakeetEncoderPrecision> parakeetEncoderPrecisionFromRawValue(std::string_view value) noexcept
{
    for (const auto precision : kParakeetEncoderPrecisions) {
        if (rawValue(precision) == value) return precision;
    }
    return std::nullopt;
}

std::string_view encoderFileName(ParakeetEncoderPrecision precision) noexcept
{
    switch (precision) {
    case ParakeetEncoderPrecision::int8: return ModelNames::ASR::encoderFile;
    case ParakeetEncoderPrecision::int8V2: return ModelNames::ASR::encoderV2File;
    case ParakeetEncoderPrecision::int4: return ModelNames::ASR::encoderInt4File;
    }
    return ModelNames::ASR::encoderFile;
}

namespace ModelNames {

// Recognition, voice activity and speakers.

const NameSet& ASR::requiredModels()
{
    static const NameSet set = names({preprocessorFile, encoderFile, decoderFile, jointFile});
    return set;
}

const NameSet& ASR::requiredModelsFused()
{
    static const NameSet set = names({preprocessorFile, decoderFile, jointFile});
    return set;
}

NameSet ASR::requiredModelsV3(ParakeetEncoderPrecision precision)
{
    return names({preprocessorFile, encoderFileName(precision), decoderFile, jointV3File});
}

std::string_view ASR::vocabulary(Repo) noexcept
{
    return vocabularyFile;
}

const NameSet& CTC::requiredModels()
{
    static const NameSet set = names({melSpectrogramPath, audioEncoderPath});
    return set;
}

const NameSet& TDTJa::requiredModels()
{
    static const NameSet set = names({preprocessorFile, encoderFile, decoderFile, jointFile});
    return set;
}

const NameSet& ParakeetEOU::requiredModels()
{
    static const NameSet set = names({encoderFile, decoderFile, jointFile, vocab});
    return set;
}

const NameSet& NemotronStreaming::requiredModels()
{
    static const NameSet set =
        names({preprocessorFile, encoderInt8File, decoderFile, jointFile, decoderJointFile, tokenizer, metadata});
    return set;
}

std::string ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision precision, std::string_view contextSuffix)
{
    std::string file = "parakeet_unified_encoder_streaming_" + std::string(contextSuffix);
    switch (precision) {
    case UnifiedEncoderPrecision::int8: return file + "_int8.mlmodelc";
    case UnifiedEncoderPrecision::fp16: return file + ".mlmodelc";
    }
    return file + ".mlmodelc";
}

std::string_view ParakeetUnified::offlineEncoderFile(UnifiedEncoderPrecision precision) noexcept
{
    switch (precision) {
    case UnifiedEncoderPrecision::int8: return offlineEncoderInt8File;
    case UnifiedEncoderPrecision::fp16: return offlineEncoderFp16File;
    }
    return offlineEncoderInt8File;
}

NameSet ParakeetUnified::requiredModels(std::optional<std::string_view> variant)
{
    NameSet set = names({decoderFile, jointDecisionFile, vocab, metadata});
    if (variant && variant->starts_with("offline")) {
        set.emplace(variant->ends_with("fp16") ? offlineEncoderFp16File : offlineEncoderInt8File);
    }
    return set;
}

const NameSet& SenseVoice::requiredModels()
{
    static const NameSet set = names({preprocessorFile, encoderFile});
    return set;
}

NameSet SenseVoice::requiredModels(std::optional<std::string_view> precision)
{
    if (precision == "int8") return names({preprocessorFile, encoderInt8File});
    if (precision == "fp32") return names({preprocessorFile, encoderFp32File});
    return names({preprocessorFile, encoderFile});
}

const NameSet& ParaformerZh::requiredModels()
{
    static const NameSet set =
        names({preprocessorFile, encoderFile, encoderInt8File, cifAlphasFile, decoderFile, decoderInt8File});
    return set;
}

NameSet Canary::requiredModels(std::optional<CanaryPrecision> precision)
{
    NameSet set = names({preprocessorFile, projectionFile, vocabularyFile});
    switch (precision.value_or(CanaryPrecision::int8)) {
    case CanaryPrecision::int4:
        set.insert({compiled(encoderInt4), compiled(decoderInt4)});
        break;
    case CanaryPrecision::fp16:
        set.insert({compiled(encoder), compiled(decoder)});
        break;
    case CanaryPrecision::int8:
        set.insert({compiled(encoderInt8), compiled(decoderInt8)});
        break;
    }
    return set;
}

const NameSet& CohereTranscribe::requiredModels()
{
    static const NameSet set = names({encoderCompiledFile, decoderCacheExternalV2CompiledFile, vocab});
    return set;
}

const NameSet& CohereTranscribe::requiredModelsLegacy()
{
    static const NameSet set = names({encoderCompiledFile, decoderCacheExternalCompiledFile, vocab});
    return set;
}

const NameSet& VAD::requiredModels()
{
    static const NameSet set = names({sileroVadFile});
    return set;
}

const NameSet& FsmnVad::requiredModels()
{
    static const NameSet set = names({preprocessorFile, scorerFile});
    return set;
}

const NameSet& CampPlus::requiredModels()
{
    static const NameSet set = names({preprocessorFile, modelFile});
    return set;
}

const NameSet& Diarizer::requiredModels()
{
    static const NameSet set = names({segmentationFile, embeddingFile});
    return set;
}

const NameSet& OfflineDiarizer::requiredModels()
{
    static const NameSet set = names({segmentationFile, fbankFile, embeddingFile, pldaRhoFile, pldaParameters});
    return set;
}

const NameSet& Nemotron3::requiredAssets()
{
    static const NameSet set = names({silenceEmbeddingFile, preEncodeProjectionFile});
    return set;
}

const NameSet& Quenvale::requiredModels()
{
    static const NameSet set = names({modelFile});
    return set;
}

// Speech synthesis.

const NameSet& PocketTTS::requiredModels()
{
    static const NameSet set =
        names({condPrefillFile, flowlmStepFile(), flowDecoderFusedFile, mimiDecoderFile, constantsBinDir});
    return set;
}

std::string_view PocketTTS::flowlmStepFile(PocketTtsPrecision precision) noexcept
{
    switch (precision) {
    case PocketTtsPrecision::fp16: return "flowlm_step.mlmodelc";
    case PocketTtsPrecision::int8: return flowlmStepV2File;
    }
    return "flowlm_step.mlmodelc";
}

NameSet PocketTTS::requiredModels(PocketTtsPrecision precision, PocketTtsModelPlacement placement)
{
    switch (placement) {
    case PocketTtsModelPlacement::gpu:
        return names({condPrefillFile, flowlmStepFile(precision), flowDecoderFusedFile, mimiDecoderFile,
                      constantsBinDir});
    case PocketTtsModelPlacement::ane:
        return names({condPrefillAneFile, flowlmStepAneFile, flowDecoderFusedFile, mimiDecoderFile, constantsBinDir});
    case PocketTtsModelPlacement::aneState:
        return names({pocketStateFile, mimiDecoderFile, constantsBinDir});
    }
    return {};
}

const NameSet& StyleTTS2::requiredModels()
{
    static const NameSet set =
        names({textEncoderFile, bertFile, refEncoderFile, fusedDiffusionSamplerFile, durationPredictorFile,
               fusedF0nHarSourceFile, decoderPreFile, decoderUpsampleFile});
    return set;
}

const NameSet& StyleTTS2::allModels()
{
    static const NameSet set =
        united(requiredModels(), names({bertT64File, bertT128File, bertT256File, fusedDiffusionSamplerT64File,
                                        fusedDiffusionSamplerT128File, fusedDiffusionSamplerT256File}));
    return set;
}

NameSet StyleTTS2::bucketModels(int forT)
{
    switch (forT) {
    case 64: return names({bertT64File, fusedDiffusionSamplerT64File});
    case 128: return names({bertT128File, fusedDiffusionSamplerT128File});
    case 256: return names({bertT256File, fusedDiffusionSamplerT256File});
    default: return {};
    }
}

const NameSet& Supertonic3::requiredModels()
{
    static const NameSet set = names({textEncoderFile, durationPredictorFile, "VectorEstimator.mlmodelc", vocoderFile});
    return set;
}

const NameSet& Supertonic3::sharedModelFiles()
{
    static const NameSet set = names({textEncoderFile, durationPredictorFile, vocoderFile});
    return set;
}

const NameSet& Supertonic3::companionFiles()
{
    static const NameSet set = names({configFile, unicodeIndexerFile});
    return set;
}

const NameSet& Supertonic3::requiredFiles()
{
    static const NameSet set = united(requiredModels(), companionFiles());
    return set;
}

std::string Supertonic3::vectorEstimatorName(std::optional<std::string_view> precisionSuffix, std::optional<int> bucket)
{
    std::string name(vectorEstimator);
    if (bucket) name += "_L" + std::to_string(*bucket);
    if (precisionSuffix) name += "_" + std::string(*precisionSuffix);
    return name;
}

std::string Supertonic3::vectorEstimatorFile(std::optional<std::string_view> precisionSuffix, std::optional<int> bucket)
{
    if (!precisionSuffix && !bucket) return "VectorEstimator.mlmodelc";
    return std::string(variantsSubdir) + "/" + vectorEstimatorName(precisionSuffix, bucket) + ".mlmodelc";
}

NameSet Supertonic3::requiredFiles(std::optional<std::string_view> veVariant)
{
    NameSet set = united(sharedModelFiles(), companionFiles());
    if (veVariant && veVariant->starts_with("dyn-")) {
        set.insert(vectorEstimatorFile(veVariant->substr(4), std::nullopt));
    } else if (veVariant && veVariant->starts_with("ane-")) {
        for (const int bucket : aneBuckets) set.insert(vectorEstimatorFile(veVariant->substr(4), bucket));
    } else {
        set.insert(vectorEstimatorFile());
    }
    return set;
}

std::string Inflect::synthesizerFile(int frames)
{
    return "synthesizer_f" + std::to_string(frames) + ".mlmodelc";
}

const NameSet& Inflect::requiredModels()
{
    static const NameSet set = [] {
        NameSet built = names({encoderFile});
        for (const int frames : synthesizerFrameCounts) built.insert(synthesizerFile(frames));
        return built;
    }();
    return set;
}

std::optional<std::string> LuxTts::variantOverride()
{
    const char* raw = std::getenv("VOCALBROOK_LUXTTS_VARIANT");
    if (!raw) return std::nullopt;
    std::string_view value(raw);
    const auto isBlank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!value.empty() && isBlank(value.front())) value.remove_prefix(1);
    while (!value.empty() && isBlank(value.back())) value.remove_suffix(1);
    std::string lowered(value);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    if (lowered == gpuVariant || lowered == aneVariant) return lowered;
    return std::nullopt;
}

std::string LuxTts::defaultVariant()
{
    return variantOverride().value_or(std::string(gpuVariant));
}

std::string LuxTts::textEncoderFile(std::string_view variant)
{
    return std::string(variant) + "/TextEncoder.mlmodelc";
}

std::string LuxTts::fmDecoderFile(std::string_view variant)
{
    return std::string(variant) + "/FmDecoder.mlmodelc";
}

NameSet LuxTts::requiredFiles(std::optional<std::string_view> variant)
{
    const std::string chosen = variant ? std::string(*variant) : defaultVariant();
    return names({textEncoderFile(chosen), fmDecoderFile(chosen), vocoder282File, vocoder555File, tokensFile,
                  configFile});
}

const NameSet& DozuraZed::requiredCoreMLModels()
{
    static const NameSet set = names({albert, postAlbert, alignment, prosody, noise, vocoder, tail});
    return set;
}

NameSet DozuraZed::requiredModels()
{
    return united(requiredCoreMLModels(), names({vocab, defaultVoiceFile}));
}

NameSet DozuraZed::requiredModelsZh()
{
    return united(requiredCoreMLModels(), names({vocab, defaultVoiceFileZh, g2pwModelZh}));
}

NameSet DozuraZed::requiredModelsJa()
{
    return united(requiredCoreMLModels(), names({vocab, defaultVoiceFileJa}));
}

const NameSet& G2P::requiredModels()
{
    static const NameSet set = names({encoderFile, decoderFile, vocabularyFile});
    return set;
}

const NameSet& MultilingualG2P::requiredModels()
{
    static const NameSet set = names({encoderFile, decoderFile});
    return set;
}

const NameSet& NeuTts::requiredModels()
{
    static const NameSet set = names({prefillFile, decodeFile, codecFile});
    return set;
}

const NameSet& Chatterbox::requiredModels()
{
    static const NameSet set = names({prefillFile, decodeFile, flowFile, vocoderFile});
    return set;
}

const std::vector<std::string>& Chatterbox::auxFiles()
{
    static const std::vector<std::string> list{std::string(tablesFile), std::string(defaultVoiceFile),
                                               std::string(tokenizerFile)};
    return list;
}

const NameSet& ChatterboxNano::requiredModels()
{
    static const NameSet set = names({prefillFile, decodeFile, flowFile, vocoderFile});
    return set;
}

NameSet ChatterboxNano::requiredModels(std::optional<ChatterboxNanoOutputCapacity> capacity)
{
    if (capacity == ChatterboxNanoOutputCapacity::extended) {
        return names({prefillFile, decodeFile, flowFileExtended, vocoderFileExtended});
    }
    return requiredModels();
}

const std::vector<std::string>& ChatterboxNano::auxFiles()
{
    static const std::vector<std::string> list{std::string(tablesFile), std::string(defaultVoiceFile),
                                               std::string(vocabFile), std::string(mergesFile),
                                               std::string(addedTokensFile)};
    return list;
}

// Diarization variants.

namespace {

constexpr std::array kSortformerPrecisions{Sortformer::ModelPrecision::fp16, Sortformer::ModelPrecision::palettized};
constexpr std::array kSortformerVariants{
    Sortformer::Variant::fastV2,        Sortformer::Variant::fastV2_1,        Sortformer::Variant::balancedV2,
    Sortformer::Variant::balancedV2_1,  Sortformer::Variant::highContextV2,   Sortformer::Variant::highContextV2_1,
    Sortformer::Variant::efficientV2_1,
};

struct SortformerWindow {
    std::int64_t chunkLen;
    std::int64_t chunkRightContext;
    std::int64_t fifoLen;
    std::int64_t spkcacheUpdatePeriod;
};

SortformerWindow sortformerWindow(Sortformer::Variant variant)
{
    using V = Sortformer::Variant;
    switch (variant) {
    case V::fastV2:
    case V::fastV2_1: return {6, 7, 40, 31};
    case V::balancedV2:
    case V::balancedV2_1: return {6, 7, 188, 144};
    case V::highContextV2:
    case V::highContextV2_1: return {340, 40, 40, 340};
    case V::efficientV2_1: return {25, 7, 40, 31};
    }
    return {6, 7, 40, 31};
}

constexpr std::int64_t kSortformerSubsampling = 8;
constexpr std::int64_t kSortformerLeftContext = 1;
constexpr std::int64_t kSortformerSpeakerCacheLength = 188;

constexpr std::array kLseendVariants{LSEEND::Variant::ami, LSEEND::Variant::callhome, LSEEND::Variant::dihard2,
                                     LSEEND::Variant::dihard3};
constexpr std::array kLseendSteps{LSEEND::StepSize::step100ms, LSEEND::StepSize::step200ms,
                                  LSEEND::StepSize::step300ms, LSEEND::StepSize::step400ms,
                                  LSEEND::StepSize::step500ms};

}  // namespace

std::span<const Sortformer::ModelPrecision> Sortformer::allModelPrecisions() noexcept
{
    return kSortformerPrecisions;
}

std::string_view Sortformer::rawValue(ModelPrecision precision) noexcept
{
    switch (precision) {
    case ModelPrecision::fp16: return "fp16";
    case ModelPrecision::palettized: return "palettized";
    }
    return "fp16";
}

std::optional<Sortformer::ModelPrecision> Sortformer::modelPrecisionFromRawValue(std::string_view value) noexcept
{
    for (const auto precision : kSortformerPrecisions) {
        if (rawValue(precision) == value) return precision;
    }
    return std::nullopt;
}

std::string_view Sortformer::subdirectory(ModelPrecision precision) noexcept
{
    switch (precision) {
    case ModelPrecision::fp16: return "v3/fp16";
    case ModelPrecision::palettized: return "v3/palettized";
    }
    return "v3/fp16";
}

std::span<const Sortformer::Variant> Sortformer::allVariants() noexcept
{
    return kSortformerVariants;
}

std::string_view Sortformer::name(Variant variant) noexcept
{
    switch (variant) {
    case Variant::fastV2: return "Sortformer_v2";
    case Variant::fastV2_1: return "Sortformer_v2.1";
    case Variant::balancedV2: return "SortformerNvidiaLow_v2";
    case Variant::balancedV2_1: return "SortformerNvidiaLow_v2.1";
    case Variant::highContextV2: return "SortformerNvidiaHigh_v2";
    case Variant::highContextV2_1: return "SortformerNvidiaHigh_v2.1";
    case Variant::efficientV2_1: return "SortformerEfficient_v2.1";
    }
    return "Sortformer_v2.1";
}

std::string Sortformer::fileName(Variant variant, ModelPrecision precision)
{
    return std::string(subdirectory(precision)) + "/" + std::string(name(variant)) + ".mlmodelc";
}

std::string Sortformer::bundle(Variant variant, ModelPrecision precision)
{
    return fileName(variant, precision);
}

std::optional<std::string> Sortformer::bundle(const SortformerConfig& config)
{
    if (!config.modelVariant) return std::nullopt;
    return fileName(*config.modelVariant, config.precision);
}

std::string Sortformer::offlineBundle(ModelPrecision precision)
{
    return std::string(subdirectory(precision)) + "/" + std::string(offlineModelName) + ".mlmodelc";
}

NameSet Sortformer::requiredModels()
{
    NameSet set;
    for (const auto variant : kSortformerVariants) set.insert(fileName(variant));
    return set;
}

SortformerConfig Sortformer::defaultConfiguration(Variant variant)
{
    const SortformerWindow window = sortformerWindow(variant);
    SortformerConfig config;
    config.modelVariant = variant;
    config.precision = ModelPrecision::fp16;
    config.numSpeakers = 4;
    config.preEncoderDims = 512;
    config.subsamplingFactor = kSortformerSubsampling;
    config.chunkLen = window.chunkLen;
    config.chunkLeftContext = kSortformerLeftContext;
    config.chunkRightContext = window.chunkRightContext;
    config.fifoLen = window.fifoLen;
    config.spkcacheLen = kSortformerSpeakerCacheLength;
    config.spkcacheUpdatePeriod = window.spkcacheUpdatePeriod;
    config.spkcacheSilFramesPerSpk = 3;
    config.debugMode = false;
    config.sampleRate = 16000;
    config.melWindow = 400;
    config.melStride = 160;
    config.melFeatures = 128;
    config.silenceThreshold = 0.2f;
    config.predScoreThreshold = 0.25f;
    config.scoresBoostLatest = 0.05f;
    config.strongBoostRate = 0.75f;
    config.weakBoostRate = 1.5f;
    config.minPosScoresRate = 0.5f;
    config.maxIndex = 99999;
    return config;
}

bool Sortformer::isCompatible(Variant variant, const SortformerConfig& config)
{
    const SortformerWindow window = sortformerWindow(variant);
    const std::int64_t modelInputFrames =
        kSortformerSubsampling * (window.chunkLen + kSortformerLeftContext + window.chunkRightContext);
    const std::int64_t configFrames =
        (config.chunkLen + config.chunkLeftContext + config.chunkRightContext) * config.subsamplingFactor;
    return configFrames == modelInputFrames && config.fifoLen == window.fifoLen &&
           config.spkcacheLen == kSortformerSpeakerCacheLength;
}

std::span<const LSEEND::Variant> LSEEND::allVariants() noexcept
{
    return kLseendVariants;
}

std::string_view LSEEND::name(Variant variant) noexcept
{
    switch (variant) {
    case Variant::ami: return "ls_eend_ami";
    case Variant::callhome: return "ls_eend_ch";
    case Variant::dihard2: return "ls_eend_dih2";
    case Variant::dihard3: return "ls_eend_dih3";
    }
    return "ls_eend_dih3";
}

Repo LSEEND::repo(Variant variant) noexcept
{
    switch (variant) {
    case Variant::ami: return Repo::lseendAmi;
    case Variant::callhome: return Repo::lseendCallHome;
    case Variant::dihard2: return Repo::lseendDihard2;
    case Variant::dihard3: return Repo::lseendDihard3;
    }
    return Repo::lseendDihard3;
}

std::span<const LSEEND::StepSize> LSEEND::allStepSizes() noexcept
{
    return kLseendSteps;
}

std::optional<LSEEND::StepSize> LSEEND::stepSizeFromRawValue(int rawValue) noexcept
{
    if (rawValue < 1 || rawValue > 5) return std::nullopt;
    return static_cast<StepSize>(rawValue);
}

std::string_view LSEEND::description(StepSize step) noexcept
{
    switch (step) {
    case StepSize::step100ms: return "100ms";
    case StepSize::step200ms: return "200ms";
    case StepSize::step300ms: return "300ms";
    case StepSize::step400ms: return "400ms";
    case StepSize::step500ms: return "500ms";
    }
    return "100ms";
}

std::string LSEEND::name(Variant variant, StepSize step)
{
    return std::string(name(variant)) + "_" + std::string(description(step));
}

std::string LSEEND::fileName(Variant variant, StepSize step)
{
    return std::string(description(step)) + "/" + name(variant, step) + ".mlmodelc";
}

std::vector<std::string> LSEEND::bundle(Variant variant, StepSize step)
{
    return {fileName(variant, step)};
}

std::vector<std::string> LSEEND::defaultBundle()
{
    return bundle(defaultVariant, defaultStep);
}

NameSet LSEEND::requiredModels()
{
    NameSet set;
    for (const auto variant : kLseendVariants) {
        for (const auto step : kLseendSteps) set.insert(fileName(variant, step));
    }
    return set;
}

// The repository mapping.

NameSet getRequiredModelNames(Repo repo, std::optional<std::string_view> variant)
{
    const auto single = [](std::string name) { return NameSet{std::move(name)}; };
    switch (repo) {
    case Repo::cuaS1Forms: return Quenvale::requiredModels();
    case Repo::vad: return VAD::requiredModels();
    case Repo::parakeetV3: {
        const auto precision = variant ? parakeetEncoderPrecisionFromRawValue(*variant) : std::nullopt;
        return ASR::requiredModelsV3(precision.value_or(ParakeetEncoderPrecision::int8));
    }
    case Repo::parakeetRedux:
    case Repo::parakeetUltra:
        return names({ASR::preprocessorFile, ASR::encoderFile, ASR::decoderFile, ASR::jointV3File});
    case Repo::parakeetV2: return ASR::requiredModels();
    case Repo::parakeetCtc110m:
    case Repo::parakeetCtc06b: return CTC::requiredModels();
    case Repo::senseVoiceSmall: return SenseVoice::requiredModels(variant);
    case Repo::campPlus: return CampPlus::requiredModels();
    case Repo::fsmnVad: return FsmnVad::requiredModels();
    case Repo::paraformerLargeZh: return ParaformerZh::requiredModels();
    case Repo::parakeetJa: return TDTJa::requiredModels();
    case Repo::parakeetEou160:
    case Repo::parakeetEou320:
    case Repo::parakeetEou1280: return ParakeetEOU::requiredModels();
    case Repo::nemotronStreaming2240:
    case Repo::nemotronStreaming1120:
    case Repo::nemotronStreaming560: return NemotronStreaming::requiredModels();
    case Repo::parakeetUnified: return ParakeetUnified::requiredModels(variant);
    case Repo::nemotronMultilingual:
        return names({"preprocessor.mlmodelc", "encoder.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc",
                      "decoder_joint.mlmodelc", "decoder_joint_noencproj.mlmodelc",
                      "joint_noencproj_batched.mlmodelc"});
    case Repo::diarizer:
        return variant == "offline" ? OfflineDiarizer::requiredModels() : Diarizer::requiredModels();
    case Repo::kokoro: return G2P::requiredModels();
    case Repo::dozuraZed: return DozuraZed::requiredModels();
    case Repo::dozuraZedZh: return DozuraZed::requiredModelsZh();
    case Repo::dozuraZedJa: return DozuraZed::requiredModelsJa();
    case Repo::sortformer: return variant ? single(std::string(*variant)) : Sortformer::requiredModels();
    case Repo::nemotron3Diarization: return variant ? single(std::string(*variant)) : Nemotron3::requiredAssets();
    case Repo::lseendAmi:
    case Repo::lseendCallHome:
    case Repo::lseendDihard2:
    case Repo::lseendDihard3: return variant ? single(compiled(*variant)) : LSEEND::requiredModels();
    case Repo::pocketTts: return PocketTTS::requiredModels();
    case Repo::multilingualG2p: return MultilingualG2P::requiredModels();
    case Repo::parakeetTdtCtc110m: return ASR::requiredModelsFused();
    case Repo::cohereTranscribeCoreml: return CohereTranscribe::requiredModels();
    case Repo::canary1bV2: {
        // Unlike Canary::requiredModels, an unknown or absent variant means int4 here.
        const auto precision = variant ? canaryPrecisionFromRawValue(*variant) : std::nullopt;
        const bool fp16OrInt8 = precision == CanaryPrecision::fp16 || precision == CanaryPrecision::int8;
        return Canary::requiredModels(fp16OrInt8 ? *precision : CanaryPrecision::int4);
    }
    case Repo::styletts2:
        if (variant == "all") return StyleTTS2::allModels();
        if (variant == "t64") return StyleTTS2::bucketModels(64);
        if (variant == "t128") return StyleTTS2::bucketModels(128);
        if (variant == "t256") return StyleTTS2::bucketModels(256);
        return StyleTTS2::requiredModels();
    case Repo::supertonic3: return Supertonic3::requiredFiles(variant);
    case Repo::neuTts: return NeuTts::requiredModels();
    case Repo::luxtts: return LuxTts::requiredFiles(variant);
    case Repo::inflectMicro:
    case Repo::inflectNano: return Inflect::requiredModels();
    case Repo::chatterbox: return Chatterbox::requiredModels();
    case Repo::chatterboxNano: {
        const auto capacity = variant ? chatterboxNanoOutputCapacityFromRawValue(*variant) : std::nullopt;
        return capacity == ChatterboxNanoOutputCapacity::extended
                   ? ChatterboxNano::requiredModels(ChatterboxNanoOutputCapacity::extended)
                   : ChatterboxNano::requiredModels();
    }
    }
    return {};
}

}  // namespace ModelNames

}  // namespace vocalbrook
