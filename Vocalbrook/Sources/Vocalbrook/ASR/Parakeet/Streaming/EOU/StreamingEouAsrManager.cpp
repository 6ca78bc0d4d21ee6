#include "StreamingEouAsrManager.h"

#include "Vocalbrook/ASR/Parakeet/Streaming/StreamingHelpers.h"
#include "Vocalbrook/ModelNames.h"
#include "Vocalbrook/Shared/Download/ModelHub.h"
#include "Vocalbrook/Shared/MLModelConfigurationUtils.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace vocalbrook {

namespace fs = std::filesystem;
namespace chunk = streamingChunkSize;

namespace {

constexpr std::int64_t kEouMelBands = 128;
constexpr std::string_view kEouFusedFile = "decoder_joint_decision_fused.mlmodelc";

StreamingAsrError eouModelError(const MLModelError& error)
{
    return StreamingAsrError::from(ASRError::modelFailed(error.userMessage()));
}

StreamingAsrError eouLoadError(const MLModelError& error)
{
    auto result = eouModelError(error);
    result.kind = StreamingAsrError::Kind::modelLoadFailed;
    return result;
}

StreamingAsrError eouAudioError(const AudioConverterError& error)
{
    return StreamingAsrError::from(ASRError::audioFailed(error.userMessage()));
}

AudioMelSpectrogram eouMakeFrontEnd()
{
    AudioMelSpectrogram::Configuration configuration;  // 16 kHz, 128 bands, 512/400/160, 0.97, 2^-24 additive
    configuration.windowPeriodic = false;
    configuration.padTo = 1;
    return AudioMelSpectrogram(configuration);
}

bool eouFusedRequested()
{
    const char* value = std::getenv("BROOK_EOU_FUSED");
    return value != nullptr && std::string_view(value) == "1";
}

}  // namespace

StreamingEouAsrManager::StreamingEouAsrManager(MLModelConfiguration configuration, StreamingChunkSize chunkSize,
                                               std::int64_t eouDebounceMs, bool debugFeatures, Options options)
    : m_melProcessor(eouMakeFrontEnd()),
      m_chunkSize(chunkSize),
      m_eouDebounceMs(eouDebounceMs),
      m_configuration(configuration),
      m_debugFeatures(debugFeatures),
      m_options(options)
{
    m_logger.info("Initialized with chunk size: " + std::to_string(chunk::durationMs(chunkSize))
                  + "ms, EOU debounce: " + std::to_string(eouDebounceMs) + "ms");
}

std::string StreamingEouAsrManager::displayName() const
{
    return "Parakeet EOU 120M (" + std::to_string(chunk::durationMs(m_chunkSize)) + "ms)";
}

std::expected<void, StreamingAsrError> StreamingEouAsrManager::loadModels()
{
    return loadModels(std::nullopt, std::nullopt, {});
}

std::expected<void, StreamingAsrError> StreamingEouAsrManager::loadModels(std::optional<fs::path> to,
                                                                          std::optional<MLModelConfiguration> configuration,
                                                                          ProgressHandler progressHandler)
{
    const std::lock_guard guard(m_lock);
    if (configuration) m_configuration = *configuration;
    const fs::path base = to ? *to : MLModelConfigurationUtils::defaultModelsDirectory("parakeet-eou-streaming");
    const Repo repository = m_chunkSize == StreamingChunkSize::ms160   ? Repo::parakeetEou160
                            : m_chunkSize == StreamingChunkSize::ms320 ? Repo::parakeetEou320
                                                                       : Repo::parakeetEou1280;
    const fs::path folder = base / repo::folderName(repository);
    ModelLoadOptions options;
    options.progressHandler = std::move(progressHandler);
    std::optional<StreamingAsrError> stepError;
    auto loaded = ModelHub::loadWithRecovery<void>(
        repository, base, ModelNames::ParakeetEOU::requiredModels(), options,
        [&]() -> std::expected<void, DownloadError> {
            stepError.reset();
            if (auto done = loadFromFolderLocked(folder); !done) {
                stepError = done.error();
                return std::unexpected(DownloadError::modelLoadFailed(folder.filename().string(), done.error().message));
            }
            return {};
        });
    if (loaded) return {};
    // The load step's own error when it was the last thing to fail.
    if (stepError && loaded.error().kind == DownloadError::Kind::modelLoadFailed) return std::unexpected(*stepError);
    return std::unexpected(StreamingAsrError::loadFailed(loaded.error().userMessage()));
}

std::expected<void, StreamingAsrError> StreamingEouAsrManager::loadModels(const fs::path& folder)
{
    const std::lock_guard guard(m_lock);
    return loadFromFolderLocked(folder);
}

std::expected<void, StreamingAsrError> StreamingEouAsrManager::loadFromFolderLocked(const fs::path& folder)
{
    m_logger.info("Loading CoreML models from " + folder.string() + "...");
    auto encoder = MLModel::load(folder / ModelNames::ParakeetEOU::encoderFile, m_configuration);
    if (!encoder) return std::unexpected(eouLoadError(encoder.error()));
    m_streamingEncoder = std::move(*encoder);
    auto decoder = MLModel::load(folder / ModelNames::ParakeetEOU::decoderFile, m_configuration);
    if (!decoder) return std::unexpected(eouLoadError(decoder.error()));
    m_decoder = std::move(*decoder);
    auto joint = MLModel::load(folder / ModelNames::ParakeetEOU::jointFile, m_configuration);
    if (!joint) return std::unexpected(eouLoadError(joint.error()));
    m_joint = std::move(*joint);
    auto tokenizer = Tokenizer::load(folder / ModelNames::ParakeetEOU::vocab);
    if (!tokenizer) return std::unexpected(StreamingAsrError::loadFailed(tokenizer.error().userMessage()));
    m_tokenizer = std::move(*tokenizer);

    std::shared_ptr<MLModel> fused;
    if (eouFusedRequested()) {
        if (fs::exists(folder / kEouFusedFile)) {
            auto loadedFused = MLModel::load(folder / kEouFusedFile, m_configuration);
            if (!loadedFused) return std::unexpected(eouLoadError(loadedFused.error()));
            fused = std::move(*loadedFused);
            m_logger.info("BROOK_EOU_FUSED=1: using fused decoder+joint_decision (1 dispatch per RNNT step)");
        } else {
            m_logger.warning("BROOK_EOU_FUSED=1 set but " + std::string(kEouFusedFile) + " not found in "
                             + folder.string() + "; using reference decoder+joint path");
        }
    }
    auto rnnt = RnntDecoder::make(m_decoder, m_joint, std::move(fused));
    if (!rnnt) return std::unexpected(eouLoadError(rnnt.error()));
    m_rnntDecoder = std::move(*rnnt);
    if (auto caches = makeFreshCachesLocked(); !caches) return caches;
    m_audioBuffer.clear();
    m_logger.info("Models loaded successfully.");
    return {};
}

std::expected<void, StreamingAsrError> StreamingEouAsrManager::makeFreshCachesLocked()
{
    auto preCache = EncoderCacheManager::createZeroArray({1, kEouMelBands, chunk::preCacheSize(m_chunkSize)},
                                                         MLMultiArrayDataType::float32);
    if (!preCache) return std::unexpected(eouLoadError(preCache.error()));
    auto caches = EncoderCacheManager::createInitialCaches({{17, 1, 70, 512}, {17, 1, 512, 8}, {1}});
    if (!caches) return std::unexpected(eouLoadError(caches.error()));
    m_preCache = std::move(*preCache);
    m_cacheLastChannel = std::move(caches->channel);
    m_cacheLastTime = std::move(caches->time);
    m_cacheLastChannelLen = std::move(caches->len);
    return {};
}

std::expected<void, StreamingAsrError> StreamingEouAsrManager::appendAudio(const AudioPCMBuffer& buffer)
{
    const std::lock_guard guard(m_lock);
    if (auto appended = StreamingAsrUtils::appendAudio(buffer, m_audioConverter, m_audioBuffer); !appended) {
        return std::unexpected(eouAudioError(appended.error()));
    }
    return {};
}

std::expected<void, StreamingAsrError> StreamingEouAsrManager::processBufferedAudio()
{
    const std::lock_guard guard(m_lock);
    return processBufferedLocked();
}

std::expected<std::string, StreamingAsrError> StreamingEouAsrManager::process(const AudioPCMBuffer& buffer)
{
    const std::lock_guard guard(m_lock);
    if (auto appended = StreamingAsrUtils::appendAudio(buffer, m_audioConverter, m_audioBuffer); !appended) {
        return std::unexpected(eouAudioError(appended.error()));
    }
    if (auto processed = processBufferedLocked(); !processed) return std::unexpected(processed.error());
    return std::string();
}

std::expected<void, StreamingAsrError> StreamingEouAsrManager::injectSilence(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0.0) {
        return std::unexpected(StreamingAsrError::from(
            ASRError::processingFailed("injectSilence needs a finite, non-negative number of seconds")));
    }
    const double samples = std::floor(seconds * 16000.0);
    const std::lock_guard guard(m_lock);
    if (samples > static_cast<double>(m_audioBuffer.max_size() - m_audioBuffer.size())) {
        return std::unexpected(
            StreamingAsrError::from(ASRError::processingFailed("injectSilence: too many seconds to buffer")));
    }
    m_audioBuffer.resize(m_audioBuffer.size() + static_cast<std::size_t>(samples), 0.0f);
    return {};
}

std::expected<void, StreamingAsrError> StreamingEouAsrManager::processBufferedLocked()
{
    const auto window = static_cast<std::size_t>(chunk::chunkSamples(m_chunkSize));
    const auto shift = static_cast<std::size_t>(chunk::shiftSamples(m_chunkSize));
    while (m_audioBuffer.size() >= window) {
        if (auto decoded = decodeWindowLocked(std::span<const float>(m_audioBuffer).first(window)); !decoded) {
            return decoded;
        }
        m_audioBuffer.erase(m_audioBuffer.begin(),
                            m_audioBuffer.begin() + static_cast<std::ptrdiff_t>(std::min(shift, m_audioBuffer.size())));
    }
    return {};
}

std::expected<void, StreamingAsrError> StreamingEouAsrManager::decodeWindowLocked(std::span<const float> window)
{
    if (!m_streamingEncoder || !m_preCache || !m_cacheLastChannel || !m_cacheLastTime || !m_cacheLastChannelLen
        || !m_rnntDecoder) {
        return std::unexpected(StreamingAsrError::from(ASRError::notInitialized()));
    }
    auto features = m_melProcessor.computeFlat(window, 0.0f);
    const std::int64_t frames = features.numFrames;
    auto audioSignal = MLMultiArray::make({1, kEouMelBands, frames}, MLMultiArrayDataType::float32);
    if (!audioSignal) return std::unexpected(eouModelError(audioSignal.error()));
    std::memcpy((*audioSignal)->dataPointer(), features.mel.data(),
                std::min<std::size_t>(features.mel.size(), static_cast<std::size_t>(kEouMelBands * frames)) * sizeof(float));
    const std::int32_t length[] = {static_cast<std::int32_t>(frames)};
    auto audioLength = int32Array({1}, length);
    if (!audioLength) return std::unexpected(eouModelError(audioLength.error()));

    const auto value = [](const MLMultiArray::Pointer& array) { return MLFeatureValue::fromMultiArray(array); };
    MLDictionaryFeatureProvider input({{"audio_signal", value(*audioSignal)},
                                       {"audio_length", value(*audioLength)},
                                       {"pre_cache", value(m_preCache)},
                                       {"cache_last_channel", value(m_cacheLastChannel)},
                                       {"cache_last_time", value(m_cacheLastTime)},
                                       {"cache_last_channel_len", value(m_cacheLastChannelLen)}});
    auto output = m_streamingEncoder->prediction(input, MLPredictionOptions{});
    if (!output) return std::unexpected(eouModelError(output.error()));

    // Nothing of the stream changes until the whole window has decoded: a failed window is
    // retried from the same caches and decoder state, so its audio passes through them once.
    auto newPreCache = arrayOutput(**output, "new_pre_cache");
    auto caches = EncoderCacheManager::extractCachesFromOutput(**output, "new_cache_last_channel",
                                                               "new_cache_last_time", "new_cache_last_channel_len");
    const auto encoded = arrayOutput(**output, "encoded_output");
    if (!encoded) return std::unexpected(StreamingAsrError::from(ASRError::processingFailed("Missing encoder output")));

    const RnntDecoder::State before = m_rnntDecoder->state();
    auto decoded = m_rnntDecoder->decodeWithEOU(*encoded, 0.0, 0, chunk::validOutputLen(m_chunkSize));
    if (!decoded) {
        m_rnntDecoder->restoreState(before);
        return std::unexpected(StreamingAsrError{StreamingAsrError::Kind::processingFailed, decoded.error().userMessage()});
    }

    if (newPreCache) m_preCache = std::move(newPreCache);
    if (caches.channel) m_cacheLastChannel = std::move(caches.channel);
    if (caches.time) m_cacheLastTime = std::move(caches.time);
    if (caches.len) m_cacheLastChannelLen = std::move(caches.len);
    if (m_debugFeatures) m_debugFeatureBuffer.insert(m_debugFeatureBuffer.end(), features.mel.begin(), features.mel.end());

    const auto& ids = decoded->tokenIds;
    const bool emitted = !ids.empty();
    m_accumulatedTokenIds.insert(m_accumulatedTokenIds.end(), ids.begin(), ids.end());
    if (m_tokenizer && emitted) {
        for (const auto id : ids) {
            auto piece = m_tokenizer->piece(id);
            m_accumulatedRawTokenStrings.push_back(piece ? std::move(*piece) : "<id:" + std::to_string(id) + ">");
        }
    }
    if (emitted) {
        const std::int64_t valid = chunk::validOutputLen(m_chunkSize);
        const auto frameMs = static_cast<std::int64_t>(
            std::llround(static_cast<double>(chunk::shiftSamples(m_chunkSize)) * 1000.0 / static_cast<double>(valid * 16000)));
        const auto times = computeTokenTimestampsMs(m_processedChunks * valid, decoded->tokenFrames, frameMs);
        m_accumulatedTokenTimestampsMs.insert(m_accumulatedTokenTimestampsMs.end(), times.begin(), times.end());
        if (m_partialCallback && m_tokenizer) m_partialCallback(transcriptLocked());
    }
    m_totalSamplesProcessed += chunk::shiftSamples(m_chunkSize);
    debounceLocked(emitted, decoded->eouDetected);
    ++m_processedChunks;
    return {};
}

void StreamingEouAsrManager::debounceLocked(bool emittedTokens, bool decoderReportedEou)
{
    if (emittedTokens) {
        m_eouFirstDetectedAt.reset();
        if (m_options.startNewUtteranceAfterEou) m_eouDetected = false;
        return;
    }
    if (m_eouDetected || (!m_eouFirstDetectedAt && !decoderReportedEou)) return;
    const std::int64_t position = m_totalSamplesProcessed;
    const std::int64_t start = m_eouFirstDetectedAt.value_or(position);
    m_eouFirstDetectedAt = start;
    if ((position - start) * 1000 / 16000 < m_eouDebounceMs) return;

    m_eouDetected = true;
    const std::int64_t at = position * 1000 / 16000;
    m_logger.info("EOU confirmed at chunk " + std::to_string(m_processedChunks) + " (" + std::to_string(at) + "ms)");
    m_accumulatedEouTimestampsMs.push_back(at);
    if (m_eouCallback && m_tokenizer) m_eouCallback(transcriptLocked());
    if (m_options.startNewUtteranceAfterEou) {
        m_accumulatedTokenIds.clear();
        m_accumulatedTokenTimestampsMs.clear();
        m_accumulatedRawTokenStrings.clear();
    }
}

std::expected<std::string, StreamingAsrError> StreamingEouAsrManager::finish()
{
    const std::lock_guard guard(m_lock);
    const auto window = static_cast<std::size_t>(chunk::chunkSamples(m_chunkSize));
    if (!m_audioBuffer.empty()) {
        if (m_audioBuffer.size() < window) m_audioBuffer.resize(window, 0.0f);
        if (auto decoded = decodeWindowLocked(std::span<const float>(m_audioBuffer).first(window)); !decoded) {
            return std::unexpected(decoded.error());
        }
        m_audioBuffer.clear();
    }
    if (!m_tokenizer) return std::string();
    std::string transcript = transcriptLocked();
    m_accumulatedTokenIds.clear();
    m_accumulatedTokenTimestampsMs.clear();
    m_accumulatedRawTokenStrings.clear();
    m_accumulatedEouTimestampsMs.clear();
    return transcript;
}

std::expected<void, StreamingAsrError> StreamingEouAsrManager::reset()
{
    const std::lock_guard guard(m_lock);
    resetLocked();
    return {};
}

void StreamingEouAsrManager::resetLocked()
{
    m_audioBuffer.clear();
    m_accumulatedTokenIds.clear();
    m_accumulatedTokenTimestampsMs.clear();
    m_accumulatedRawTokenStrings.clear();
    m_accumulatedEouTimestampsMs.clear();
    m_debugFeatureBuffer.clear();
    m_processedChunks = 0;
    m_totalSamplesProcessed = 0;
    m_eouDetected = false;
    m_eouFirstDetectedAt.reset();
    (void)makeFreshCachesLocked();  // on failure the old caches stay
    if (m_rnntDecoder) (void)m_rnntDecoder->resetState();
}

void StreamingEouAsrManager::cleanup()
{
    const std::lock_guard guard(m_lock);
    resetLocked();
    m_streamingEncoder.reset();
    m_decoder.reset();
    m_joint.reset();
    m_rnntDecoder.reset();
    m_tokenizer.reset();
    m_preCache.reset();
    m_cacheLastChannel.reset();
    m_cacheLastTime.reset();
    m_cacheLastChannelLen.reset();
    m_logger.info("StreamingEouAsrManager resources cleaned up");
}

void StreamingEouAsrManager::setEouCallback(TextCallback callback)
{
    const std::lock_guard guard(m_lock);
    m_eouCallback = std::move(callback);
}

void StreamingEouAsrManager::setPartialCallback(TextCallback callback)
{
    const std::lock_guard guard(m_lock);
    m_partialCallback = std::move(callback);
}

void StreamingEouAsrManager::setPartialTranscriptCallback(std::function<void(std::string)> callback)
{
    setPartialCallback(std::move(callback));
}

std::string StreamingEouAsrManager::transcriptLocked() const
{
    return m_tokenizer ? m_tokenizer->decode(m_accumulatedTokenIds) : std::string();
}

std::string StreamingEouAsrManager::getPartialTranscript() const
{
    const std::lock_guard guard(m_lock);
    return transcriptLocked();
}

std::vector<std::int64_t> StreamingEouAsrManager::getTokenTimestampsMs() const
{
    const std::lock_guard guard(m_lock);
    return m_accumulatedTokenTimestampsMs;
}

std::vector<std::string> StreamingEouAsrManager::getRawTokenStrings() const
{
    const std::lock_guard guard(m_lock);
    return m_accumulatedRawTokenStrings;
}

std::vector<std::int64_t> StreamingEouAsrManager::getEouTimestampsMs() const
{
    const std::lock_guard guard(m_lock);
    return m_accumulatedEouTimestampsMs;
}

std::vector<std::int64_t> StreamingEouAsrManager::getTokenIds() const
{
    const std::lock_guard guard(m_lock);
    return m_accumulatedTokenIds;
}

std::expected<void, StreamingAsrError> StreamingEouAsrManager::saveDebugFeatures(const fs::path& file) const
{
    const std::lock_guard guard(m_lock);
    const nlohmann::json document = {{"mel_features", m_debugFeatureBuffer}, {"count", m_debugFeatureBuffer.size()}};
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << document.dump(2);
    out.close();
    if (!out) {
        return std::unexpected(StreamingAsrError::from(ASRError::fileAccessFailed(file, "could not write the features")));
    }
    m_logger.info("Dumped " + std::to_string(m_debugFeatureBuffer.size()) + " features to " + file.string());
    return {};
}

std::vector<std::int64_t> StreamingEouAsrManager::computeTokenTimestampsMs(std::int64_t baseFrame,
                                                                           std::span<const std::int64_t> tokenFrames,
                                                                           std::int64_t frameDurationMs)
{
    std::vector<std::int64_t> times;
    times.reserve(tokenFrames.size());
    for (const auto frame : tokenFrames) times.push_back((baseFrame + frame) * frameDurationMs);
    return times;
}

std::int64_t StreamingEouAsrManager::eouDebounceMs() const
{
    const std::lock_guard guard(m_lock);
    return m_eouDebounceMs;
}

void StreamingEouAsrManager::setEouDebounceMs(std::int64_t milliseconds)
{
    const std::lock_guard guard(m_lock);
    m_eouDebounceMs = milliseconds;
}

MLModelConfiguration StreamingEouAsrManager::configuration() const
{
    const std::lock_guard guard(m_lock);
    return m_configuration;
}

void StreamingEouAsrManager::setConfiguration(MLModelConfiguration configuration)
{
    const std::lock_guard guard(m_lock);
    m_configuration = configuration;
}

bool StreamingEouAsrManager::eouDetected() const
{
    const std::lock_guard guard(m_lock);
    return m_eouDetected;
}

std::size_t StreamingEouAsrManager::bufferedSampleCount() const
{
    const std::lock_guard guard(m_lock);
    return m_audioBuffer.size();
}

std::int64_t StreamingEouAsrManager::processedChunks() const
{
    const std::lock_guard guard(m_lock);
    return m_processedChunks;
}

bool StreamingEouAsrManager::usesFusedDecoder() const
{
    const std::lock_guard guard(m_lock);
    return m_rnntDecoder && m_rnntDecoder->usesFusedModel();
}

}  // namespace vocalbrook
