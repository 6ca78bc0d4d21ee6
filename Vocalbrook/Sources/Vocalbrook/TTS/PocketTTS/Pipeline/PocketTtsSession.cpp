#include "PocketTtsSession.h"

#include "PocketTtsTextChunking.h"

#include <Vocalbrook/Shared/AppLogger.h>

#include <cmath>

namespace vocalbrook {

using namespace PocketTtsSynthesizer;

namespace {

AppLogger sessionLogger()
{
    return AppLogger("PocketTtsSession");
}

PocketTtsFailure sessionFailure(std::string text)
{
    return PocketTTSError::processingFailed(std::move(text));
}

std::string trimmed(const std::string& text)
{
    const auto isSpace = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isSpace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && isSpace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

}  // namespace

struct PocketTtsSession::Core {
    ClosableQueue<std::string> text;
    // Model-per-stage sessions.
    std::shared_ptr<const PocketTtsLoadedPack> pack;
    std::optional<KVCacheState> voiceKVSnapshot;
    std::shared_ptr<MLModel> condPrefillModel;
    bool useCondPrefill = false;
    // Stateful sessions.
    std::optional<PocketTtsStateModels> stateModels;
    std::optional<PocketTtsVoiceData> stateVoiceData;
    std::unique_ptr<PocketTtsStateEngine> engine;
    std::optional<PocketTtsStateEngine::Fp16Snapshot> voiceSnapshot;
    // Both.
    const PocketTtsConstantsBundle* constants = nullptr;  // inside `pack`, which the core keeps
    std::shared_ptr<MLModel> mimiModel;
    PocketTtsMimiKeys mimiKeys;
    MLMultiArray::Pointer bosEmb;
    float temperature = PocketTtsConstants::temperature;
    PocketTtsLanguage language = PocketTtsLanguage::english;
    std::int64_t maxTokensPerChunk = 0;
    std::int64_t voiceCachePosition = 0;
    MimiState mimiState;
    SeededRNG rng{0};

    std::expected<void, PocketTtsFailure> loop(std::stop_token stopToken, PocketTtsFrameSink& sink)
    {
        std::int64_t utterance = 0;
        while (auto next = text.pop()) {
            if (stopToken.stop_requested()) return {};
            const std::string piece = trimmed(*next);
            if (piece.empty()) continue;
            const auto chunks = chunkTextWithMetadata(piece, constants->tokenizer, maxTokensPerChunk,
                                                      std::min<std::int64_t>(maxTokensPerChunk, PocketTtsConstants::preferredTokensPerChunk),
                                                      voiceCachePosition, language);
            sessionLogger().info("Session enqueued " + std::to_string(piece.size()) + " bytes of text, " + std::to_string(chunks.size())
                          + " chunk(s)");
            for (std::size_t i = 0; i < chunks.size(); ++i) {
                if (stopToken.stop_requested()) break;
                if (auto done = chunk(chunks[i], static_cast<std::int64_t>(i), static_cast<std::int64_t>(chunks.size()), utterance,
                                      stopToken, sink);
                    !done)
                    return done;
            }
            ++utterance;
        }
        return {};
    }

    std::expected<void, PocketTtsFailure> emit(const std::vector<float>& latent, std::int64_t step, std::int64_t chunkIndex,
                                               std::int64_t chunkCount, std::int64_t utterance, PocketTtsFrameSink& sink)
    {
        MimiState next = mimiState;
        auto samples = runMimiDecoder(latent, next, *mimiModel, mimiKeys);
        if (!samples) return std::unexpected(samples.error());
        mimiState = std::move(next);
        sink.yield(AudioFrame{std::move(*samples), step, chunkIndex, chunkCount, utterance});
        return {};
    }

    std::expected<void, PocketTtsFailure> chunk(const TextChunk& piece, std::int64_t chunkIndex, std::int64_t chunkCount,
                                                std::int64_t utterance, std::stop_token stopToken, PocketTtsFrameSink& sink)
    {
        const NormalizedText normalised = normalizeText(piece.text, piece.isMidSentence, language);
        const auto ids = normalised.text.empty() ? std::vector<std::int32_t>{} : constants->tokenizer.encode(normalised.text);
        const auto rows = embedTokens(ids, *constants);
        std::vector<float> flat;
        flat.reserve(rows.size() * 1024);
        for (const auto& row : rows) flat.insert(flat.end(), row.begin(), row.end());
        const std::int64_t afterEos = normalised.framesAfterEos + PocketTtsConstants::extraFramesAfterDetection;
        std::optional<std::int64_t> eosStep;
        const auto seesEnd = [&](float logit, std::int64_t step) {
            if (logit > PocketTtsConstants::eosThreshold && !eosStep) {
                eosStep = step;
                sessionLogger().info("Session chunk " + std::to_string(chunkIndex) + (stateModels ? " (state)" : "") + " EOS at step "
                              + std::to_string(step));
            }
            return eosStep && step >= *eosStep + afterEos;
        };
        std::int64_t position = 0;
        std::int64_t budget = 0;
        std::int64_t remaining = 0;
        if (stateModels) {
            auto snapshot = stateSnapshot();
            if (!snapshot) return std::unexpected(snapshot.error());
            if (auto restored = engine->reset(*snapshot); !restored) return restored;
            if (auto filled = engine->prefill(flat, static_cast<std::int64_t>(rows.size())); !filled) return filled;
            if (!std::isfinite(engine->position())) return std::unexpected(sessionFailure("PocketTTS stateful cache position is not a finite number"));
            position = static_cast<std::int64_t>(engine->position());
            sessionLogger().info("State KV prefilled to position " + std::to_string(position));
            remaining = std::max<std::int64_t>(0, PocketTtsConstants::kvCacheMaxLen - position);
            budget = std::min(remaining, estimateMaxFrames(piece.text));
            std::vector<float> sequence(constants->bosEmbedding.begin(), constants->bosEmbedding.begin() + 32);
            for (std::int64_t step = 0; step < budget; ++step) {
                if (stopToken.stop_requested()) return {};
                const auto noise = flowNoise(temperature, rng);
                auto frame = engine->generateFrame(sequence, std::vector<float>(noise.begin(), noise.end()));
                if (!frame) return std::unexpected(frame.error());
                if (seesEnd(frame->eosLogit, step)) break;
                if (auto emitted = emit(frame->latent, step, chunkIndex, chunkCount, utterance, sink); !emitted) return emitted;
                sequence = frame->latent;
            }
        } else {
            if (!pack || !pack->condStep || !pack->flowlmStep || !pack->flowDecoder || !pack->condLayerKeys || !pack->flowlmLayerKeys
                || !voiceKVSnapshot)
                return std::unexpected(sessionFailure("PocketTTS session misconfigured: IO models missing"));
            auto state = cloneKVCacheState(*voiceKVSnapshot);
            if (!state) return std::unexpected(state.error());
            if (!rows.empty()) {
                if (useCondPrefill && pack->condPrefillLayerKeys) {
                    if (auto done = runCondPrefill(flat, static_cast<std::int64_t>(rows.size()), *state,
                                                   condPrefillModel ? *condPrefillModel : *pack->condStep, *pack->condPrefillLayerKeys);
                        !done)
                        return done;
                } else {
                    for (const auto& row : rows) {
                        if (auto done = runCondStep(row, 0, *state, *pack->condStep, *pack->condLayerKeys); !done) return done;
                    }
                }
            }
            const auto at = kvCachePosition(*state);
            if (!at) return std::unexpected(at.error());
            position = *at;
            remaining = std::max<std::int64_t>(0, PocketTtsConstants::kvCacheMaxLen - position);
            budget = std::min(remaining, estimateMaxFrames(piece.text));
            auto sequence = pack->flowlmLayerKeys->vCacheKeys ? createSequenceFromLatent(constants->bosEmbedding) : createNaNSequence();
            if (!sequence) return std::unexpected(sequence.error());
            for (std::int64_t step = 0; step < budget; ++step) {
                if (stopToken.stop_requested()) return {};
                auto flow = runFlowLMStep(*sequence, bosEmb, *state, *pack->flowlmStep, *pack->flowlmLayerKeys);
                if (!flow) return std::unexpected(flow.error());
                if (seesEnd(flow->eosLogit, step)) break;
                SeededRNG next = rng;
                auto latent = flowDecode(*flow->transformerOut, temperature, *pack->flowDecoder, next);
                if (!latent) return std::unexpected(latent.error());
                rng = next;
                if (auto emitted = emit(*latent, step, chunkIndex, chunkCount, utterance, sink); !emitted) return emitted;
                sequence = createSequenceFromLatent(*latent);
                if (!sequence) return std::unexpected(sequence.error());
            }
        }
        if (stopToken.stop_requested()) return {};
        if (budget == remaining && (!eosStep || remaining < *eosStep + afterEos))
            return std::unexpected(sessionFailure("PocketTTS generation exhausted the KV cache before completing the text: conditioning ended at position "
                                          + std::to_string(position) + ", capacity " + std::to_string(PocketTtsConstants::kvCacheMaxLen)));
        return {};
    }

    std::expected<PocketTtsStateEngine::Fp16Snapshot, PocketTtsFailure> stateSnapshot()
    {
        if (!engine) {
            if (!stateModels) return std::unexpected(sessionFailure("PocketTTS state session missing multifunction models"));
            auto made = PocketTtsStateEngine::make(*stateModels, transformerLayers(language));
            if (!made) return std::unexpected(made.error());
            engine = std::move(*made);
        }
        if (voiceSnapshot) return *voiceSnapshot;
        if (!stateVoiceData) return std::unexpected(sessionFailure("PocketTTS state session missing voice data"));
        std::expected<PocketTtsStateEngine::Fp16Snapshot, PocketTtsFailure> snapshot;
        if (stateVoiceData->cacheSnapshot) {
            snapshot = PocketTtsStateEngine::fp16Snapshot(*stateVoiceData->cacheSnapshot, transformerLayers(language));
        } else if (stateVoiceData->promptLength < 1) {
            if (auto zeroed = engine->resetToZero(); !zeroed) return std::unexpected(zeroed.error());
            snapshot = engine->captureSnapshot();
        } else {
            if (!constants->bosBeforeVoice)
                return std::unexpected(sessionFailure("PocketTTS cloned-voice prefill requires bos_before_voice constant. Re-download the language pack."));
            const auto promptValues = static_cast<std::size_t>(stateVoiceData->promptLength * 1024);
            if (stateVoiceData->audioPrompt.size() < promptValues)
                return std::unexpected(sessionFailure("voice prompt holds fewer than " + std::to_string(promptValues) + " floats"));
            std::vector<float> flat = *constants->bosBeforeVoice;
            flat.insert(flat.end(), stateVoiceData->audioPrompt.begin(),
                        stateVoiceData->audioPrompt.begin() + static_cast<std::ptrdiff_t>(promptValues));
            if (auto zeroed = engine->resetToZero(); !zeroed) return std::unexpected(zeroed.error());
            if (auto filled = engine->prefill(flat, stateVoiceData->promptLength + 1); !filled) return std::unexpected(filled.error());
            snapshot = engine->captureSnapshot();
        }
        if (!snapshot) return snapshot;
        voiceSnapshot = *snapshot;
        sessionLogger().info("Session state voice snapshot ready at position " + std::to_string(static_cast<std::int64_t>(snapshot->position)));
        return snapshot;
    }
};

std::unique_ptr<PocketTtsSession> PocketTtsSession::start(std::shared_ptr<Core> core)
{
    std::unique_ptr<PocketTtsSession> session(new PocketTtsSession());
    session->m_core = core;
    session->m_frames = PocketTtsFrameStream::start([core](std::stop_token stopToken, PocketTtsFrameSink& sink) {
        // A stop while the loop waits for text wakes it.
        const std::stop_callback wake(stopToken, [&core] { core->text.close(); });
        auto outcome = core->loop(stopToken, sink);
        core->text.close();  // nothing enqueued later is spoken
        return outcome;
    });
    return session;
}

PocketTtsSession::~PocketTtsSession()
{
    cancel();
}

void PocketTtsSession::enqueue(std::string text)
{
    m_core->text.push(std::move(text));
}

void PocketTtsSession::finish()
{
    m_core->text.close();
}

void PocketTtsSession::stop()
{
    m_core->text.close();
    if (m_frames) m_frames->stop();
}

void PocketTtsSession::cancel()
{
    stop();
    m_frames.reset();  // joins the generation thread
}

std::expected<std::optional<AudioFrame>, PocketTtsFailure> PocketTtsSession::nextFrame()
{
    if (!m_frames) return std::optional<AudioFrame>{};
    return m_frames->next();
}

namespace {

// What both session kinds take alike from the pack and the caller.
void fillCommon(PocketTtsSession::Core& core, const PocketTtsLoadedPack& pack, MLMultiArray::Pointer bosEmb,
                MimiState mimiState, float temperature, PocketTtsLanguage language, std::int64_t maxTokensPerChunk,
                std::int64_t voiceCachePosition, std::optional<std::uint64_t> seed)
{
    core.constants = &pack.constants;
    core.mimiModel = pack.mimiDecoder;
    core.mimiKeys = pack.mimiKeys;
    core.bosEmb = std::move(bosEmb);
    core.temperature = temperature;
    core.language = language;
    core.maxTokensPerChunk = maxTokensPerChunk;
    core.voiceCachePosition = voiceCachePosition;
    core.mimiState = std::move(mimiState);
    core.rng = SeededRNG(seed.value_or(freshSeed()));
}

}  // namespace

namespace PocketTtsSynthesizer {

std::expected<std::unique_ptr<PocketTtsSession>, PocketTtsFailure>
makeSession(PocketTtsModelStore& store, const PocketTtsVoiceData& voiceData, float temperature, std::optional<std::uint64_t> seed,
            PocketTtsLanguage language)
{
    if (store.placement() == PocketTtsModelPlacement::aneState)
        return makeStateSession(store, voiceData, temperature, seed, language, PocketTtsConstants::maxTokensPerChunk);
    const auto loaded = store.pack();
    if (!loaded) return std::unexpected(PocketTTSError::modelNotFound("PocketTTS constants not loaded"));
    const auto pack = *loaded;
    if (!pack->condStep) return std::unexpected(PocketTTSError::modelNotFound("PocketTTS cond_step model not loaded"));
    if (!pack->flowlmStep) return std::unexpected(PocketTTSError::modelNotFound("PocketTTS flowlm_step model not loaded"));
    if (!pack->flowDecoder) return std::unexpected(PocketTTSError::modelNotFound("PocketTTS flow_decoder model not loaded"));
    if (!pack->mimiDecoder) return std::unexpected(PocketTTSError::modelNotFound("PocketTTS mimi_decoder model not loaded"));
    if (!pack->condLayerKeys) return std::unexpected(PocketTTSError::modelNotFound("PocketTTS cond_step layer keys not discovered"));
    const bool fast = pack->condPrefill && pack->condPrefillLayerKeys;
    if (!pack->flowlmLayerKeys) return std::unexpected(PocketTTSError::modelNotFound("PocketTTS flowlm_step layer keys not discovered"));
    auto mimiState = loadMimiInitialState(pack->languageRoot, pack->mimiKeys);
    if (!mimiState) return std::unexpected(mimiState.error());
    auto bosEmb = createBosEmbedding(pack->constants.bosEmbedding);
    if (!bosEmb) return std::unexpected(bosEmb.error());
    // The voice stage alone: the cache every chunk of the session starts from.
    auto voiceState = prefillKVCache(voiceData, {}, pack->constants.bosBeforeVoice, *pack->condStep, *pack->condLayerKeys,
                                     fast ? *pack->condPrefill : *pack->condStep, pack->condPrefillLayerKeys, fast);
    if (!voiceState) return std::unexpected(voiceState.error());
    const auto position = kvCachePosition(*voiceState);
    if (!position) return std::unexpected(position.error());
    sessionLogger().info("Session voice prefill at position " + std::to_string(*position));
    const auto tokenLimit = effectiveMaxTokensPerChunk(PocketTtsConstants::maxTokensPerChunk, *position);
    if (!tokenLimit) return std::unexpected(tokenLimit.error());
    auto core = std::make_shared<PocketTtsSession::Core>();
    core->pack = pack;
    core->voiceKVSnapshot = std::move(*voiceState);
    core->condPrefillModel = fast ? pack->condPrefill : pack->condStep;
    core->useCondPrefill = fast;
    fillCommon(*core, *pack, std::move(*bosEmb), std::move(*mimiState), temperature, language, *tokenLimit, *position,
               seed);
    return PocketTtsSession::start(std::move(core));
}

std::expected<std::unique_ptr<PocketTtsSession>, PocketTtsFailure>
makeStateSession(PocketTtsModelStore& store, const PocketTtsVoiceData& voiceData, float temperature, std::optional<std::uint64_t> seed,
                 PocketTtsLanguage language, std::int64_t maxTokensPerChunk)
{
    const auto loaded = store.pack();
    if (!loaded) return std::unexpected(sessionFailure("PocketTTS constants not loaded"));
    const auto pack = *loaded;
    if (!pack->stateModels) return std::unexpected(sessionFailure("PocketTTS state models not loaded"));
    if (!pack->mimiDecoder) return std::unexpected(sessionFailure("PocketTTS mimi_decoder model not loaded"));
    auto mimiState = loadMimiInitialState(pack->languageRoot, pack->mimiKeys);
    if (!mimiState) return std::unexpected(mimiState.error());
    auto bosEmb = createBosEmbedding(pack->constants.bosEmbedding);
    if (!bosEmb) return std::unexpected(bosEmb.error());
    const std::int64_t position = voiceCachePosition(voiceData);
    const auto tokenLimit = effectiveMaxTokensPerChunk(maxTokensPerChunk, position);
    if (!tokenLimit) return std::unexpected(tokenLimit.error());
    auto core = std::make_shared<PocketTtsSession::Core>();
    core->pack = pack;
    core->stateModels = pack->stateModels;
    core->stateVoiceData = voiceData;
    fillCommon(*core, *pack, std::move(*bosEmb), std::move(*mimiState), temperature, language, *tokenLimit, position,
               seed);
    return PocketTtsSession::start(std::move(core));
}

}  // namespace PocketTtsSynthesizer

}  // namespace vocalbrook
