#include "UnifiedComponents.h"

#include "Vocalbrook/ASR/Parakeet/Streaming/StreamingHelpers.h"
#include "Vocalbrook/ModelNames.h"
#include "Vocalbrook/Shared/Download/ModelHub.h"
#include "Vocalbrook/Shared/MLModelConfigurationUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace vocalbrook {

namespace fs = std::filesystem;

namespace {

StreamingAsrError unifiedModelError(const MLModelError& error)
{
    return StreamingAsrError::from(ASRError::modelFailed(error.userMessage()));
}

StreamingAsrError unifiedLoadError(const MLModelError& error)
{
    auto result = unifiedModelError(error);
    result.kind = StreamingAsrError::Kind::modelLoadFailed;
    return result;
}

}  // namespace

std::string UnifiedConfig::contextSuffix() const
{
    return std::to_string(leftFrames) + "_" + std::to_string(chunkFrames) + "_" + std::to_string(rightFrames);
}

std::string_view rawValue(UnifiedEncoderPrecision precision) noexcept
{
    switch (precision) {
    case UnifiedEncoderPrecision::int8: return "int8";
    case UnifiedEncoderPrecision::fp16: return "fp16";
    }
    return "int8";
}

std::optional<UnifiedEncoderPrecision> unifiedEncoderPrecisionFromRawValue(std::string_view text) noexcept
{
    if (text == "int8") return UnifiedEncoderPrecision::int8;
    if (text == "fp16") return UnifiedEncoderPrecision::fp16;
    return std::nullopt;
}

std::int64_t UnifiedBatchLayout::windowSamples() const noexcept
{
    return config.frameSamples * (config.sampleRate * 15 / config.frameSamples);
}

std::int64_t UnifiedBatchLayout::overlapSamples() const noexcept
{
    const std::int64_t wanted = std::min(windowSamples() / 2, 2 * config.sampleRate);
    return config.frameSamples * (wanted / config.frameSamples);
}

std::int64_t UnifiedBatchLayout::strideSamples() const noexcept
{
    return windowSamples() - overlapSamples();
}

std::vector<std::int64_t> UnifiedBatchLayout::chunkStarts(std::int64_t totalSamples) const
{
    if (totalSamples < 1) return {};
    std::vector<std::int64_t> starts{0};
    const std::int64_t stride = strideSamples();
    if (stride >= totalSamples || stride < 1) return starts;
    for (std::int64_t s = stride; s < totalSamples; s += stride) {
        if (s + overlapSamples() < totalSamples) starts.push_back(s);
    }
    return starts;
}

UnifiedMelExtractor UnifiedMelExtractor::make(std::int64_t melFeatures, std::int64_t windowSamples)
{
    AudioMelSpectrogram::Configuration configuration;
    configuration.sampleRate = 16000;
    configuration.nMels = static_cast<int>(melFeatures);
    configuration.nFFT = 512;
    configuration.hopLength = 160;
    configuration.winLength = 400;
    configuration.preemph = 0.97f;
    configuration.padTo = 1;
    configuration.logFloor = 0x1p-24f;
    configuration.logFloorMode = AudioMelSpectrogram::LogFloorMode::additive;
    configuration.windowPeriodic = false;
    return UnifiedMelExtractor{std::make_shared<AudioMelSpectrogram>(configuration), melFeatures, 160, windowSamples,
                               windowSamples / 160 + 1};
}

std::expected<UnifiedMelExtractor::Features, MLModelError>
UnifiedMelExtractor::features(std::span<const float> window, std::int64_t validCount) const
{
    const auto flat = mel->computeFlatTransposed(window, 0.0f, AudioMelSpectrogram::PaddingMode::center,
                                                 static_cast<int>(totalFrames));
    const std::int64_t validFrames = std::clamp<std::int64_t>(validCount / hopLength, 0, totalFrames);
    auto melArray = MLMultiArray::make({1, nMels, totalFrames}, MLMultiArrayDataType::float32);
    if (!melArray) return std::unexpected(melArray.error());
    float* out = static_cast<float*>((*melArray)->dataPointer());
    std::memset(out, 0, static_cast<std::size_t>(nMels * totalFrames) * sizeof(float));
    const auto at = [&](std::int64_t t, std::int64_t m) {
        const auto index = static_cast<std::size_t>(t * nMels + m);
        return index < flat.mel.size() ? flat.mel[index] : 0.0f;
    };
    if (validFrames >= 1) {
        for (std::int64_t m = 0; m < nMels; ++m) {
            float sum = 0.0f;
            for (std::int64_t t = 0; t < validFrames; ++t) sum += at(t, m);
            const float mean = sum / static_cast<float>(validFrames);
            float squares = 0.0f;
            for (std::int64_t t = 0; t < validFrames; ++t) squares += (at(t, m) - mean) * (at(t, m) - mean);
            const float variance = squares / static_cast<float>(validFrames > 1 ? validFrames - 1 : 1);
            const float deviation = std::sqrt(variance) + 0.00001f;
            for (std::int64_t t = 0; t < validFrames; ++t) out[m * totalFrames + t] = (at(t, m) - mean) / deviation;
        }
    }
    const std::int32_t frames[] = {static_cast<std::int32_t>(validFrames)};
    auto length = int32Array({1}, frames);
    if (!length) return std::unexpected(length.error());
    return Features{std::move(*melArray), std::move(*length)};
}

std::optional<MLFeatureValue> UnifiedEncoderFeatureProvider::featureValue(std::string_view name) const
{
    return name.size() == 3 ? m_mel : m_melLength;
}

std::optional<MLFeatureValue> UnifiedDecoderFeatureProvider::featureValue(std::string_view name) const
{
    if (name.size() == 7) return m_targets;
    if (name.size() == 4) return name.front() == 'h' ? m_hIn : m_cIn;
    return m_targetLength;
}

std::optional<MLFeatureValue> UnifiedJointDecisionFeatureProvider::featureValue(std::string_view name) const
{
    return !name.empty() && name.front() == 'e' ? m_encoderStep : m_decoderStep;
}

UnifiedRnntDecoder::UnifiedRnntDecoder(std::shared_ptr<MLModel> decoderModel, std::shared_ptr<MLModel> jointDecisionModel,
                                       UnifiedConfig config)
    : m_decoderModel(std::move(decoderModel)), m_jointDecisionModel(std::move(jointDecisionModel)), m_config(config)
{
}

std::expected<UnifiedRnntDecoder, StreamingAsrError> UnifiedRnntDecoder::make(std::shared_ptr<MLModel> decoderModel,
                                                                              std::shared_ptr<MLModel> jointDecisionModel,
                                                                              UnifiedConfig config)
{
    UnifiedRnntDecoder decoder(std::move(decoderModel), std::move(jointDecisionModel), config);
    if (auto reset = decoder.reset(); !reset) return std::unexpected(reset.error());
    return decoder;
}

std::expected<void, StreamingAsrError> UnifiedRnntDecoder::reset()
{
    const std::vector<std::int64_t> shape{m_config.decoderLayers, 1, m_config.decoderHidden};
    auto h = EncoderCacheManager::createZeroArray(shape, MLMultiArrayDataType::float32);
    if (!h) return std::unexpected(unifiedModelError(h.error()));
    auto c = EncoderCacheManager::createZeroArray(shape, MLMultiArrayDataType::float32);
    if (!c) return std::unexpected(unifiedModelError(c.error()));
    m_hState = std::move(*h);
    m_cState = std::move(*c);
    m_lastToken = static_cast<std::int32_t>(m_config.blankIdx);
    return {};
}

std::expected<UnifiedRnntDecoder::DecoderStep, StreamingAsrError>
UnifiedRnntDecoder::runDecoder(std::int32_t token, const MLMultiArray::Pointer& h, const MLMultiArray::Pointer& c) const
{
    const std::int32_t tokenValue[] = {token};
    const std::int32_t one[] = {1};
    auto targets = int32Array({1, 1}, tokenValue);
    auto targetLength = int32Array({1}, one);
    if (!targets) return std::unexpected(unifiedModelError(targets.error()));
    if (!targetLength) return std::unexpected(unifiedModelError(targetLength.error()));
    const UnifiedDecoderFeatureProvider input(MLFeatureValue::fromMultiArray(h), MLFeatureValue::fromMultiArray(c),
                                              MLFeatureValue::fromMultiArray(*targets),
                                              MLFeatureValue::fromMultiArray(*targetLength));
    auto output = m_decoderModel->prediction(input);
    if (!output) return std::unexpected(unifiedModelError(output.error()));
    DecoderStep step{arrayOutput(**output, "decoder"), arrayOutput(**output, "h_out"), arrayOutput(**output, "c_out")};
    if (!step.output || !step.h || !step.c) {
        return std::unexpected(StreamingAsrError::from(ASRError::processingFailed("Unified decoder failed")));
    }
    return step;
}

std::expected<std::vector<UnifiedRnntDecoder::Emission>, StreamingAsrError>
UnifiedRnntDecoder::decode(const MLMultiArray& encoded, std::int64_t from, std::int64_t to, std::int64_t globalFrameOffset)
{
    std::int32_t token = m_lastToken;
    MLMultiArray::Pointer h = m_hState;
    MLMultiArray::Pointer c = m_cState;
    auto step = runDecoder(token, h, c);
    if (!step) return std::unexpected(step.error());
    std::vector<Emission> emissions;
    for (std::int64_t t = from; t < to; ++t) {
        auto frame = frameVector(encoded, t);
        if (!frame) return std::unexpected(unifiedModelError(frame.error()));
        for (std::int64_t symbols = 0; symbols < m_config.maxSymbolsPerFrame; ++symbols) {
            const UnifiedJointDecisionFeatureProvider input(MLFeatureValue::fromMultiArray(*frame),
                                                            MLFeatureValue::fromMultiArray(step->output));
            auto joint = m_jointDecisionModel->prediction(input);
            if (!joint) return std::unexpected(unifiedModelError(joint.error()));
            const auto tokenId = arrayOutput(**joint, "token_id");
            if (!tokenId || tokenId->count() < 1) {
                return std::unexpected(
                    StreamingAsrError::from(ASRError::processingFailed("Unified joint decision missing token_id")));
            }
            const auto id = static_cast<std::int32_t>((*tokenId)[0]);
            if (id == m_config.blankIdx) break;
            const auto probability = arrayOutput(**joint, "token_prob");
            const float prob = probability && probability->count() > 0 ? readFloat(*probability, 0) : 0.0f;
            emissions.push_back({id, globalFrameOffset + t, prob});
            token = id;
            h = step->h;
            c = step->c;
            step = runDecoder(token, h, c);
            if (!step) return std::unexpected(step.error());
        }
    }
    m_lastToken = token;
    m_hState = std::move(h);
    m_cState = std::move(c);
    return emissions;
}

std::optional<UnifiedStreamingWindower::Plan> UnifiedStreamingWindower::nextWindow(std::int64_t totalSamples, bool isFinal)
{
    if (finalFlushEmitted) return std::nullopt;
    const std::int64_t target = consumedSamples + config.chunkSamples() + (consumedSamples == 0 ? config.rightSamples() : 0);
    std::int64_t end = 0;
    if (totalSamples >= target) {
        end = target;
    } else {
        if (!isFinal) return std::nullopt;
        if (consumedSamples < totalSamples || (totalSamples > 0 && totalSamples == consumedSamples)) {
            end = totalSamples;
        } else {
            return std::nullopt;
        }
    }
    const bool flush = isFinal && end >= totalSamples;
    if (flush) finalFlushEmitted = true;
    std::int64_t start = std::max<std::int64_t>(0, end - config.windowSamples());
    start = (start + config.frameSamples - 1) / config.frameSamples * config.frameSamples;
    consumedSamples = end;
    return Plan{start, end, start / config.frameSamples, flush ? 0 : config.rightFrames};
}

std::expected<UnifiedModelSet, StreamingAsrError> loadUnifiedModelSet(const fs::path& folder, const UnifiedLoadPlan& plan,
                                                                      UnifiedEncoderPrecision precision,
                                                                      const MLModelConfiguration& configuration,
                                                                      const UnifiedConfig& config, const AppLogger& logger)
{
    logger.info(plan.loadingMessage + folder.string() + "...");
    const MLModelConfiguration cpuOnly{MLComputeUnits::cpuOnly, configuration.allowLowPrecisionAccumulationOnGPU};
    MLModelConfiguration encoderConfiguration = configuration;
    if (precision == UnifiedEncoderPrecision::int8 && configuration.computeUnits == MLComputeUnits::all) {
        encoderConfiguration = MLModelConfiguration{MLComputeUnits::cpuAndNeuralEngine, false};
    }
    auto encoder = MLModel::load(folder / plan.encoderFile, encoderConfiguration);
    if (!encoder) {
        if (precision == UnifiedEncoderPrecision::int8) {
            logger.error("int8 unified encoder failed to load; retry with encoderPrecision: .fp16. Underlying error: "
                         + encoder.error().userMessage());
        }
        return std::unexpected(unifiedLoadError(encoder.error()));
    }
    auto decoder = MLModel::load(folder / ModelNames::ParakeetUnified::decoderFile, cpuOnly);
    if (!decoder) return std::unexpected(unifiedLoadError(decoder.error()));
    auto joint = MLModel::load(folder / ModelNames::ParakeetUnified::jointDecisionFile, cpuOnly);
    if (!joint) return std::unexpected(unifiedLoadError(joint.error()));
    auto tokenizer = Tokenizer::load(folder / ModelNames::ParakeetUnified::vocab);
    if (!tokenizer) return std::unexpected(StreamingAsrError::loadFailed(tokenizer.error().userMessage()));
    auto rnnt = UnifiedRnntDecoder::make(*decoder, *joint, config);
    if (!rnnt) return std::unexpected(rnnt.error());
    UnifiedModelSet set{std::move(*encoder), std::move(*decoder), std::move(*joint), std::move(*tokenizer),
                        std::move(*rnnt), UnifiedMelExtractor::make(config.melFeatures, plan.melWindowSamples)};
    logger.info(plan.loadedMessage);
    return set;
}

std::expected<void, StreamingAsrError> downloadUnifiedModelSet(
    const std::optional<fs::path>& to, const UnifiedLoadPlan& plan, ProgressHandler progressHandler,
    const std::function<std::expected<void, StreamingAsrError>(const fs::path&)>& load)
{
    const fs::path root = to ? *to : MLModelConfigurationUtils::defaultModelsDirectory();
    const fs::path folder = root / repo::folderName(Repo::parakeetUnified);
    const std::set<std::string> required{plan.encoderFile, std::string(ModelNames::ParakeetUnified::decoderFile),
                                         std::string(ModelNames::ParakeetUnified::jointDecisionFile),
                                         std::string(ModelNames::ParakeetUnified::vocab)};
    ModelLoadOptions options;
    options.variant = plan.downloadVariant;
    options.progressHandler = std::move(progressHandler);
    std::optional<StreamingAsrError> stepError;
    auto loaded = ModelHub::loadWithRecovery<void>(Repo::parakeetUnified, root, required, options,
                                                   [&]() -> std::expected<void, DownloadError> {
                                                       stepError.reset();
                                                       if (auto done = load(folder); !done) {
                                                           stepError = done.error();
                                                           return std::unexpected(DownloadError::modelLoadFailed(
                                                               folder.filename().string(), done.error().message));
                                                       }
                                                       return {};
                                                   });
    if (loaded) return {};
    if (stepError && loaded.error().kind == DownloadError::Kind::modelLoadFailed) return std::unexpected(*stepError);
    return std::unexpected(StreamingAsrError::loadFailed(loaded.error().userMessage()));
}

std::unordered_map<int, std::string> mergeVocabulary(const Tokenizer& tokenizer)
{
    std::unordered_map<int, std::string> vocabulary;
    for (const auto& [id, piece] : tokenizer.vocabulary()) {
        if (id >= std::numeric_limits<int>::min() && id <= std::numeric_limits<int>::max()) {
            vocabulary.emplace(static_cast<int>(id), piece);
        }
    }
    return vocabulary;
}

}  // namespace vocalbrook
