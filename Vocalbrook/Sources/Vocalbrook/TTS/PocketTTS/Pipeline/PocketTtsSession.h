#pragma once

#include "PocketTtsKVCache.h"
#include "PocketTtsMimiDecoder.h"
#include "PocketTtsStateEngine.h"
#include "PocketTtsStreaming.h"

#include <Vocalbrook/Shared/ClosableQueue.h>

#include <memory>
#include <optional>
#include <string>

namespace vocalbrook {

// A long-lived session for one voice: text is enqueued piece by piece while frames come out.
// Every chunk starts from the voice's conditioning; the Mimi state and the random source run
// on for the whole session, so a seed reproduces it. Dropping the last reference cancels the
// generation and joins its thread.
class PocketTtsSession {
public:
    struct Core;

    PocketTtsSession(const PocketTtsSession&) = delete;
    PocketTtsSession& operator=(const PocketTtsSession&) = delete;
    ~PocketTtsSession();

    // Dropped after finish() or cancel().
    void enqueue(std::string text);
    // Queued text is still spoken, then the frames end normally.
    void finish();
    // Stops the generation and waits for it; the frames end normally.
    void cancel();
    // Stops the generation without waiting; safe while another thread reads the frames.
    void stop();

    // The next frame; none at the end; a chunk's failure, once. Meant for one consumer.
    std::expected<std::optional<PocketTtsSynthesizer::AudioFrame>, PocketTtsFailure> nextFrame();

    static std::unique_ptr<PocketTtsSession> start(std::shared_ptr<Core> core);

private:
    PocketTtsSession() = default;
    std::shared_ptr<Core> m_core;
    std::unique_ptr<PocketTtsFrameStream> m_frames;
};

namespace PocketTtsSynthesizer {

// A session whose voice is conditioned once, here, into a KV cache every chunk starts from.
std::expected<std::unique_ptr<PocketTtsSession>, PocketTtsFailure>
makeSession(PocketTtsModelStore& store, const PocketTtsVoiceData& voiceData, float temperature, std::optional<std::uint64_t> seed,
            PocketTtsLanguage language);

// A session generating through the stateful model; its voice is conditioned on first use.
std::expected<std::unique_ptr<PocketTtsSession>, PocketTtsFailure>
makeStateSession(PocketTtsModelStore& store, const PocketTtsVoiceData& voiceData, float temperature, std::optional<std::uint64_t> seed,
                 PocketTtsLanguage language, std::int64_t maxTokensPerChunk);

}  // namespace PocketTtsSynthesizer

}  // namespace vocalbrook
