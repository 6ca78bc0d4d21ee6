#pragma once

#include "Vocalbrook/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.h"
#include "Vocalbrook/ASR/Parakeet/Streaming/StreamingManagerFactory.h"
#include "Vocalbrook/ASR/StreamingAsrManager.h"
#include "Vocalbrook/Shared/AppLogger.h"

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace vocalbrook {

// Several live recognitions at once, one per audio source: the batch model set is loaded once and
// shared by a sliding-window recogniser per source; a source may also hold one streaming engine.
//
// One mutex serialises every operation, held also while models load and a recogniser or engine
// starts: a second creation for the same source waits for the first and then finds its result,
// so two recognisers for one source cannot both start.
class SlidingWindowAsrSession {
public:
    // The streaming recognisers' factory, by default the package's own; an empty one makes
    // createEngine fail.
    explicit SlidingWindowAsrSession(StreamingEngineFactory engineFactory = defaultStreamingEngineFactory());
    SlidingWindowAsrSession(const SlidingWindowAsrSession&) = delete;
    SlidingWindowAsrSession& operator=(const SlidingWindowAsrSession&) = delete;

    // Downloads (v3, int8, the default folder) and loads the shared set, once.
    std::expected<void, SlidingWindowAsrFailure> loadModels();

    // The source's recogniser; made, loaded and started when there is none. An existing one is
    // returned as it is, whatever configuration is given.
    std::expected<std::shared_ptr<SlidingWindowAsrManager>, SlidingWindowAsrFailure>
    createStream(AudioSource source, const SlidingWindowAsrConfig& config);
    std::shared_ptr<SlidingWindowAsrManager> getStream(AudioSource source) const;
    // Forgets the stream; the caller cancels or cleans it up.
    void removeStream(AudioSource source);
    std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> activeStreams() const;

    // The source's engine; made and loaded when there is none (the variant is not checked
    // against an existing one). Engines load their own models.
    std::expected<std::shared_ptr<StreamingAsrManager>, SlidingWindowAsrFailure>
    createEngine(StreamingModelVariant variant, AudioSource source);
    std::shared_ptr<StreamingAsrManager> getEngine(AudioSource source) const;
    // Forgets the engine; it is neither reset nor cleaned up.
    void removeEngine(AudioSource source);

    // Cancels every stream, resets every engine and forgets them and the models; the session can
    // be used again.
    void cleanup();

private:
    std::expected<void, SlidingWindowAsrFailure> loadModelsLocked();

    AppLogger m_logger{"SlidingWindowSession"};
    StreamingEngineFactory m_engineFactory;
    mutable std::mutex m_lock;
    std::optional<AsrModels> m_loadedModels;
    std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> m_streams;
    std::map<AudioSource, std::shared_ptr<StreamingAsrManager>> m_engines;
};

}  // namespace vocalbrook
