#include "AsrManager.h"

#include "Vocalbrook/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV3.h"
#include "Vocalbrook/Shared/ASRConstants.h"
#include "Vocalbrook/Shared/MLArrayCache.h"

#include <algorithm>
#include <cmath>
#include <charconv>

namespace vocalbrook {

namespace {

constexpr int kFrame = ASRConstants::samplesPerEncoderFrame;

int framesFor(std::int64_t samples)
{
    return static_cast<int>((samples + kFrame - 1) / kFrame);
}

std::string sortedNames(const std::set<std::string>& names)
{
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

MLMultiArray::Pointer arrayOf(const MLFeatureProvider& features, std::string_view name)
{
    const auto value = features.featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
}

}  // namespace

std::string InferenceLengthPolicy::description() const
{
    std::string text;
    for (const auto& [member, name] : {std::pair{encoderFull, "encoderFull"}, std::pair{preprocessorFull, "preprocessorFull"},
                                       std::pair{trimmedTail, "trimmedTail"}}) {
        if (contains(member)) text += (text.empty() ? "" : "+") + std::string(name);
    }
    return text.empty() ? "actual" : text;
}

AsrManager::AsrManager(ASRConfig config, std::optional<AsrModels> models)
    : m_config(std::move(config)),
      m_punctuationTokenIds(ASRConstants::punctuationTokens.begin(), ASRConstants::punctuationTokens.end())
{
    if (models) {
        m_loaded = {models->preprocessor, models->encoder, models->decoder, models->joint, models};
        m_vocabulary = models->vocabulary;
        m_punctuationTokenIds = ASRConstants::punctuationTokenIds(m_vocabulary);
    }
    m_progressEmitter.ensureSession();
}

AsrManager::~AsrManager() = default;

void AsrManager::loadModels(const AsrModels& models)
{
    m_logger.info("Loading AsrManager with provided models");
    {
        const std::lock_guard guard(m_lock);
        m_decodeWorkspace.reset();
        m_loaded = {models.preprocessor, models.encoder, models.decoder, models.joint, models};
        m_chunkWorkerModels.clear();
        m_vocabulary = models.vocabulary;
        m_punctuationTokenIds = ASRConstants::punctuationTokenIds(m_vocabulary);
    }
    m_logger.info("AsrManager loaded successfully with provided models");
}

bool AsrManager::isAvailableLocked() const
{
    if (!m_loaded.decoder || !m_loaded.joint || !m_loaded.preprocessor) return false;
    if (!m_loaded.models || m_loaded.models->version == AsrModelVersion::tdtCtc110m) return true;
    return m_loaded.encoder != nullptr;
}

bool AsrManager::isAvailable() const
{
    const std::lock_guard guard(m_lock);
    return isAvailableLocked();
}

int AsrManager::decoderLayerCount() const
{
    const std::lock_guard guard(m_lock);
    return m_loaded.models ? asrModelVersion::decoderLayers(m_loaded.models->version) : 2;
}

bool AsrManager::melChunkContext() const
{
    if (m_config.melChunkContextOverride) return *m_config.melChunkContextOverride;
    const std::lock_guard guard(m_lock);
    return !m_loaded.models || !asrModelVersion::isV3Family(m_loaded.models->version);
}

std::optional<AsrModelVersion> AsrManager::loadedVersion() const
{
    const std::lock_guard guard(m_lock);
    if (!m_loaded.models) return std::nullopt;
    return m_loaded.models->version;
}

std::optional<AsrModels> AsrManager::asrModels() const
{
    const std::lock_guard guard(m_lock);
    return m_loaded.models;
}

std::optional<AsrModels> AsrManager::chunkWorkerModels(std::size_t worker) const
{
    const std::lock_guard guard(m_lock);
    if (!m_loaded.models || worker == 0) return m_loaded.models;
    // The decode runs the prediction and joint networks for every step of every chunk. Workers
    // sharing one session of each contend inside the runtime: with four workers a chunk took
    // about half again the processor time it took alone. Both are small beside the encoder.
    const auto again = [](const std::shared_ptr<MLModel>& model) -> std::shared_ptr<MLModel> {
        if (!model) return model;
        auto loaded = MLModel::load(model->folder(), model->configuration());
        return loaded ? *loaded : model;
    };
    while (m_chunkWorkerModels.size() < worker) {
        AsrModels own = *m_loaded.models;
        own.decoder = again(own.decoder);
        own.joint = again(own.joint);
        if (own.decoder == m_loaded.models->decoder || own.joint == m_loaded.models->joint) {
            m_logger.warning("A chunk worker shares the prediction and joint networks: they did not load again");
        }
        m_chunkWorkerModels.push_back(std::move(own));
    }
    return m_chunkWorkerModels[worker - 1];
}

std::shared_ptr<ProgressStream> AsrManager::transcriptionProgressStream()
{
    return m_progressEmitter.ensureSession();
}

Vocabulary AsrManager::vocabulary() const
{
    const std::lock_guard guard(m_lock);
    return m_vocabulary;
}

std::set<int> AsrManager::punctuationTokenIds() const
{
    const std::lock_guard guard(m_lock);
    return m_punctuationTokenIds;
}

void AsrManager::reset()
{
    sharedMLArrayCache().clear();
}

void AsrManager::cleanup()
{
    {
        const std::lock_guard guard(m_lock);
        m_decodeWorkspace.reset();
        m_loaded = {};
        m_chunkWorkerModels.clear();
    }
    sharedMLArrayCache().clear();
    m_logger.info("AsrManager resources cleaned up");
}

std::string AsrManager::pieceOf(int token) const
{
    const auto found = m_vocabulary.find(token);
    return found == m_vocabulary.end() ? std::string() : found->second;
}

std::string AsrManager::convertTokensToText(const std::vector<int>& tokens) const
{
    std::string joined;
    {
        const std::lock_guard guard(m_lock);
        for (int token : tokens) joined += pieceOf(token);
    }
    std::string text;
    const std::string_view boundary = ASRConstants::sentencePieceWordBoundary;
    for (std::size_t at = 0; at < joined.size();) {
        if (std::string_view(joined).substr(at).starts_with(boundary)) {
            text += ' ';
            at += boundary.size();
        } else {
            text += joined[at++];
        }
    }
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    const auto begin = std::find_if_not(text.begin(), text.end(), isBlank);
    const auto end = std::find_if_not(text.rbegin(), text.rend(), isBlank).base();
    return begin < end ? std::string(begin, end) : std::string();
}

std::expected<std::shared_ptr<MLDictionaryFeatureProvider>, ASRError>
AsrManager::preparePreprocessorInput(std::span<const float> samples, std::optional<int> actualLength) const
{
    const auto n = static_cast<std::int64_t>(samples.size());
    // The model reads the caller's samples where they lie: the preprocessor never writes its input.
    auto audio = MLMultiArray::wrap(const_cast<float*>(samples.data()), {1, n}, MLMultiArrayDataType::float32, {n, 1}, {});
    if (!audio) return std::unexpected(ASRError::modelFailed(audio.error().userMessage()));
    auto length = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    if (!length) return std::unexpected(ASRError::modelFailed(length.error().userMessage()));
    static_cast<std::int32_t*>((*length)->dataPointer())[0] = static_cast<std::int32_t>(actualLength.value_or(static_cast<int>(n)));
    return std::make_shared<MLDictionaryFeatureProvider>(std::map<std::string, MLFeatureValue, std::less<>>{
        {"audio_signal", MLFeatureValue::fromMultiArray(*audio)}, {"audio_length", MLFeatureValue::fromMultiArray(*length)}});
}

const std::vector<InferenceLengthPolicy>& AsrManager::emptyDecodeRecoveryPolicies()
{
    static const std::vector<InferenceLengthPolicy> policies{
        {InferenceLengthPolicy::encoderFull},
        {InferenceLengthPolicy::preprocessorFull},
        {InferenceLengthPolicy::trimmedTail},
        {InferenceLengthPolicy::encoderFull | InferenceLengthPolicy::trimmedTail},
        {InferenceLengthPolicy::preprocessorFull | InferenceLengthPolicy::trimmedTail}};
    return policies;
}

bool AsrManager::shouldRecoverEmptyDecode(std::span<const float> samples, int actualLength)
{
    const std::size_t n = std::min(samples.size(), static_cast<std::size_t>(std::max(actualLength, 0)));
    if (n < 32000) return false;
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) sum += static_cast<double>(samples[i] * samples[i]);
    return std::sqrt(sum / static_cast<double>(n)) >= static_cast<double>(0.003f);
}

bool AsrManager::recoveryIsCredible(const TdtHypothesis& hypothesis)
{
    if (hypothesis.ySequence.size() < 2 || hypothesis.tokenConfidences.empty()) return false;
    float sum = 0.0f;
    for (float confidence : hypothesis.tokenConfidences) sum += confidence;
    return sum / static_cast<float>(hypothesis.tokenConfidences.size()) >= 0.7f;
}

std::pair<std::vector<float>, int> AsrManager::frameAlignedAudio(std::vector<float> samples, bool allowAlignment)
{
    const int n = static_cast<int>(samples.size());
    const int aligned = framesFor(n) * kFrame;
    if (allowAlignment && aligned > n && aligned <= ASRConstants::maxModelSamples) {
        samples.resize(static_cast<std::size_t>(aligned), 0.0f);
        return {std::move(samples), aligned};
    }
    return {std::move(samples), n};
}

std::expected<std::shared_ptr<MLFeatureProvider>, ASRError>
AsrManager::declaringFullMelLength(std::shared_ptr<MLFeatureProvider> features)
{
    const MLMultiArray::Pointer mel = arrayOf(*features, "mel");
    const MLMultiArray::Pointer melLength = arrayOf(*features, "mel_length");
    if (!mel || !melLength || mel->shape().size() != 3) return features;
    auto full = MLMultiArray::make(melLength->shape(), melLength->dataType());
    if (!full) return std::unexpected(ASRError::modelFailed(full.error().userMessage()));
    (*full)->setValue(0, static_cast<double>(mel->shape()[2]));
    std::map<std::string, MLFeatureValue, std::less<>> values;
    for (const std::string& name : features->featureNames()) {
        if (auto value = features->featureValue(name)) values.emplace(name, *value);
    }
    values.insert_or_assign("mel_length", MLFeatureValue::fromMultiArray(*full));
    return std::make_shared<MLDictionaryFeatureProvider>(std::move(values));
}

std::expected<std::shared_ptr<MLFeatureProvider>, ASRError>
AsrManager::prepareEncoderInput(const MLModel& encoder, const std::shared_ptr<MLFeatureProvider>& preprocessorOutput,
                                const MLFeatureProvider& originalInput) const
{
    const auto produced = preprocessorOutput->featureNames();
    bool complete = true;
    for (const MLFeatureDescription& input : encoder.modelDescription().inputs) {
        if (!produced.contains(input.name)) complete = false;
    }
    if (complete) return preprocessorOutput;
    std::map<std::string, MLFeatureValue, std::less<>> values;
    for (const MLFeatureDescription& input : encoder.modelDescription().inputs) {
        auto value = preprocessorOutput->featureValue(input.name);
        if (!value) value = originalInput.featureValue(input.name);
        if (!value) {
            return std::unexpected(ASRError::processingFailed(
                "Missing required encoder input: " + input.name + ". Available inputs: " + sortedNames(produced) + ", "
                + "fallback inputs: " + sortedNames(originalInput.featureNames())));
        }
        values.emplace(input.name, *value);
    }
    return std::make_shared<MLDictionaryFeatureProvider>(std::move(values));
}

std::expected<WindowInferenceResult, ASRError> AsrManager::runInference(std::span<const float> samples,
                                                                        const WindowDecodeOptions& options,
                                                                        InferenceLengthPolicy lengthPolicy,
                                                                        TdtDecoderState& decoderState,
                                                                        const std::stop_token& stopToken)
{
    const int n = static_cast<int>(samples.size());
    const int actualLength = options.originalLength.value_or(n);
    int effectiveLength = actualLength;
    std::vector<float> trimmed;
    const bool trim = lengthPolicy.contains(InferenceLengthPolicy::trimmedTail);
    if (trim) {
        const int kept = std::max(actualLength - 3200, 32000) / kFrame * kFrame;
        if (kept < n) {
            trimmed.assign(samples.begin(), samples.end());
            std::fill(trimmed.begin() + kept, trimmed.begin() + std::min(actualLength, n), 0.0f);
            samples = trimmed;
        }
        effectiveLength = kept;
    }

    auto input = preparePreprocessorInput(
        samples, lengthPolicy.contains(InferenceLengthPolicy::preprocessorFull) ? std::nullopt
                                                                                : std::optional<int>(effectiveLength));
    if (!input) return std::unexpected(input.error());

    if (!m_loaded.preprocessor) return std::unexpected(ASRError::notInitialized());
    if (stopToken.stop_requested()) return std::unexpected(ASRError::cancelled());
    auto preprocessed = m_loaded.preprocessor->prediction(**input, m_predictionOptions);
    if (!preprocessed) return std::unexpected(ASRError::modelFailed(preprocessed.error().userMessage()));
    std::shared_ptr<MLFeatureProvider> encoderOutput = *preprocessed;
    if (m_loaded.encoder) {
        auto encoderInput = prepareEncoderInput(*m_loaded.encoder, *preprocessed, **input);
        if (!encoderInput) return std::unexpected(encoderInput.error());
        if (lengthPolicy.contains(InferenceLengthPolicy::encoderFull)) {
            encoderInput = declaringFullMelLength(*encoderInput);
            if (!encoderInput) return std::unexpected(encoderInput.error());
        }
        if (stopToken.stop_requested()) return std::unexpected(ASRError::cancelled());
        auto encoded = m_loaded.encoder->prediction(**encoderInput, m_predictionOptions);
        if (!encoded) return std::unexpected(ASRError::modelFailed(encoded.error().userMessage()));
        encoderOutput = *encoded;
    }

    const MLMultiArray::Pointer encoderArray = arrayOf(*encoderOutput, "encoder");
    if (!encoderArray) return std::unexpected(ASRError::processingFailed("Invalid encoder output"));
    const MLMultiArray::Pointer encoderLength = arrayOf(*encoderOutput, "encoder_length");
    if (!encoderLength) return std::unexpected(ASRError::processingFailed("Invalid encoder output length"));
    const int sequenceLength = static_cast<int>((*encoderLength)[0]);

    const int decoderFrames = trim ? framesFor(effectiveLength) : options.actualAudioFrames.value_or(framesFor(actualLength));
    if (!m_loaded.models || !m_loaded.decoder || !m_loaded.joint) return std::unexpected(ASRError::notInitialized());
    const AsrModelVersion version = m_loaded.models->version;
    ASRConfig decoderConfig = m_config;
    decoderConfig.tdtConfig.blankId = asrModelVersion::blankId(version);
    decoderConfig.encoderHiddenSize = asrModelVersion::encoderHiddenSize(version);

    TdtDecodeRequest request{.encoderOutput = encoderArray,
                             .encoderSequenceLength = sequenceLength,
                             .actualAudioFrames = decoderFrames,
                             .decoderModel = m_loaded.decoder.get(),
                             .jointModel = m_loaded.joint.get(),
                             .contextFrameAdjustment = options.contextFrameAdjustment,
                             .isLastChunk = options.isLastChunk,
                             .globalFrameOffset = options.globalFrameOffset,
                             .language = std::nullopt,
                             .vocabulary = nullptr,
                             .punctuationTokenIds = m_punctuationTokenIds,
                             .emitTokensAfterGlobalFrame = options.emitTokensAfterGlobalFrame,
                             .initialTimeIndexOverride = options.initialTimeIndexOverride,
                             .stopToken = stopToken,
                             .workspace = &m_decodeWorkspace};
    std::optional<TdtDecoderV3> decoder;
    if (asrModelVersion::isV3Family(version)) {
        request.language = options.language;
        request.vocabulary = &m_vocabulary;
        decoder.emplace(decoderConfig);
    } else if (version == AsrModelVersion::tdtJa) {
        if (options.language) {
            m_logger.debug("Ignoring `language` hint for tdtJa: TokenLanguageFilter currently supports Latin/Cyrillic "
                           "only; Japanese output is always kept.");
        }
        decoder.emplace(decoderConfig);
    } else {
        if (options.language) {
            m_logger.debug("Ignoring `language` hint: script filtering requires the v3 joint decoder; loaded model is "
                           + std::string(toString(version)) + ".");
        }
        decoder.emplace(TdtDecoderV2(decoderConfig).decoder());
    }
    auto hypothesis = decoder->decodeWithTimings(request, decoderState);
    if (!hypothesis) return std::unexpected(hypothesis.error());
    return WindowInferenceResult{std::move(*hypothesis), sequenceLength};
}

std::expected<WindowInferenceResult, ASRError> AsrManager::recoverEmptyDecodes(std::span<const float> samples,
                                                                               const WindowDecodeOptions& options,
                                                                               TdtDecoderState& decoderState,
                                                                               const std::stop_token& stopToken)
{
    const int actualLength = options.originalLength.value_or(static_cast<int>(samples.size()));
    // The snapshot is taken before the decode advances the state; whether the audio is worth a
    // retry is asked only once a decode came back empty (it reads every sample). A failed copy
    // fails the call only where a snapshot was needed.
    // A fresh state needs no snapshot: a retry starts from a fresh one made then. Chunk workers
    // decode every chunk from a fresh state, so they copy nothing per chunk.
    const bool v3 = m_loaded.models && asrModelVersion::isV3Family(m_loaded.models->version);
    const bool fresh = !decoderState.lastToken && !decoderState.predictorOutput && !decoderState.timeJump;
    const std::int64_t layers = decoderState.hiddenState ? decoderState.hiddenState->shape().front() : 0;
    std::optional<TdtDecoderState> snapshot;
    std::optional<bool> worthRetrying;
    if (v3 && !fresh) {
        auto copy = TdtDecoderState::copyOf(decoderState);
        if (copy) {
            snapshot = std::move(*copy);
        } else if ((worthRetrying = shouldRecoverEmptyDecode(samples, actualLength)).value()) {
            return std::unexpected(copy.error());
        }
    }
    auto first = runInference(samples, options, {}, decoderState, stopToken);
    if (!first) return std::unexpected(first.error());
    if (!first->hypothesis.isEmpty() || !v3 || (!fresh && !snapshot) || (fresh && layers < 1)) return first;
    if (!worthRetrying) worthRetrying = shouldRecoverEmptyDecode(samples, actualLength);
    if (!*worthRetrying) return first;
    for (const InferenceLengthPolicy policy : emptyDecodeRecoveryPolicies()) {
        auto copy = snapshot ? TdtDecoderState::copyOf(*snapshot) : TdtDecoderState::make(static_cast<int>(layers));
        if (!copy) return std::unexpected(copy.error());
        auto retry = runInference(samples, options, policy, *copy, stopToken);
        if (!retry) return std::unexpected(retry.error());
        if (recoveryIsCredible(retry->hypothesis)) {
            char seconds[32];
            const auto written = std::to_chars(seconds, seconds + sizeof seconds, actualLength / 16000.0,
                                               std::chars_format::fixed, 1);
            m_logger.info("Empty decode of " + std::string(seconds, written.ptr) + " s of speech recovered with the "
                          + policy.description() + " length policy: "
                          + std::to_string(retry->hypothesis.ySequence.size()) + " tokens");
            decoderState = std::move(*copy);
            return retry;
        }
    }
    return first;
}

std::expected<WindowInferenceResult, ASRError>
AsrManager::executeMLInferenceWithTimings(std::span<const float> samples, const WindowDecodeOptions& options,
                                          TdtDecoderState& decoderState, std::stop_token stopToken)
{
    const std::lock_guard guard(m_lock);
    return recoverEmptyDecodes(samples, options, decoderState, stopToken);
}

}  // namespace vocalbrook
