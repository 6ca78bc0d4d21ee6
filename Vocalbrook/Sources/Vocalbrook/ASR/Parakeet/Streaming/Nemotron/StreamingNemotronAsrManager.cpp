#include "StreamingNemotronAsrManager.h"

#include "Vocalbrook/ModelNames.h"
#include "Vocalbrook/Shared/Download/ModelHub.h"
#include "Vocalbrook/Shared/MLModelConfigurationUtils.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace vocalbrook {

namespace fs = std::filesystem;

namespace {

StreamingAsrError nemotronModelError(const MLModelError& error)
{
    return StreamingAsrError::from(ASRError::modelFailed(error.userMessage()));
}

StreamingAsrError nemotronLoadError(const MLModelError& error)
{
    auto result = nemotronModelError(error);
    result.kind = StreamingAsrError::Kind::modelLoadFailed;
    return result;
}

StreamingAsrError nemotronFailed(std::string message)
{
    return StreamingAsrError::from(ASRError::processingFailed(std::move(message)));
}

// The first frame of a [1, H, U] output as [1, H, 1], read through its strides.
std::expected<MLMultiArray::Pointer, MLModelError> nemotronFirstStep(const MLMultiArray& output)
{
    return frameVector(output, 0);
}

// Index of the first largest value over the whole array, read as float32.
std::int64_t nemotronArgmax(const MLMultiArray& logits)
{
    std::int64_t best = 0;
    float bestValue = 0.0f;
    const std::int64_t count = logits.count();
    if (logits.dataType() == MLMultiArrayDataType::float32 && logits.isContiguous()) {
        const float* data = static_cast<const float*>(logits.dataPointer());
        const float* top = std::max_element(data, data + count);
        return count > 0 ? top - data : 0;
    }
    for (std::int64_t i = 0; i < count; ++i) {
        const float value = readFloat(logits, i);
        if (i == 0 || value > bestValue) {
            best = i;
            bestValue = value;
        }
    }
    return best;
}

}  // namespace

StreamingNemotronAsrManager::StreamingNemotronAsrManager(std::optional<MLModelConfiguration> configuration,
                                                         std::optional<NemotronChunkSize> requestedChunkSize)
    : m_requestedChunkSize(requestedChunkSize),
      m_mlConfiguration(configuration.value_or(MLModelConfiguration{MLComputeUnits::cpuAndNeuralEngine, true}))
{
}

std::string StreamingNemotronAsrManager::displayName() const
{
    const std::lock_guard guard(m_lock);
    return "Nemotron 0.6B (" + std::to_string(m_config.chunkMs) + "ms)";
}

std::expected<void, StreamingAsrError> StreamingNemotronAsrManager::loadModels()
{
    return loadModels(std::nullopt, std::nullopt, {});
}

std::expected<void, StreamingAsrError> StreamingNemotronAsrManager::loadModels(std::optional<fs::path> to,
                                                                               std::optional<MLModelConfiguration> configuration,
                                                                               ProgressHandler progressHandler)
{
    const std::lock_guard guard(m_lock);
    if (configuration) m_mlConfiguration = *configuration;
    const Repo repository = nemotronChunkSize::repo(m_requestedChunkSize.value_or(NemotronChunkSize::ms2240));
    const fs::path root = to ? *to : MLModelConfigurationUtils::defaultModelsDirectory();
    const fs::path folder = root / repo::folderName(repository);
    const std::set<std::string> required{std::string(ModelNames::NemotronStreaming::encoderInt8File),
                                         std::string(ModelNames::NemotronStreaming::decoderFile),
                                         std::string(ModelNames::NemotronStreaming::jointFile),
                                         std::string(ModelNames::NemotronStreaming::tokenizer)};
    ModelLoadOptions options;
    options.progressHandler = std::move(progressHandler);
    std::optional<StreamingAsrError> stepError;
    auto loaded = ModelHub::loadWithRecovery<void>(repository, root, required, options,
                                                   [&]() -> std::expected<void, DownloadError> {
                                                       stepError.reset();
                                                       if (auto done = loadFromFolderLocked(folder); !done) {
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

std::expected<void, StreamingAsrError> StreamingNemotronAsrManager::loadModels(const fs::path& folder)
{
    const std::lock_guard guard(m_lock);
    return loadFromFolderLocked(folder);
}

std::expected<void, StreamingAsrError> StreamingNemotronAsrManager::loadFromFolderLocked(const fs::path& folder)
{
    m_logger.info("Loading Nemotron CoreML models from " + folder.string() + "...");
    if (const fs::path metadata = folder / ModelNames::NemotronStreaming::metadata; fs::exists(metadata)) {
        auto config = NemotronStreamingConfig::load(metadata);
        if (!config) return std::unexpected(config.error());
        m_config = std::move(*config);
        m_logger.info("Loaded config: " + std::to_string(m_config.chunkMs) + "ms chunks, "
                      + std::to_string(m_config.chunkMelFrames) + " mel frames");
    }
    m_melExtractor = NemotronMelExtractor::make(m_config.melFeatures);
    auto encoder = MLModel::load(folder / ModelNames::NemotronStreaming::encoderInt8File, m_mlConfiguration);
    if (!encoder) return std::unexpected(nemotronLoadError(encoder.error()));
    m_encoder = std::move(*encoder);
    auto decoder = MLModel::load(folder / ModelNames::NemotronStreaming::decoderFile, m_mlConfiguration);
    if (!decoder) return std::unexpected(nemotronLoadError(decoder.error()));
    m_decoder = std::move(*decoder);
    auto joint = MLModel::load(folder / ModelNames::NemotronStreaming::jointFile, m_mlConfiguration);
    if (!joint) return std::unexpected(nemotronLoadError(joint.error()));
    m_joint = std::move(*joint);
    if (fs::exists(folder / ModelNames::NemotronStreaming::decoderJointFile)) {
        auto fused = MLModel::load(folder / ModelNames::NemotronStreaming::decoderJointFile, m_mlConfiguration);
        if (!fused) return std::unexpected(nemotronLoadError(fused.error()));
        m_decoderJoint = std::move(*fused);
        m_logger.info("Loaded fused decoder_joint (B1) — merged inner-loop path enabled");
    }
    auto tokenizer = Tokenizer::load(folder / ModelNames::NemotronStreaming::tokenizer);
    if (!tokenizer) return std::unexpected(StreamingAsrError::loadFailed(tokenizer.error().userMessage()));
    m_tokenizer = std::move(*tokenizer);
    if (auto reset = resetStatesLocked(); !reset) return reset;
    auto probe = encoderProducesNonZeroOutput();
    if (!probe) return std::unexpected(probe.error());
    if (!*probe) {
        return std::unexpected(StreamingAsrError::from(ASRError::encoderInstantiationFailed(
            "Nemotron int8 encoder returned all-zero output on a load-time probe; re-download or update the "
            "encoder model.")));
    }
    if (auto reset = resetStatesLocked(); !reset) return reset;
    m_logger.info("Nemotron models loaded successfully (" + std::to_string(m_config.chunkMs) + "ms chunks).");
    return {};
}

std::expected<void, StreamingAsrError> StreamingNemotronAsrManager::resetStatesLocked()
{
    auto caches = EncoderCacheManager::createInitialCaches({m_config.cacheChannelShape, m_config.cacheTimeShape, {1}});
    if (!caches) return std::unexpected(nemotronModelError(caches.error()));
    m_cacheChannel = std::move(caches->channel);
    m_cacheTime = std::move(caches->time);
    m_cacheLen = std::move(caches->len);
    m_cacheLen->setValue(0, 1);
    m_melCache.reset();
    const std::vector<std::int64_t> stateShape{m_config.decoderLayers, 1, m_config.decoderHidden};
    auto h = EncoderCacheManager::createZeroArray(stateShape, MLMultiArrayDataType::float32);
    if (!h) return std::unexpected(nemotronModelError(h.error()));
    m_hState = std::move(*h);
    auto c = EncoderCacheManager::createZeroArray(stateShape, MLMultiArrayDataType::float32);
    if (!c) return std::unexpected(nemotronModelError(c.error()));
    m_cState = std::move(*c);
    m_lastToken = static_cast<std::int32_t>(m_config.blankIdx);
    return {};
}

std::expected<void, StreamingAsrError> StreamingNemotronAsrManager::appendAudio(const AudioPCMBuffer& buffer)
{
    const std::lock_guard guard(m_lock);
    if (auto appended = StreamingAsrUtils::appendAudio(buffer, m_audioConverter, m_audioBuffer); !appended) {
        return std::unexpected(StreamingAsrError::from(ASRError::audioFailed(appended.error().userMessage())));
    }
    return {};
}

std::expected<void, StreamingAsrError> StreamingNemotronAsrManager::processBufferedAudio()
{
    const std::lock_guard guard(m_lock);
    return processBufferedLocked();
}

std::expected<std::string, StreamingAsrError> StreamingNemotronAsrManager::process(const AudioPCMBuffer& buffer)
{
    const std::lock_guard guard(m_lock);
    if (!m_melExtractor || !m_encoder || !m_decoder || !m_joint) {
        return std::unexpected(StreamingAsrError::from(ASRError::notInitialized()));
    }
    if (auto appended = StreamingAsrUtils::appendAudio(buffer, m_audioConverter, m_audioBuffer); !appended) {
        return std::unexpected(StreamingAsrError::from(ASRError::audioFailed(appended.error().userMessage())));
    }
    if (auto processed = processBufferedLocked(); !processed) return std::unexpected(processed.error());
    return std::string();
}

std::expected<void, StreamingAsrError> StreamingNemotronAsrManager::processBufferedLocked()
{
    if (!m_melExtractor || !m_encoder || !m_decoder || !m_joint) {
        return std::unexpected(StreamingAsrError::from(ASRError::notInitialized()));
    }
    const auto chunk = static_cast<std::size_t>(m_config.chunkSamples());
    while (m_audioBuffer.size() >= chunk) {
        if (auto decoded = processChunkLocked(std::span<const float>(m_audioBuffer).first(chunk)); !decoded) {
            return decoded;
        }
        m_audioBuffer.erase(m_audioBuffer.begin(), m_audioBuffer.begin() + static_cast<std::ptrdiff_t>(chunk));
    }
    return {};
}

std::expected<MLMultiArray::Pointer, StreamingAsrError> StreamingNemotronAsrManager::prependMelCache(const MLMultiArray& mel) const
{
    auto input = MLMultiArray::make({1, m_config.melFeatures, m_config.totalMelFrames}, MLMultiArrayDataType::float32);
    if (!input) return std::unexpected(nemotronModelError(input.error()));
    (*input)->resetData(0.0);
    float* out = static_cast<float*>((*input)->dataPointer());
    const auto& outStrides = (*input)->strides();
    const auto copy = [&](const MLMultiArray& source, std::int64_t count, std::int64_t from, std::int64_t to) {
        const float* in = static_cast<const float*>(source.dataPointer());
        const auto& strides = source.strides();
        const std::int64_t bands = std::min(m_config.melFeatures, source.shape().at(1));
        for (std::int64_t b = 0; b < bands; ++b) {
            for (std::int64_t j = 0; j < count; ++j) {
                out[b * outStrides[1] + (to + j) * outStrides[2]] = in[b * strides[1] + (from + j) * strides[2]];
            }
        }
    };
    if (m_melCache) {
        copy(*m_melCache, std::min(m_melCache->shape().at(2), m_config.totalMelFrames), 0, 0);
    }
    const std::int64_t n = std::max<std::int64_t>(
        0, std::min(m_config.totalMelFrames - m_config.preEncodeCache, mel.shape().at(2)));
    copy(mel, n, 0, m_config.preEncodeCache);
    return *input;
}

std::expected<MLMultiArray::Pointer, StreamingAsrError> StreamingNemotronAsrManager::extractMelCache(const MLMultiArray& mel) const
{
    const std::int64_t frames = mel.shape().at(2);
    const std::int64_t n = std::min(frames, m_config.preEncodeCache);
    auto cache = MLMultiArray::make({1, m_config.melFeatures, n}, MLMultiArrayDataType::float32);
    if (!cache) return std::unexpected(nemotronModelError(cache.error()));
    float* out = static_cast<float*>((*cache)->dataPointer());
    const float* in = static_cast<const float*>(mel.dataPointer());
    const auto& strides = mel.strides();
    const std::int64_t bands = std::min(m_config.melFeatures, mel.shape().at(1));
    for (std::int64_t b = 0; b < bands; ++b) {
        for (std::int64_t j = 0; j < n; ++j) out[b * n + j] = in[b * strides[1] + (frames - n + j) * strides[2]];
    }
    return *cache;
}

std::expected<void, StreamingAsrError> StreamingNemotronAsrManager::processChunkLocked(std::span<const float> samples)
{
    if (!m_melExtractor || !m_encoder || !m_decoder || !m_joint || !m_cacheChannel || !m_cacheTime || !m_cacheLen
        || !m_hState || !m_cState) {
        return std::unexpected(StreamingAsrError::from(ASRError::notInitialized()));
    }
    std::int32_t token = m_lastToken;
    MLMultiArray::Pointer h = m_hState;
    MLMultiArray::Pointer c = m_cState;

    auto mel = m_melExtractor->melSpectrogram(samples);
    if (!mel) return std::unexpected(nemotronModelError(mel.error()));
    auto melInput = prependMelCache(**mel);
    if (!melInput) return std::unexpected(melInput.error());
    const std::int32_t total[] = {static_cast<std::int32_t>(m_config.totalMelFrames)};
    auto melLength = int32Array({1}, total);
    if (!melLength) return std::unexpected(nemotronModelError(melLength.error()));
    const auto value = [](const MLMultiArray::Pointer& array) { return MLFeatureValue::fromMultiArray(array); };
    MLDictionaryFeatureProvider encoderInput({{"mel", value(*melInput)},
                                              {"mel_length", value(*melLength)},
                                              {"cache_channel", value(m_cacheChannel)},
                                              {"cache_time", value(m_cacheTime)},
                                              {"cache_len", value(m_cacheLen)}});
    auto encoderOutput = m_encoder->prediction(encoderInput);
    if (!encoderOutput) return std::unexpected(nemotronModelError(encoderOutput.error()));
    auto caches = EncoderCacheManager::extractCachesFromOutput(**encoderOutput, "cache_channel_out", "cache_time_out",
                                                               "cache_len_out");
    const auto encoded = arrayOutput(**encoderOutput, "encoded");
    if (!encoded) return std::unexpected(nemotronFailed("Encoder failed to produce output"));
    auto newMelCache = extractMelCache(**mel);
    if (!newMelCache) return std::unexpected(newMelCache.error());

    // Everything below lands in locals: a chunk that fails leaves the stream as it was, so the
    // retry passes its audio through the caches once and emits its tokens once.
    std::vector<std::int64_t> newIds;
    std::vector<TokenTiming> newTimings;
    const std::int64_t frames = encoded->shape().size() >= 3 ? encoded->shape()[2] : 0;
    const std::int32_t one[] = {1};
    for (std::int64_t t = 0; t < frames; ++t) {
        auto step = frameVector(*encoded, t);
        if (!step) return std::unexpected(nemotronModelError(step.error()));
        for (int symbols = 0; symbols < 10;) {
            const std::int32_t current[] = {token};
            auto tokenArray = int32Array({1, 1}, current);
            auto tokenLength = int32Array({1}, one);
            if (!tokenArray || !tokenLength) return std::unexpected(nemotronFailed("could not make the decoder inputs"));
            MLMultiArray::Pointer logits, hOut, cOut;
            if (m_decoderJoint) {
                MLDictionaryFeatureProvider input({{"token", value(*tokenArray)},
                                                   {"token_length", value(*tokenLength)},
                                                   {"h_in", value(h)},
                                                   {"c_in", value(c)},
                                                   {"encoder", value(*step)}});
                auto output = m_decoderJoint->prediction(input);
                if (!output) return std::unexpected(nemotronModelError(output.error()));
                logits = arrayOutput(**output, "logits");
                hOut = arrayOutput(**output, "h_out");
                cOut = arrayOutput(**output, "c_out");
                if (!logits || !hOut || !cOut) return std::unexpected(nemotronFailed("Fused decoder_joint failed"));
            } else {
                MLDictionaryFeatureProvider input({{"token", value(*tokenArray)},
                                                   {"token_length", value(*tokenLength)},
                                                   {"h_in", value(h)},
                                                   {"c_in", value(c)}});
                auto output = m_decoder->prediction(input);
                if (!output) return std::unexpected(nemotronModelError(output.error()));
                const auto decoderOut = arrayOutput(**output, "decoder_out");
                hOut = arrayOutput(**output, "h_out");
                cOut = arrayOutput(**output, "c_out");
                if (!decoderOut || !hOut || !cOut) return std::unexpected(nemotronFailed("Decoder failed"));
                auto sliced = nemotronFirstStep(*decoderOut);
                if (!sliced) return std::unexpected(nemotronModelError(sliced.error()));
                MLDictionaryFeatureProvider jointInput({{"encoder", value(*step)}, {"decoder", value(*sliced)}});
                auto jointOutput = m_joint->prediction(jointInput);
                if (!jointOutput) return std::unexpected(nemotronModelError(jointOutput.error()));
                logits = arrayOutput(**jointOutput, "logits");
                if (!logits) return std::unexpected(nemotronFailed("Joint failed"));
            }
            const std::int64_t k = nemotronArgmax(*logits);
            if (k == m_config.blankIdx) break;
            if (k > std::numeric_limits<std::int32_t>::max()) return std::unexpected(nemotronFailed("token index out of range"));
            newIds.push_back(k);
            TokenTiming timing;
            timing.token = m_tokenizer ? m_tokenizer->rawToken(k).value_or("") : "";
            timing.tokenId = static_cast<int>(k);
            timing.startTime = static_cast<double>(m_absoluteFrameBase + t) * 0.08;
            timing.endTime = timing.startTime + 0.08;
            timing.confidence = 1.0f;
            newTimings.push_back(std::move(timing));
            h = std::move(hOut);
            c = std::move(cOut);
            token = static_cast<std::int32_t>(k);
            ++symbols;
        }
    }

    if (caches.channel) m_cacheChannel = std::move(caches.channel);
    if (caches.time) m_cacheTime = std::move(caches.time);
    if (caches.len) m_cacheLen = std::move(caches.len);
    m_melCache = std::move(*newMelCache);
    m_absoluteFrameBase += frames;
    m_lastToken = token;
    m_hState = std::move(h);
    m_cState = std::move(c);
    m_accumulatedTokenIds.insert(m_accumulatedTokenIds.end(), newIds.begin(), newIds.end());
    m_accumulatedTokenTimings.insert(m_accumulatedTokenTimings.end(), newTimings.begin(), newTimings.end());
    if (!newIds.empty() && m_partialCallback && m_tokenizer) m_partialCallback(transcriptLocked());
    ++m_processedChunks;
    return {};
}

float StreamingNemotronAsrManager::probeValue(std::int64_t index) noexcept
{
    const float step = static_cast<float>(index % 17) * 0.01f;
    return step + 0.1f;
}

std::expected<bool, StreamingAsrError> StreamingNemotronAsrManager::encoderProducesNonZeroOutput() const
{
    if (!m_encoder || !m_cacheChannel || !m_cacheTime || !m_cacheLen) {
        return std::unexpected(StreamingAsrError::from(ASRError::notInitialized()));
    }
    auto mel = MLMultiArray::make({1, m_config.melFeatures, m_config.totalMelFrames}, MLMultiArrayDataType::float32);
    if (!mel) return std::unexpected(nemotronModelError(mel.error()));
    float* data = static_cast<float*>((*mel)->dataPointer());
    for (std::int64_t i = 0; i < (*mel)->count(); ++i) data[i] = probeValue(i);
    const std::int32_t total[] = {static_cast<std::int32_t>(m_config.totalMelFrames)};
    auto melLength = int32Array({1}, total);
    if (!melLength) return std::unexpected(nemotronModelError(melLength.error()));
    const auto value = [](const MLMultiArray::Pointer& array) { return MLFeatureValue::fromMultiArray(array); };
    MLDictionaryFeatureProvider input({{"mel", value(*mel)},
                                       {"mel_length", value(*melLength)},
                                       {"cache_channel", value(m_cacheChannel)},
                                       {"cache_time", value(m_cacheTime)},
                                       {"cache_len", value(m_cacheLen)}});
    auto output = m_encoder->prediction(input);
    if (!output) return std::unexpected(nemotronModelError(output.error()));
    const auto encoded = arrayOutput(**output, "encoded");
    if (!encoded) return std::unexpected(nemotronFailed("Encoder probe produced no `encoded` output"));
    for (std::int64_t i = 0; i < encoded->count(); ++i) {
        if (readFloat(*encoded, i) != 0.0f) return true;
    }
    return false;
}

std::expected<std::string, StreamingAsrError> StreamingNemotronAsrManager::finish()
{
    const std::lock_guard guard(m_lock);
    return finishLocked();
}

std::expected<StreamingNemotronAsrManager::FinishResult, StreamingAsrError> StreamingNemotronAsrManager::finishWithTokenTimings()
{
    const std::lock_guard guard(m_lock);
    auto text = finishLocked();
    if (!text) return std::unexpected(text.error());
    return FinishResult{std::move(*text), m_lastFinishTokenTimings};
}

std::expected<std::string, StreamingAsrError> StreamingNemotronAsrManager::finishLocked()
{
    if (!m_tokenizer || !m_melExtractor || !m_encoder || !m_decoder || !m_joint) {
        return std::unexpected(StreamingAsrError::from(ASRError::notInitialized()));
    }
    const auto chunk = static_cast<std::size_t>(m_config.chunkSamples());
    if (!m_audioBuffer.empty()) {
        if (m_audioBuffer.size() < chunk) m_audioBuffer.resize(chunk, 0.0f);
        if (auto decoded = processChunkLocked(std::span<const float>(m_audioBuffer).first(chunk)); !decoded) {
            return std::unexpected(decoded.error());
        }
        m_audioBuffer.clear();
    }
    std::string text = transcriptLocked();
    m_lastFinishTokenTimings = m_accumulatedTokenTimings;
    m_accumulatedTokenIds.clear();
    m_accumulatedTokenTimings.clear();
    return text;
}

std::expected<void, StreamingAsrError> StreamingNemotronAsrManager::reset()
{
    const std::lock_guard guard(m_lock);
    resetLocked();
    return {};
}

void StreamingNemotronAsrManager::resetLocked()
{
    m_audioBuffer.clear();
    m_accumulatedTokenIds.clear();
    m_processedChunks = 0;
    m_accumulatedTokenTimings.clear();
    m_absoluteFrameBase = 0;
    m_lastFinishTokenTimings.clear();
    if (auto reset = resetStatesLocked(); !reset) m_logger.error("Failed to reset states: " + reset.error().message);
}

void StreamingNemotronAsrManager::cleanup()
{
    const std::lock_guard guard(m_lock);
    resetLocked();
    m_melExtractor.reset();
    m_encoder.reset();
    m_decoder.reset();
    m_joint.reset();
    m_decoderJoint.reset();
    m_tokenizer.reset();
    m_cacheChannel.reset();
    m_cacheTime.reset();
    m_cacheLen.reset();
    m_melCache.reset();
    m_hState.reset();
    m_cState.reset();
    m_logger.info("StreamingNemotronAsrManager resources cleaned up");
}

void StreamingNemotronAsrManager::setPartialCallback(std::function<void(std::string)> callback)
{
    const std::lock_guard guard(m_lock);
    m_partialCallback = std::move(callback);
}

void StreamingNemotronAsrManager::setPartialTranscriptCallback(std::function<void(std::string)> callback)
{
    setPartialCallback(std::move(callback));
}

std::string StreamingNemotronAsrManager::transcriptLocked() const
{
    return m_tokenizer ? m_tokenizer->decode(m_accumulatedTokenIds) : std::string();
}

std::string StreamingNemotronAsrManager::getPartialTranscript() const
{
    const std::lock_guard guard(m_lock);
    return transcriptLocked();
}

std::vector<TokenTiming> StreamingNemotronAsrManager::getTokenTimings() const
{
    const std::lock_guard guard(m_lock);
    return m_accumulatedTokenTimings;
}

std::vector<std::int64_t> StreamingNemotronAsrManager::getTokenIds() const
{
    const std::lock_guard guard(m_lock);
    return m_accumulatedTokenIds;
}

NemotronStreamingConfig StreamingNemotronAsrManager::config() const
{
    const std::lock_guard guard(m_lock);
    return m_config;
}

MLModelConfiguration StreamingNemotronAsrManager::mlConfiguration() const
{
    const std::lock_guard guard(m_lock);
    return m_mlConfiguration;
}

std::size_t StreamingNemotronAsrManager::bufferedSampleCount() const
{
    const std::lock_guard guard(m_lock);
    return m_audioBuffer.size();
}

std::int64_t StreamingNemotronAsrManager::processedChunks() const
{
    const std::lock_guard guard(m_lock);
    return m_processedChunks;
}

}  // namespace vocalbrook
