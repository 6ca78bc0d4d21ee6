#include "StreamingUnifiedAsrManager.h"

#include "Vocalbrook/ASR/Parakeet/Streaming/StreamingHelpers.h"
#include "Vocalbrook/ModelNames.h"

#include <algorithm>
#include <cmath>

namespace vocalbrook {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUnifiedWordMark = "\xE2\x96\x81";

std::string spacedPiece(const std::string& piece)
{
    std::string text;
    for (std::size_t i = 0; i < piece.size();) {
        if (piece.compare(i, kUnifiedWordMark.size(), kUnifiedWordMark) == 0) {
            text.push_back(' ');
            i += kUnifiedWordMark.size();
        } else {
            text.push_back(piece[i++]);
        }
    }
    return text;
}

std::string trimBlanks(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A new token that starts before the previous one ends shortens it, never before its own start.
void appendClipped(std::vector<TokenTiming>& timings, TokenTiming timing)
{
    if (!timings.empty() && timings.back().endTime > timing.startTime) {
        timings.back().endTime = std::max(timing.startTime, timings.back().startTime);
    }
    timings.push_back(std::move(timing));
}

}  // namespace

StreamingUnifiedAsrManager::StreamingUnifiedAsrManager(std::optional<MLModelConfiguration> configuration,
                                                       UnifiedConfig config, UnifiedEncoderPrecision encoderPrecision,
                                                       VocabularyBoostingFactory boostingFactory)
    : m_config(config),
      m_encoderPrecision(encoderPrecision),
      m_windower{config},
      m_boostingFactory(std::move(boostingFactory)),
      m_mlConfiguration(configuration.value_or(MLModelConfiguration{MLComputeUnits::cpuAndNeuralEngine, true}))
{
}

std::string StreamingUnifiedAsrManager::displayName() const
{
    return "Parakeet Unified 0.6B (" + std::to_string(m_config.latencyMs()) + "ms)";
}

std::string StreamingUnifiedAsrManager::encoderFile() const
{
    return ModelNames::ParakeetUnified::streamingEncoderFile(m_encoderPrecision, m_config.contextSuffix());
}

UnifiedLoadPlan StreamingUnifiedAsrManager::loadPlan() const
{
    return UnifiedLoadPlan{encoderFile(),
                           m_encoderPrecision == UnifiedEncoderPrecision::fp16 ? std::optional<std::string>("fp16")
                                                                               : std::nullopt,
                           m_config.windowSamples(), "Loading Parakeet Unified CoreML models from ",
                           "Parakeet Unified models loaded (latency " + std::to_string(m_config.latencyMs()) + "ms)."};
}

std::expected<void, StreamingAsrError> StreamingUnifiedAsrManager::loadModels()
{
    return loadModels(std::nullopt, std::nullopt, {});
}

std::expected<void, StreamingAsrError> StreamingUnifiedAsrManager::loadModels(std::optional<fs::path> to,
                                                                              std::optional<MLModelConfiguration> configuration,
                                                                              ProgressHandler progressHandler)
{
    const std::lock_guard guard(m_lock);
    if (configuration) m_mlConfiguration = *configuration;
    return downloadUnifiedModelSet(to, loadPlan(), std::move(progressHandler),
                                   [&](const fs::path& folder) { return loadFromFolderLocked(folder); });
}

std::expected<void, StreamingAsrError> StreamingUnifiedAsrManager::loadModels(const fs::path& folder)
{
    const std::lock_guard guard(m_lock);
    return loadFromFolderLocked(folder);
}

std::expected<void, StreamingAsrError> StreamingUnifiedAsrManager::loadFromFolderLocked(const fs::path& folder)
{
    auto set = loadUnifiedModelSet(folder, loadPlan(), m_encoderPrecision, m_mlConfiguration, m_config, m_logger);
    if (!set) return std::unexpected(set.error());
    m_models = std::move(*set);
    return {};
}

std::expected<void, VocabularyBoostingError> StreamingUnifiedAsrManager::configureVocabularyBoosting(
    const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
    const std::optional<VocabularyRescorer::Config>& config)
{
    const std::lock_guard guard(m_lock);
    if (!m_boostingFactory) return std::unexpected(VocabularyBoostingError{VocabularyBoostingError::Kind::unavailable, {}});
    auto session = m_boostingFactory(vocabulary, ctcModels, config);
    if (!session) return std::unexpected(session.error());
    m_vocabularyBoosting = std::move(*session);
    m_vocabAudio.clear();
    m_vocabAudioGlobalStart = m_samplesGlobalStart + static_cast<std::int64_t>(m_samples.size());
    m_rescoredTranscript += m_transcriptCache;
    m_transcriptCache.clear();
    m_logger.info("Vocabulary boosting configured with " + std::to_string(vocabulary.terms.size()) + " terms");
    return {};
}

std::expected<void, StreamingAsrError> StreamingUnifiedAsrManager::appendAudio(const AudioPCMBuffer& buffer)
{
    auto samples = m_audioConverter.resampleBuffer(buffer);
    if (!samples) return std::unexpected(StreamingAsrError::from(ASRError::audioFailed(samples.error().userMessage())));
    return appendSamples(*samples);
}

std::expected<void, StreamingAsrError> StreamingUnifiedAsrManager::appendSamples(std::span<const float> samples)
{
    const std::lock_guard guard(m_lock);
    m_samples.insert(m_samples.end(), samples.begin(), samples.end());
    if (m_vocabularyBoosting) m_vocabAudio.insert(m_vocabAudio.end(), samples.begin(), samples.end());
    return {};
}

std::expected<void, StreamingAsrError> StreamingUnifiedAsrManager::processBufferedAudio()
{
    const std::lock_guard guard(m_lock);
    if (!m_models) return std::unexpected(StreamingAsrError::from(ASRError::notInitialized()));
    return runLocked(false);
}

std::expected<std::string, StreamingAsrError> StreamingUnifiedAsrManager::finish()
{
    const std::lock_guard guard(m_lock);
    if (!m_models) return std::unexpected(StreamingAsrError::from(ASRError::notInitialized()));
    if (auto ran = runLocked(true); !ran) return std::unexpected(ran.error());
    return transcriptLocked();
}

std::expected<void, StreamingAsrError> StreamingUnifiedAsrManager::runLocked(bool isFinal)
{
    for (;;) {
        const auto plan = m_windower.nextWindow(m_samplesGlobalStart + static_cast<std::int64_t>(m_samples.size()), isFinal);
        if (!plan) break;
        if (auto done = processWindowLocked(*plan); !done) return done;
        trimLocked();
    }
    rescoreLocked(isFinal);
    return {};
}

std::expected<void, StreamingAsrError> StreamingUnifiedAsrManager::processWindowLocked(const UnifiedStreamingWindower::Plan& plan)
{
    if (!m_models) return std::unexpected(StreamingAsrError::from(ASRError::notInitialized()));
    const std::int64_t localStart = plan.startSample - m_samplesGlobalStart;
    const std::int64_t localEnd = plan.endSample - m_samplesGlobalStart;
    if (localStart < 0 || static_cast<std::int64_t>(m_samples.size()) < localEnd) {
        return std::unexpected(StreamingAsrError::from(
            ASRError::processingFailed("Streaming window out of range (trimmed too aggressively)")));
    }
    std::vector<float> window(static_cast<std::size_t>(m_config.windowSamples()), 0.0f);
    std::copy(m_samples.begin() + localStart, m_samples.begin() + localEnd, window.begin());
    auto features = m_models->melExtractor.features(window, localEnd - localStart);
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
    const std::int64_t validFrames = std::min(static_cast<std::int64_t>((*encodedLength)[0]), encoded->shape()[2]);
    const std::int64_t from = m_windower.decodedFrames - plan.startFrame;
    const std::int64_t to = validFrames - plan.withheldFrames;
    if (from < 0 || to <= from) return {};
    m_windower.decodedFrames = plan.startFrame + to;
    auto emissions = m_models->rnntDecoder->decode(*encoded, from, to, plan.startFrame);
    if (!emissions) return std::unexpected(emissions.error());

    const auto& table = m_models->tokenizer.vocabulary();
    const double frameSeconds = static_cast<double>(m_config.frameSamples) / static_cast<double>(m_config.sampleRate);
    if (!table.empty()) {
        for (const auto& emission : *emissions) {
            const auto found = table.find(emission.token);
            if (found == table.end()) continue;
            TokenTiming timing;
            timing.token = spacedPiece(found->second);
            timing.tokenId = static_cast<int>(emission.token);
            timing.startTime = static_cast<double>(emission.frame) * frameSeconds;
            timing.endTime = timing.startTime + frameSeconds;
            timing.confidence = emission.prob;
            appendClipped(m_pendingTokenTimings, timing);
            if (m_vocabularyBoosting) {
                appendClipped(m_vocabTimings, timing);
            } else {
                m_transcriptCache += timing.token;
            }
        }
    }
    if (!emissions->empty() && m_partialCallback) m_partialCallback(transcriptLocked());
    return {};
}

void StreamingUnifiedAsrManager::trimLocked()
{
    const std::int64_t keepFrom = m_windower.consumedSamples - m_config.windowSamples();
    if (m_samplesGlobalStart < keepFrom && static_cast<std::int64_t>(m_samples.size()) >= keepFrom - m_samplesGlobalStart) {
        m_samples.erase(m_samples.begin(), m_samples.begin() + (keepFrom - m_samplesGlobalStart));
        m_samplesGlobalStart = keepFrom;
    }
}

void StreamingUnifiedAsrManager::rescoreLocked(bool force)
{
    if (!m_vocabularyBoosting) return;
    const auto windowSamples = static_cast<std::size_t>(m_config.windowSamples());
    const auto drop = [&](std::size_t count) {
        count = std::min(count, m_vocabAudio.size());
        m_vocabAudio.erase(m_vocabAudio.begin(), m_vocabAudio.begin() + static_cast<std::ptrdiff_t>(count));
        m_vocabAudioGlobalStart += static_cast<std::int64_t>(count);
    };
    if (m_vocabTimings.empty()) {
        if (m_vocabAudio.size() > windowSamples) drop(m_vocabAudio.size() - windowSamples);
        return;
    }
    const double rate = static_cast<double>(m_config.sampleRate);
    if (!force && static_cast<double>(m_vocabAudio.size()) < rate * m_vocabSegmentSeconds) return;
    std::size_t cut = m_vocabTimings.size();
    if (!force) {
        std::optional<std::size_t> lastWordStart;
        for (std::size_t i = 0; i < m_vocabTimings.size(); ++i) {
            if (!m_vocabTimings[i].token.empty() && m_vocabTimings[i].token.front() == ' ') lastWordStart = i;
        }
        if (!lastWordStart || *lastWordStart < 1) return;
        cut = *lastWordStart;
    }
    const std::vector<TokenTiming> segment(m_vocabTimings.begin(), m_vocabTimings.begin() + static_cast<std::ptrdiff_t>(cut));
    std::string segmentText;
    for (const auto& timing : segment) segmentText += timing.token;
    const double offset = static_cast<double>(m_vocabAudioGlobalStart) / rate;
    std::vector<TokenTiming> local;
    for (const auto& timing : segment) {
        if (timing.startTime < offset) continue;
        TokenTiming shifted = timing;
        shifted.startTime -= offset;
        shifted.endTime = std::max(0.0, shifted.endTime - offset);
        local.push_back(std::move(shifted));
    }
    std::string newText = segmentText;
    if (local.size() == segment.size()) {
        if (auto output = m_vocabularyBoosting->rescore(segmentText, local, m_vocabAudio)) {
            newText = (!segmentText.empty() && segmentText.front() == ' ' ? " " : "") + output->text;
        }
    }
    m_rescoredTranscript += newText;
    m_vocabTimings.erase(m_vocabTimings.begin(), m_vocabTimings.begin() + static_cast<std::ptrdiff_t>(cut));
    if (!m_vocabTimings.empty()) {
        const auto keepFrom = static_cast<std::int64_t>(std::floor((m_vocabTimings.front().startTime - m_vocabPreRollSeconds) * rate));
        if (m_vocabAudioGlobalStart < keepFrom) drop(static_cast<std::size_t>(keepFrom - m_vocabAudioGlobalStart));
    } else {
        drop(m_vocabAudio.size());
    }
    if (newText != segmentText && m_partialCallback) m_partialCallback(transcriptLocked());
}

std::string StreamingUnifiedAsrManager::transcriptLocked() const
{
    if (!m_vocabularyBoosting) return trimBlanks(m_transcriptCache);
    std::string text = m_rescoredTranscript;
    for (const auto& timing : m_vocabTimings) text += timing.token;
    return trimBlanks(text);
}

std::string StreamingUnifiedAsrManager::getPartialTranscript() const
{
    const std::lock_guard guard(m_lock);
    return transcriptLocked();
}

std::vector<TokenTiming> StreamingUnifiedAsrManager::consumeTokenTimings()
{
    const std::lock_guard guard(m_lock);
    return std::exchange(m_pendingTokenTimings, {});
}

std::vector<WordTiming> StreamingUnifiedAsrManager::consumeWordTimings()
{
    return buildWordTimings(consumeTokenTimings());
}

std::expected<void, StreamingAsrError> StreamingUnifiedAsrManager::reset()
{
    const std::lock_guard guard(m_lock);
    resetLocked();
    if (m_models && m_models->rnntDecoder) return m_models->rnntDecoder->reset();
    return {};
}

void StreamingUnifiedAsrManager::resetLocked()
{
    m_samples.clear();
    m_samplesGlobalStart = 0;
    m_windower.consumedSamples = 0;
    m_windower.decodedFrames = 0;
    m_windower.finalFlushEmitted = false;
    m_transcriptCache.clear();
    m_pendingTokenTimings.clear();
    m_rescoredTranscript.clear();
    m_vocabTimings.clear();
    m_vocabAudio.clear();
    m_vocabAudioGlobalStart = 0;
}

void StreamingUnifiedAsrManager::cleanup()
{
    const std::lock_guard guard(m_lock);
    resetLocked();
    m_models.reset();
    m_logger.info("StreamingUnifiedAsrManager resources cleaned up");
}

void StreamingUnifiedAsrManager::setPartialTranscriptCallback(std::function<void(std::string)> callback)
{
    const std::lock_guard guard(m_lock);
    m_partialCallback = std::move(callback);
}

MLModelConfiguration StreamingUnifiedAsrManager::mlConfiguration() const
{
    const std::lock_guard guard(m_lock);
    return m_mlConfiguration;
}

std::size_t StreamingUnifiedAsrManager::bufferedSampleCount() const
{
    const std::lock_guard guard(m_lock);
    return m_samples.size();
}

UnifiedStreamingWindower StreamingUnifiedAsrManager::windower() const
{
    const std::lock_guard guard(m_lock);
    return m_windower;
}

}  // namespace vocalbrook
