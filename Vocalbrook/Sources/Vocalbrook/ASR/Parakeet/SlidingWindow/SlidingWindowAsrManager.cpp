#include "SlidingWindowAsrManager.h"

#include "Vocalbrook/Shared/NumberText.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>

namespace vocalbrook {

namespace {

// Characters as a reader counts them: grapheme clusters.
std::size_t characterCount(const std::string& text)
{
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> clusters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !clusters) return static_cast<std::size_t>(unicode.countChar32());
    clusters->setText(unicode);
    std::size_t count = 0;
    for (std::int32_t at = clusters->next(); at != icu::BreakIterator::DONE; at = clusters->next()) ++count;
    return count;
}

}  // namespace

SlidingWindowAsrManager::SlidingWindowAsrManager(SlidingWindowAsrConfig config,
                                                 VocabularyBoostingFactory boostingFactory,
                                                 DecoderStateMaker decoderStateMaker)
    : m_audioConverter(std::optional<AudioFormat>{}), m_config(std::move(config)),
      m_boostingFactory(std::move(boostingFactory)), m_decoderStateMaker(std::move(decoderStateMaker))
{
    m_logger.info("Initialized SlidingWindowAsrManager with config: chunk=" + numbertext::shortest(m_config.chunkSeconds)
                  + "s left=" + numbertext::shortest(m_config.leftContextSeconds)
                  + "s right=" + numbertext::shortest(m_config.rightContextSeconds) + "s");
}

SlidingWindowAsrManager::~SlidingWindowAsrManager()
{
    // The task uses the members below; it must be gone before they are.
    {
        const std::lock_guard guard(m_taskLock);
        m_recognizerTask.request_stop();
    }
    m_input.close();
    joinTask();
}

std::expected<void, SlidingWindowAsrFailure>
SlidingWindowAsrManager::loadModels(std::optional<std::filesystem::path> folder, AsrModelsProgressHandler progressHandler)
{
    m_logger.info("Loading ASR models...");
    auto downloaded = AsrModels::download(std::move(folder), false, AsrModelVersion::v3,
                                          ParakeetEncoderPrecision::int8, progressHandler);
    if (!downloaded) return std::unexpected(downloaded.error());
    auto loaded = AsrModels::load(*downloaded, std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8,
                                  std::nullopt, progressHandler);
    if (!loaded) return std::unexpected(loaded.error());
    return loadModels(*loaded);
}

std::expected<void, SlidingWindowAsrFailure> SlidingWindowAsrManager::loadModels(const AsrModels& models)
{
    m_logger.info("Loading SlidingWindowAsrManager with provided models");
    auto manager = std::make_shared<AsrManager>(m_config.asrConfig());
    // Loaded before it is stored, so that a running task never decodes on a recogniser still loading.
    manager->loadModels(models);
    {
        const std::lock_guard guard(m_lock);
        m_asrManager = std::move(manager);
    }
    m_logger.info("SlidingWindowAsrManager loaded successfully");
    return {};
}

std::expected<void, SlidingWindowAsrFailure>
SlidingWindowAsrManager::configureVocabularyBoosting(const CustomVocabularyContext& vocabulary,
                                                     const CtcModels& ctcModels,
                                                     const std::optional<VocabularyRescorer::Config>& config)
{
    if (!m_boostingFactory) return std::unexpected(VocabularyBoostingError{VocabularyBoostingError::Kind::unavailable, {}});
    auto session = m_boostingFactory(vocabulary, ctcModels, config);
    if (!session) return std::unexpected(session.error());
    const std::size_t terms = vocabulary.terms.size();
    {
        const std::lock_guard guard(m_lock);
        m_vocabularyBoosting = std::move(*session);
    }
    m_logger.info("Vocabulary boosting configured with " + std::to_string(terms)
                  + " terms (isLargeVocab: " + (terms > 10 ? "true" : "false") + ")");
    return {};
}

std::expected<void, SlidingWindowAsrFailure> SlidingWindowAsrManager::startStreaming(AudioSource source)
{
    {
        const std::lock_guard guard(m_lock);
        if (auto valid = m_config.validate(); !valid) return std::unexpected(valid.error());
        if (!m_asrManager) return std::unexpected(ASRError::notInitialized());
        m_logger.info("Starting sliding-window ASR engine for source: " + std::string(toString(source)) + "...");
        m_audioSource = source;
        replaceDecoderState();
        m_accumulatedTokens.clear();
        m_accumulatedTokenTimestamps.clear();
        m_lastWindowRenderedLastWord.reset();
        m_failedWindowCount = 0;
        m_lastWindowError.reset();
    }
    {
        // One task per recogniser: a second consumer of the one input queue would split its buffers.
        const std::lock_guard guard(m_taskLock);
        if (!m_recognizerTask.joinable()) {
            m_recognizerTask = std::jthread([this](std::stop_token stop) { recognitionTask(std::move(stop)); });
        }
    }
    m_logger.info("Sliding-window ASR engine started successfully");
    return {};
}

std::int64_t SlidingWindowAsrManager::queuedSamplesOf(const AudioPCMBuffer& buffer) const
{
    const double samples = std::ceil(static_cast<double>(buffer.frameLength()) * SlidingWindowAsrConfig::sampleRate
                                     / buffer.format().sampleRate);
    return static_cast<std::int64_t>(samples);
}

void SlidingWindowAsrManager::streamAudio(AudioPCMBuffer buffer)
{
    if (m_input.isClosed()) return;
    const std::int64_t samples = queuedSamplesOf(buffer);
    constexpr auto limit = static_cast<std::int64_t>(maxQueuedSeconds * SlidingWindowAsrConfig::sampleRate);
    std::int64_t queued = m_queuedSamples.load();
    do {
        if (queued + samples > limit) {
            // The decodes have fallen two minutes behind: the loss must show, not grow memory.
            m_droppedBuffers.fetch_add(1);
            attemptErrorRecovery(SlidingWindowAsrError::bufferOverflow());
            return;
        }
    } while (!m_queuedSamples.compare_exchange_weak(queued, queued + samples));
    if (!m_input.push(std::move(buffer))) m_queuedSamples.fetch_sub(samples);
}

SlidingWindowAsrManager::UpdateChannel SlidingWindowAsrManager::transcriptionUpdates()
{
    auto channel = std::make_shared<ClosableQueue<SlidingWindowTranscriptionUpdate>>();
    const std::lock_guard guard(m_lock);
    m_updates = channel;
    return channel;
}

void SlidingWindowAsrManager::publish(SlidingWindowTranscriptionUpdate update)
{
    if (!m_updates) return;
    // A channel its consumer closed takes nothing more until the next read.
    if (!m_updates->push(std::move(update))) m_updates.reset();
}

void SlidingWindowAsrManager::joinTask()
{
    const std::lock_guard guard(m_taskLock);
    if (m_recognizerTask.joinable()) m_recognizerTask.join();
}

std::expected<std::string, SlidingWindowAsrFailure> SlidingWindowAsrManager::finish()
{
    m_logger.info("Finishing sliding-window ASR...");
    m_input.close();
    joinTask();  // the task ends after its flush

    const std::lock_guard guard(m_lock);
    if (m_processedChunks == 0 && m_lastWindowError) {
        m_logger.error("All " + std::to_string(m_failedWindowCount)
                       + " window(s) failed to process; throwing last error instead of returning an empty transcript");
        return std::unexpected(*m_lastWindowError);
    }
    if (m_failedWindowCount > 0) {
        m_logger.warning(std::to_string(m_failedWindowCount)
                         + " window(s) failed during streaming; transcript may be missing segments");
    }
    std::string text;
    if (!m_vocabularyBoosting && !m_accumulatedTokens.empty() && m_asrManager) {
        text = m_asrManager->convertTokensToText(m_accumulatedTokens);
    } else {
        text = appendingVolatile(m_confirmedTranscript, m_volatileTranscript);
    }
    m_logger.info("Final transcription: " + std::to_string(characterCount(text)) + " characters");
    return text;
}

void SlidingWindowAsrManager::reset()
{
    const std::lock_guard guard(m_lock);
    m_volatileTranscript.clear();
    m_confirmedTranscript.clear();
    m_processedChunks = 0;
    m_failedWindowCount = 0;
    m_lastWindowError.reset();
    m_sampleBuffer.clear();
    m_bufferStartIndex = 0;
    m_nextWindowCenterStart = 0;
    if (m_asrManager) replaceDecoderState();
    m_accumulatedTokens.clear();
    m_accumulatedTokenTimestamps.clear();
    m_lastWindowRenderedLastWord.reset();
    m_logger.info("SlidingWindowAsrManager reset for source: " + std::string(toString(m_audioSource)));
}

void SlidingWindowAsrManager::cancel()
{
    {
        const std::lock_guard guard(m_taskLock);
        m_recognizerTask.request_stop();
    }
    m_input.close();
    joinTask();  // prompt: the decode in progress checks the stop token before every model run
    {
        const std::lock_guard guard(m_lock);
        if (m_updates) {
            m_updates->close();
            m_updates.reset();
        }
    }
    m_logger.info("SlidingWindowAsrManager cancelled");
}

void SlidingWindowAsrManager::cleanup()
{
    cancel();
    {
        const std::lock_guard guard(m_lock);
        if (m_asrManager) {
            m_asrManager->cleanup();
            m_asrManager.reset();
        }
    }
    m_logger.info("SlidingWindowAsrManager resources cleaned up");
}

AudioSource SlidingWindowAsrManager::source() const
{
    const std::lock_guard guard(m_lock);
    return m_audioSource;
}

std::string SlidingWindowAsrManager::volatileTranscript() const
{
    const std::lock_guard guard(m_lock);
    return m_volatileTranscript;
}

std::string SlidingWindowAsrManager::confirmedTranscript() const
{
    const std::lock_guard guard(m_lock);
    return m_confirmedTranscript;
}

void SlidingWindowAsrManager::recognitionTask(std::stop_token stop)
{
    m_logger.info("Recognition task started, waiting for audio...");
    while (!stop.stop_requested()) {
        std::optional<AudioPCMBuffer> buffer = m_input.pop();
        if (!buffer) break;
        m_queuedSamples.fetch_sub(queuedSamplesOf(*buffer));
        if (stop.stop_requested()) return;

        std::vector<float> samples;
        if (m_audioConverter.isTargetFormat(buffer->format())) {
            if (const float* data = buffer->floatChannelData(0); data && buffer->frameLength() > 0) {
                samples.assign(data, data + buffer->frameLength());
            }
        } else {
            auto converted = m_audioConverter.convertBuffer(*buffer, m_audioConverter.targetFormat());
            if (!converted) {
                if (stop.stop_requested()) return;
                const auto error = SlidingWindowAsrError::audioBufferProcessingFailed(converted.error().userMessage());
                m_logger.error("Audio buffer processing error: " + error.userMessage());
                const std::lock_guard guard(m_lock);
                attemptErrorRecovery(error);
                continue;
            }
            samples = std::move(*converted);
        }
        const std::lock_guard guard(m_lock);
        appendSamplesAndProcess(samples, stop);
    }
    // Cancelled: nothing more is decoded.
    if (stop.stop_requested()) return;
    {
        const std::lock_guard guard(m_lock);
        flushRemaining(stop);
    }
    m_logger.info("Recognition task completed");
}

// Recovery runs under m_lock, except for bufferOverflow from streamAudio, whose recovery only logs.
void SlidingWindowAsrManager::attemptErrorRecovery(const SlidingWindowAsrError& error)
{
    m_logger.warning("Attempting error recovery for: " + error.userMessage());
    using Kind = SlidingWindowAsrError::Kind;
    switch (error.kind) {
    case Kind::streamAlreadyExists: m_logger.error("Stream already exists - cannot recover automatically"); break;
    case Kind::audioBufferProcessingFailed: m_logger.info("Recovering from audio buffer error"); break;
    case Kind::audioConversionFailed: m_logger.info("Recovering from audio conversion error"); break;
    case Kind::modelProcessingFailed:
        m_logger.info("Recovering from model processing error - resetting decoder state");
        resetDecoderForRecovery();
        break;
    case Kind::invalidConfiguration: m_logger.error("Configuration error cannot be recovered automatically"); break;
    case Kind::modelsNotLoaded: m_logger.error("Models not loaded - cannot recover automatically"); break;
    case Kind::bufferOverflow: m_logger.info("Buffer overflow handled automatically"); break;
    }
}

void SlidingWindowAsrManager::resetDecoderForRecovery()
{
    if (!m_asrManager) return;
    replaceDecoderState();
    if (m_decoderState) m_logger.info("Successfully reset decoder state during error recovery");
}

// A state that cannot be made leaves none: the next window tries again and fails if it cannot.
void SlidingWindowAsrManager::replaceDecoderState()
{
    const int layers = m_asrManager ? m_asrManager->decoderLayerCount() : 2;
    auto state = m_decoderStateMaker(layers);
    if (!state) {
        m_decoderState.reset();
        m_logger.error(state.error().userMessage());
        return;
    }
    m_decoderState = std::move(*state);
}

}  // namespace vocalbrook
