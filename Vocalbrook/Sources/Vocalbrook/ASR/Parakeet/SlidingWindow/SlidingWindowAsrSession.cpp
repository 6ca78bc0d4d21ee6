#include "SlidingWindowAsrSession.h"

#include <string>

namespace vocalbrook {

namespace {

std::string nameOf(AudioSource source)
{
    return std::string(toString(source));
}

}  // namespace

SlidingWindowAsrSession::SlidingWindowAsrSession(StreamingEngineFactory engineFactory)
    : m_engineFactory(std::move(engineFactory))
{
    m_logger.info("Created new SlidingWindowAsrSession");
}

std::expected<void, SlidingWindowAsrFailure> SlidingWindowAsrSession::loadModels()
{
    const std::lock_guard guard(m_lock);
    return loadModelsLocked();
}

std::expected<void, SlidingWindowAsrFailure> SlidingWindowAsrSession::loadModelsLocked()
{
    if (m_loadedModels) {
        m_logger.info("Models already loaded, skipping initialization");
        return {};
    }
    m_logger.info("Loading ASR models for session...");
    auto folder = AsrModels::download(std::nullopt, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8);
    if (!folder) return std::unexpected(folder.error());
    auto models = AsrModels::load(*folder, std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8);
    if (!models) return std::unexpected(models.error());
    m_loadedModels = std::move(*models);
    m_logger.info("ASR models loaded successfully");
    return {};
}

std::expected<std::shared_ptr<SlidingWindowAsrManager>, SlidingWindowAsrFailure>
SlidingWindowAsrSession::createStream(AudioSource source, const SlidingWindowAsrConfig& config)
{
    const std::lock_guard guard(m_lock);
    if (const auto found = m_streams.find(source); found != m_streams.end()) {
        m_logger.warning("Stream already exists for source: " + nameOf(source) + ". Returning existing stream.");
        return found->second;
    }
    if (!m_loadedModels) {
        if (auto loaded = loadModelsLocked(); !loaded) return std::unexpected(loaded.error());
    }
    if (!m_loadedModels) return std::unexpected(SlidingWindowAsrError::modelsNotLoaded());
    m_logger.info("Creating new stream for source: " + nameOf(source));
    auto stream = std::make_shared<SlidingWindowAsrManager>(config);
    if (auto loaded = stream->loadModels(*m_loadedModels); !loaded) return std::unexpected(loaded.error());
    if (auto started = stream->startStreaming(source); !started) return std::unexpected(started.error());
    m_streams[source] = stream;
    return stream;
}

std::shared_ptr<SlidingWindowAsrManager> SlidingWindowAsrSession::getStream(AudioSource source) const
{
    const std::lock_guard guard(m_lock);
    const auto found = m_streams.find(source);
    return found == m_streams.end() ? nullptr : found->second;
}

void SlidingWindowAsrSession::removeStream(AudioSource source)
{
    const std::lock_guard guard(m_lock);
    if (m_streams.erase(source) > 0) m_logger.info("Removed stream for source: " + nameOf(source));
}

std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> SlidingWindowAsrSession::activeStreams() const
{
    const std::lock_guard guard(m_lock);
    return m_streams;
}

std::expected<std::shared_ptr<StreamingAsrManager>, SlidingWindowAsrFailure>
SlidingWindowAsrSession::createEngine(StreamingModelVariant variant, AudioSource source)
{
    const std::lock_guard guard(m_lock);
    if (const auto found = m_engines.find(source); found != m_engines.end()) {
        m_logger.warning("Engine already exists for source: " + nameOf(source) + ". Returning existing engine.");
        return found->second;
    }
    m_logger.info("Creating " + std::string(displayName(variant)) + " engine for source: " + nameOf(source));
    std::shared_ptr<StreamingAsrManager> engine = m_engineFactory ? m_engineFactory(variant, std::nullopt) : nullptr;
    if (!engine) {
        return std::unexpected(StreamingAsrError{StreamingAsrError::Kind::modelLoadFailed,
                                                 "no streaming engine is available for " + std::string(displayName(variant))});
    }
    if (auto loaded = engine->loadModels(); !loaded) return std::unexpected(loaded.error());
    m_engines[source] = engine;
    return engine;
}

std::shared_ptr<StreamingAsrManager> SlidingWindowAsrSession::getEngine(AudioSource source) const
{
    const std::lock_guard guard(m_lock);
    const auto found = m_engines.find(source);
    return found == m_engines.end() ? nullptr : found->second;
}

void SlidingWindowAsrSession::removeEngine(AudioSource source)
{
    const std::lock_guard guard(m_lock);
    if (m_engines.erase(source) > 0) m_logger.info("Removed engine for source: " + nameOf(source));
}

void SlidingWindowAsrSession::cleanup()
{
    const std::lock_guard guard(m_lock);
    m_logger.info("Cleaning up SlidingWindowAsrSession...");
    for (const auto& [source, stream] : m_streams) {
        stream->cancel();
        m_logger.info("Cancelled stream for source: " + nameOf(source));
    }
    for (const auto& [source, engine] : m_engines) {
        (void)engine->reset();  // a failed reset does not stop the clean-up
        m_logger.info("Reset engine for source: " + nameOf(source));
    }
    m_streams.clear();
    m_engines.clear();
    m_loadedModels.reset();
    m_logger.info("SlidingWindowAsrSession cleanup complete");
}

}  // namespace vocalbrook
