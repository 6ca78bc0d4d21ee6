#include "UnifiedAsrManager.h"

#include "Vocalbrook/ASR/Parakeet/Streaming/StreamingHelpers.h"
#include "Vocalbrook/ModelNames.h"

#include <algorithm>

namespace vocalbrook {

namespace fs = std::filesystem;

namespace {

std::string offlinePiece(const std::string& piece)
{
    return piecesToText("x" + piece).substr(1);  // "▁" to " ", nothing trimmed
}

}  // namespace

UnifiedAsrManager::UnifiedAsrManager(std::optional<MLModelConfiguration> configuration, UnifiedConfig config,
                                     UnifiedEncoderPrecision encoderPrecision, VocabularyBoostingFactory boostingFactory)
    : m_config(config),
      m_encoderPrecision(encoderPrecision),
      m_layout{config},
      m_boostingFactory(std::move(boostingFactory)),
      m_mlConfiguration(configuration.value_or(MLModelConfiguration{MLComputeUnits::cpuAndNeuralEngine, true}))
{
}

std::string UnifiedAsrManager::encoderFile() const
{
    return std::string(ModelNames::ParakeetUnified::offlineEncoderFile(m_encoderPrecision));
}

UnifiedLoadPlan UnifiedAsrManager::loadPlan() const
{
    return UnifiedLoadPlan{encoderFile(),
                           std::string(m_encoderPrecision == UnifiedEncoderPrecision::fp16 ? "offline-fp16" : "offline"),
                           m_config.sampleRate * 15, "Loading Parakeet Unified offline CoreML models from ",
                           "Parakeet Unified offline models loaded (15 s window, 2 s overlap)."};
}

std::expected<void, StreamingAsrError> UnifiedAsrManager::loadModels()
{
    return loadModels(std::nullopt, std::nullopt, {});
}

std::expected<void, StreamingAsrError> UnifiedAsrManager::loadModels(std::optional<fs::path> to,
                                                                     std::optional<MLModelConfiguration> configuration,
                                                                     ProgressHandler progressHandler)
{
    const std::lock_guard guard(m_lock);
    if (configuration) m_mlConfiguration = *configuration;
    return downloadUnifiedModelSet(to, loadPlan(), std::move(progressHandler), [&](const fs::path& folder) {
        auto set = loadUnifiedModelSet(folder, loadPlan(), m_encoderPrecision, m_mlConfiguration, m_config, m_logger);
        if (!set) return std::expected<void, StreamingAsrError>(std::unexpected(set.error()));
        m_models = std::move(*set);
        return std::expected<void, StreamingAsrError>();
    });
}

std::expected<void, StreamingAsrError> UnifiedAsrManager::loadModels(const fs::path& folder)
{
    const std::lock_guard guard(m_lock);
    auto set = loadUnifiedModelSet(folder, loadPlan(), m_encoderPrecision, m_mlConfiguration, m_config, m_logger);
    if (!set) return std::unexpected(set.error());
    m_models = std::move(*set);
    return {};
}

std::expected<void, VocabularyBoostingError> UnifiedAsrManager::configureVocabularyBoosting(
    const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
    const std::optional<VocabularyRescorer::Config>& config)
{
    const std::lock_guard guard(m_lock);
    if (!m_boostingFactory) return std::unexpected(VocabularyBoostingError{VocabularyBoostingError::Kind::unavailable, {}});
    auto session = m_boostingFactory(vocabulary, ctcModels, config);
    if (!session) return std::unexpected(session.error());
    m_vocabularyBoosting = std::move(*session);
    m_logger.info("Vocabulary boosting configured with " + std::to_string(vocabulary.terms.size()) + " terms");
    return {};
}

std::expected<std::vector<DecodedToken>, StreamingAsrError>
UnifiedAsrManager::decodeWindowLocked(std::span<const float> samples, std::int64_t start, std::int64_t end)
{
    if (!m_models || !m_models->rnntDecoder) return std::unexpected(StreamingAsrError::from(ASRError::notInitialized()));
    std::vector<float> window(static_cast<std::size_t>(m_config.sampleRate * 15), 0.0f);
    std::copy(samples.begin() + start, samples.begin() + end, window.begin());
    auto features = m_models->melExtractor.features(window, end - start);
    if (!features) return std::unexpected(StreamingAsrError::from(ASRError::modelFailed(features.error().userMessage())));
    const UnifiedEncoderFeatureProvider input(MLFeatureValue::fromMultiArray(features->mel),
                                              MLFeatureValue::fromMultiArray(features->length));
    auto output = m_models->encoder->prediction(input);
    if (!output) return std::unexpected(StreamingAsrError::from(ASRError::modelFailed(output.error().userMessage())));
    const auto encoded = arrayOutput(**output, "encoder");
    const auto encodedLength = arrayOutput(**output, "encoder_length");
    if (!encoded || !encodedLength || encodedLength->count() < 1 || encoded->shape().size() < 3) {
        return std::unexpected(StreamingAsrError::from(ASRError::processingFailed("Unified encoder failed to produce output")));
    }
    // Every window starts from the blank and zero states.
    if (auto reset = m_models->rnntDecoder->reset(); !reset) return std::unexpected(reset.error());
    const std::int64_t validFrames = std::min(static_cast<std::int64_t>((*encodedLength)[0]), encoded->shape()[2]);
    auto emissions = m_models->rnntDecoder->decode(*encoded, 0, validFrames, start / m_config.frameSamples);
    if (!emissions) return std::unexpected(emissions.error());
    std::vector<DecodedToken> tokens;
    for (const auto& emission : *emissions) {
        tokens.push_back(DecodedToken{static_cast<int>(emission.token), emission.frame, emission.prob, 0});
    }
    return tokens;
}

std::expected<std::vector<DecodedToken>, StreamingAsrError> UnifiedAsrManager::decodeAllLocked(std::span<const float> samples)
{
    if (!m_models) return std::unexpected(StreamingAsrError::from(ASRError::notInitialized()));
    const ArrayAudioSampleSource source(std::vector<float>(samples.begin(), samples.end()));
    const auto total = static_cast<std::int64_t>(samples.size());
    const ChunkProcessor processor(source, total, 2.0, 1280, 0);
    const auto vocabulary = mergeVocabulary(m_models->tokenizer);
    const auto spliceSafe = ChunkProcessor::spliceSafeTokenIds(vocabulary);
    const auto caseVariants = ChunkProcessor::caseVariantCanonicalIds(vocabulary);
    std::vector<DecodedToken> merged;
    for (const std::int64_t start : m_layout.chunkStarts(total)) {
        const std::int64_t end = std::min(total, start + m_layout.windowSamples());
        auto window = decodeWindowLocked(samples, start, end);
        if (!window) return std::unexpected(window.error());
        merged = merged.empty() ? std::move(*window) : processor.mergeChunks(merged, *window, spliceSafe, caseVariants);
    }
    std::stable_sort(merged.begin(), merged.end(),
                     [](const DecodedToken& a, const DecodedToken& b) { return a.timestamp < b.timestamp; });
    return processor.collapseSeamWordDuplicates(merged, vocabulary);
}

std::string UnifiedAsrManager::textOf(const std::vector<DecodedToken>& tokens) const
{
    std::vector<std::int64_t> ids;
    for (const auto& token : tokens) ids.push_back(token.token);
    return m_models->tokenizer.decode(ids);
}

std::vector<TokenTiming> UnifiedAsrManager::tokenTimings(const std::vector<DecodedToken>& tokens, double secondsPerFrame,
                                                         const std::unordered_map<int, std::string>& vocabulary,
                                                         std::optional<double> clipDuration)
{
    std::vector<TokenTiming> timings;
    for (const auto& token : tokens) {
        const auto found = vocabulary.find(token.token);
        if (found == vocabulary.end()) continue;
        const double start = secondsPerFrame * static_cast<double>(token.timestamp);
        if (!timings.empty() && timings.back().endTime > start) {
            timings.back().endTime = std::max(start, timings.back().startTime);
        }
        timings.push_back(TokenTiming{offlinePiece(found->second), token.token, start, start + secondsPerFrame,
                                      token.confidence});
    }
    if (clipDuration && !timings.empty() && timings.back().endTime > *clipDuration) {
        timings.back().endTime = std::max(*clipDuration, timings.back().startTime);
    }
    return timings;
}

std::expected<UnifiedAsrManager::TranscriptionWithTimings, StreamingAsrError>
UnifiedAsrManager::transcribeLocked(std::span<const float> samples)
{
    if (!m_models) return std::unexpected(StreamingAsrError::from(ASRError::notInitialized()));
    auto tokens = decodeAllLocked(samples);
    if (!tokens) return std::unexpected(tokens.error());
    const double rate = static_cast<double>(m_config.sampleRate);
    auto timings = tokenTimings(*tokens, static_cast<double>(m_config.frameSamples) / rate,
                                mergeVocabulary(m_models->tokenizer), static_cast<double>(samples.size()) / rate);
    std::string text = textOf(*tokens);
    if (m_vocabularyBoosting) {
        if (auto output = m_vocabularyBoosting->rescore(text, timings, samples)) text = output->text;
    }
    return TranscriptionWithTimings{std::move(text), std::move(timings)};
}

std::expected<std::string, StreamingAsrError> UnifiedAsrManager::transcribe(std::span<const float> samples)
{
    const std::lock_guard guard(m_lock);
    auto result = transcribeLocked(samples);
    if (!result) return std::unexpected(result.error());
    return std::move(result->text);
}

std::expected<std::string, StreamingAsrError> UnifiedAsrManager::transcribe(const AudioPCMBuffer& buffer)
{
    auto samples = m_audioConverter.resampleBuffer(buffer);
    if (!samples) return std::unexpected(StreamingAsrError::from(ASRError::audioFailed(samples.error().userMessage())));
    return transcribe(*samples);
}

std::expected<UnifiedAsrManager::TranscriptionWithTimings, StreamingAsrError>
UnifiedAsrManager::transcribeWithTimings(std::span<const float> samples)
{
    const std::lock_guard guard(m_lock);
    return transcribeLocked(samples);
}

std::expected<void, StreamingAsrError> UnifiedAsrManager::appendAudio(const AudioPCMBuffer& buffer)
{
    auto samples = m_audioConverter.resampleBuffer(buffer);
    if (!samples) return std::unexpected(StreamingAsrError::from(ASRError::audioFailed(samples.error().userMessage())));
    const std::lock_guard guard(m_lock);
    m_bufferedSamples.insert(m_bufferedSamples.end(), samples->begin(), samples->end());
    return {};
}

std::expected<std::string, StreamingAsrError> UnifiedAsrManager::finish()
{
    const std::lock_guard guard(m_lock);
    auto result = transcribeLocked(m_bufferedSamples);
    if (!result) return std::unexpected(result.error());
    m_bufferedSamples.clear();
    m_lastTranscript = result->text;
    if (m_partialCallback) m_partialCallback(m_lastTranscript);
    return m_lastTranscript;
}

std::expected<void, StreamingAsrError> UnifiedAsrManager::reset()
{
    const std::lock_guard guard(m_lock);
    m_bufferedSamples.clear();
    m_lastTranscript.clear();
    if (m_models && m_models->rnntDecoder) return m_models->rnntDecoder->reset();
    return {};
}

void UnifiedAsrManager::cleanup()
{
    const std::lock_guard guard(m_lock);
    m_bufferedSamples.clear();
    m_lastTranscript.clear();
    m_models.reset();
    m_logger.info("UnifiedAsrManager resources cleaned up");
}

void UnifiedAsrManager::setPartialTranscriptCallback(std::function<void(std::string)> callback)
{
    const std::lock_guard guard(m_lock);
    m_partialCallback = std::move(callback);
}

std::string UnifiedAsrManager::getPartialTranscript() const
{
    const std::lock_guard guard(m_lock);
    return m_lastTranscript;
}

std::size_t UnifiedAsrManager::bufferedSampleCount() const
{
    const std::lock_guard guard(m_lock);
    return m_bufferedSamples.size();
}

}  // namespace vocalbrook
