#include "PocketTtsStreaming.h"

#include "PocketTtsKVCache.h"
#include "PocketTtsMimiDecoder.h"
#include "PocketTtsSession.h"
#include "PocketTtsTextChunking.h"

#include <Vocalbrook/Shared/AppLogger.h>
#include <Vocalbrook/Shared/AudioConverter.h>
#include <Vocalbrook/TTS/Shared/AudioPostProcessor.h>

#include <sys/random.h>

#include <bit>
#include <chrono>
#include <cstdio>

namespace vocalbrook {

bool PocketTtsFrameSink::yield(PocketTtsSynthesizer::AudioFrame frame)
{
    return m_channel->frames.push(std::move(frame));
}

std::unique_ptr<PocketTtsFrameStream> PocketTtsFrameStream::start(Work work)
{
    std::unique_ptr<PocketTtsFrameStream> stream(new PocketTtsFrameStream());
    stream->m_channel = std::make_shared<PocketTtsFrameSink::Channel>();
    stream->m_worker = std::jthread([channel = stream->m_channel, work = std::move(work)](std::stop_token stopToken) {
        PocketTtsFrameSink sink(channel);
        auto finished = work(stopToken, sink);
        // A cancelled generation ends normally, whatever its last step reported.
        if (!finished && !stopToken.stop_requested()) {
            const std::lock_guard guard(channel->lock);
            channel->failure = std::move(finished.error());
        }
        channel->frames.close();
    });
    return stream;
}

PocketTtsFrameStream::~PocketTtsFrameStream()
{
    stop();
    if (m_worker.joinable()) m_worker.join();
}

void PocketTtsFrameStream::stop()
{
    m_worker.request_stop();
    m_channel->frames.close();
}

std::expected<std::optional<PocketTtsSynthesizer::AudioFrame>, PocketTtsFailure> PocketTtsFrameStream::next()
{
    if (auto frame = m_channel->frames.pop()) return std::optional<PocketTtsSynthesizer::AudioFrame>(std::move(*frame));
    const std::lock_guard guard(m_channel->lock);
    if (m_channel->failure && !m_channel->failureReported) {
        m_channel->failureReported = true;
        return std::unexpected(*m_channel->failure);
    }
    return std::optional<PocketTtsSynthesizer::AudioFrame>{};
}

namespace PocketTtsSynthesizer {

namespace {

AppLogger logger()
{
    return AppLogger("PocketTtsSynthesizer");
}

PocketTtsFailure missing(std::string text)
{
    return PocketTTSError::modelNotFound(std::move(text));
}

// Everything one request generates from; the models and constants are shared, the Mimi state
// and the random source belong to it.
struct StreamingGenerator {
    std::shared_ptr<const PocketTtsLoadedPack> pack;
    PocketTtsVoiceData voiceData;
    std::vector<TextChunk> chunks;
    std::shared_ptr<MLModel> condPrefillModel;
    bool useCondPrefill = false;
    MimiState mimiState;
    MLMultiArray::Pointer bosEmb;
    SeededRNG rng;
    float temperature = PocketTtsConstants::temperature;
    PocketTtsLanguage language = PocketTtsLanguage::english;

    std::expected<void, PocketTtsFailure> generate(std::stop_token stopToken, PocketTtsFrameSink& sink)
    {
        const auto chunkCount = static_cast<std::int64_t>(chunks.size());
        const PocketTtsConstantsBundle& constants = pack->constants;
        const PocketTtsLayerKeys& flowKeys = *pack->flowlmLayerKeys;
        for (std::int64_t k = 0; k < chunkCount; ++k) {
            if (stopToken.stop_requested()) return {};
            const TextChunk& chunk = chunks[static_cast<std::size_t>(k)];
            const NormalizedText normalised = normalizeText(chunk.text, chunk.isMidSentence, language);
            logger().info("Stream chunk " + std::to_string(k + 1) + "/" + std::to_string(chunkCount) + ": "
                          + std::to_string(normalised.text.size()) + " bytes of text");
            const auto ids = normalised.text.empty() ? std::vector<std::int32_t>{} : constants.tokenizer.encode(normalised.text);
            auto state = prefillKVCache(voiceData, embedTokens(ids, constants), constants.bosBeforeVoice, *pack->condStep,
                                        *pack->condLayerKeys, *condPrefillModel, pack->condPrefillLayerKeys, useCondPrefill);
            if (!state) return std::unexpected(state.error());
            const auto position = kvCachePosition(*state);
            if (!position) return std::unexpected(position.error());
            const std::int64_t remaining = std::max<std::int64_t>(PocketTtsConstants::kvCacheMaxLen - *position, 0);
            const std::int64_t maxFrames = std::min(remaining, estimateMaxFrames(chunk.text));
            const std::int64_t afterEos = normalised.framesAfterEos + PocketTtsConstants::extraFramesAfterDetection;
            auto sequence = flowKeys.vCacheKeys ? createSequenceFromLatent(constants.bosEmbedding) : createNaNSequence();
            if (!sequence) return std::unexpected(sequence.error());
            std::optional<std::int64_t> eosStep;
            for (std::int64_t step = 0; step < maxFrames; ++step) {
                if (stopToken.stop_requested()) return {};
                auto flow = runFlowLMStep(*sequence, bosEmb, *state, *pack->flowlmStep, flowKeys);
                if (!flow) return std::unexpected(flow.error());
                if (flow->eosLogit > PocketTtsConstants::eosThreshold && !eosStep) {
                    eosStep = step;
                    logger().info("Stream chunk " + std::to_string(k + 1) + " EOS at step " + std::to_string(step));
                }
                if (eosStep && step >= *eosStep + afterEos) break;
                auto latent = flowDecode(*flow->transformerOut, temperature, *pack->flowDecoder, rng);
                if (!latent) return std::unexpected(latent.error());
                auto samples = runMimiDecoder(*latent, mimiState, *pack->mimiDecoder, pack->mimiKeys);
                if (!samples) return std::unexpected(samples.error());
                sink.yield(AudioFrame{std::move(*samples), step, k, chunkCount, std::nullopt});
                sequence = createSequenceFromLatent(*latent);
                if (!sequence) return std::unexpected(sequence.error());
            }
            if (stopToken.stop_requested()) return {};
            if (maxFrames == remaining && (!eosStep || remaining < *eosStep + afterEos))
                return std::unexpected(PocketTTSError::processingFailed(
                    "PocketTTS generation exhausted the KV cache before completing the text: conditioning ended at position "
                    + std::to_string(*position) + ", capacity " + std::to_string(PocketTtsConstants::kvCacheMaxLen)));
        }
        return {};
    }
};

}  // namespace

std::uint64_t freshSeed()
{
    std::uint64_t seed = 0;
    auto* bytes = reinterpret_cast<char*>(&seed);
    std::size_t filled = 0;
    while (filled < sizeof seed) {
        const ssize_t got = ::getrandom(bytes + filled, sizeof seed - filled, 0);
        if (got > 0) filled += static_cast<std::size_t>(got);
    }
    return seed;
}

std::expected<std::unique_ptr<PocketTtsFrameStream>, PocketTtsFailure>
synthesizeStreaming(PocketTtsModelStore& store, std::string_view text, const PocketTtsVoiceData& voiceData, float temperature,
                    std::optional<std::uint64_t> seed, std::int64_t maxTokensPerChunk, PocketTtsLanguage language)
{
    logger().info("PocketTTS streaming synthesis with custom voice: " + std::to_string(text.size()) + " bytes of text");
    const std::int64_t voicePosition = voiceCachePosition(voiceData);
    const auto tokenLimit = effectiveMaxTokensPerChunk(maxTokensPerChunk, voicePosition);
    if (!tokenLimit) return std::unexpected(tokenLimit.error());
    if (store.placement() == PocketTtsModelPlacement::aneState) {
        // The whole text as one piece of a stateful session, whose frames this stream passes on.
        auto made = makeStateSession(store, voiceData, temperature, seed, language, *tokenLimit);
        if (!made) return std::unexpected(made.error());
        std::shared_ptr<PocketTtsSession> session = std::move(*made);
        session->enqueue(std::string(text));
        session->finish();
        return PocketTtsFrameStream::start([session](std::stop_token stopToken, PocketTtsFrameSink& sink) -> std::expected<void, PocketTtsFailure> {
            const std::stop_callback stop(stopToken, [&session] { session->stop(); });
            while (!stopToken.stop_requested()) {
                auto frame = session->nextFrame();
                if (!frame) return std::unexpected(frame.error());
                if (!*frame || !sink.yield(std::move(**frame))) return {};
            }
            return {};
        });
    }
    const auto loaded = store.pack();
    if (!loaded) return std::unexpected(missing("PocketTTS constants not loaded"));
    const std::shared_ptr<const PocketTtsLoadedPack> pack = *loaded;
    auto chunks = chunkTextWithMetadata(text, pack->constants.tokenizer, *tokenLimit,
                                        std::min<std::int64_t>(*tokenLimit, PocketTtsConstants::preferredTokensPerChunk), voicePosition,
                                        language);
    if (!pack->condStep) return std::unexpected(missing("PocketTTS cond_step model not loaded"));
    if (!pack->flowlmStep) return std::unexpected(missing("PocketTTS flowlm_step model not loaded"));
    if (!pack->flowDecoder) return std::unexpected(missing("PocketTTS flow_decoder model not loaded"));
    if (!pack->mimiDecoder) return std::unexpected(missing("PocketTTS mimi_decoder model not loaded"));
    if (!pack->condLayerKeys) return std::unexpected(missing("PocketTTS cond_step layer keys not discovered"));
    const bool fast = pack->condPrefill && pack->condPrefillLayerKeys;
    if (!pack->flowlmLayerKeys) return std::unexpected(missing("PocketTTS flowlm_step layer keys not discovered"));
    auto mimiState = loadMimiInitialState(pack->languageRoot, pack->mimiKeys);
    if (!mimiState) return std::unexpected(mimiState.error());
    auto bosEmb = createBosEmbedding(pack->constants.bosEmbedding);
    if (!bosEmb) return std::unexpected(bosEmb.error());
    auto generator = std::make_shared<StreamingGenerator>(StreamingGenerator{
        pack, voiceData, std::move(chunks), fast ? pack->condPrefill : pack->condStep, fast, std::move(*mimiState), std::move(*bosEmb),
        SeededRNG(seed.value_or(freshSeed())), temperature, language});
    return PocketTtsFrameStream::start(
        [generator](std::stop_token stopToken, PocketTtsFrameSink& sink) { return generator->generate(stopToken, sink); });
}

std::expected<std::unique_ptr<PocketTtsFrameStream>, PocketTtsFailure>
synthesizeStreaming(PocketTtsModelStore& store, std::string_view text, const std::string& voice, float temperature,
                    std::optional<std::uint64_t> seed, std::int64_t maxTokensPerChunk, PocketTtsLanguage language)
{
    const auto voiceData = store.voiceData(voice);
    if (!voiceData) return std::unexpected(voiceData.error());
    return synthesizeStreaming(store, text, *voiceData, temperature, seed, maxTokensPerChunk, language);
}

void deEssShelf(std::vector<float>& samples)
{
    if (samples.size() < 3) return;
    const float b0 = std::bit_cast<float>(0x3F5765ACU);
    const float b1 = std::bit_cast<float>(0x3DAE250DU);
    const float negA1 = std::bit_cast<float>(0x3DCEF8C5U);
    const float b2 = std::bit_cast<float>(0x3E155183U);
    const float negA2 = std::bit_cast<float>(0xBE31771CU);
    float z1 = 0.0f;
    float z2 = 0.0f;
    for (float& sample : samples) {
        const float x = sample;
        const float y = x * b0 + z1;
        z1 = z2 + (x * b1 + y * negA1);
        z2 = x * b2 + y * negA2;
        sample = y;
    }
}

std::expected<SynthesisResult, PocketTtsFailure> synthesize(PocketTtsModelStore& store, std::string_view text,
                                                            const PocketTtsVoiceData& voiceData, float temperature,
                                                            std::optional<std::uint64_t> seed, bool deEss,
                                                            std::int64_t maxTokensPerChunk, PocketTtsLanguage language)
{
    logger().info("PocketTTS synthesizing with custom voice: " + std::to_string(text.size()) + " bytes of text");
    const auto start = std::chrono::steady_clock::now();
    auto stream = synthesizeStreaming(store, text, voiceData, temperature, seed, maxTokensPerChunk, language);
    if (!stream) return std::unexpected(stream.error());
    SynthesisResult result;
    while (true) {
        auto frame = (*stream)->next();
        if (!frame) return std::unexpected(frame.error());
        if (!*frame) break;
        result.samples.insert(result.samples.end(), (*frame)->samples.begin(), (*frame)->samples.end());
        ++result.frameCount;
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    logger().info("Generated " + std::to_string(result.frameCount) + " frames in " + seconds + "s");
    if (deEss) {
        AudioPostProcessor::removeRumble(result.samples, 24000.0f, 80.0f);
        deEssShelf(result.samples);
    }
    result.audio = AudioWAV::data(result.samples, 24000.0, true);
    std::snprintf(seconds, sizeof seconds, "%.2f", static_cast<double>(result.samples.size()) / 24000.0);
    logger().info("Audio duration: " + std::string(seconds) + "s");
    return result;
}

std::expected<SynthesisResult, PocketTtsFailure> synthesize(PocketTtsModelStore& store, std::string_view text, const std::string& voice,
                                                            float temperature, std::optional<std::uint64_t> seed, bool deEss,
                                                            std::int64_t maxTokensPerChunk, PocketTtsLanguage language)
{
    const auto voiceData = store.voiceData(voice);
    if (!voiceData) return std::unexpected(voiceData.error());
    return synthesize(store, text, *voiceData, temperature, seed, deEss, maxTokensPerChunk, language);
}

}  // namespace PocketTtsSynthesizer

}  // namespace vocalbrook
