#include "StreamingNemotronMultilingualAsrManager.h"

#include "MultilingualManagerState.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>

namespace vocalbrook {

namespace fs = std::filesystem;

// ---- process-wide settings ----

namespace NemotronMultilingualSettings {

namespace {

// The whole value as one float in the C locale: no leading blank, nothing left over.
std::optional<float> wholeFloat(const char* value)
{
    if (!value || !*value || std::isspace(static_cast<unsigned char>(*value))) return std::nullopt;
    static const locale_t cLocale = ::newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    char* end = nullptr;
    errno = 0;
    const double number = ::strtod_l(value, &end, cLocale);
    if (end == value || *end != '\0') return std::nullopt;
    return static_cast<float>(number);
}

std::string lowered(const char* value)
{
    std::string text(value);
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool saysOff(const char* value)
{
    const std::string text = lowered(value);
    return text == "0" || text == "false" || text == "no";
}

}  // namespace

float parseVadRmsThreshold(const char* value)
{
    const auto number = wholeFloat(value);
    return number && *number > 0.0f && *number < 1.0f ? *number : 0.0f;
}

std::int64_t parseVadHangoverChunks(const char* value)
{
    if (!value || !*value) return 2;
    const char* digits = value;
    if (*digits == '+' || *digits == '-') ++digits;
    if (!*digits || !std::all_of(digits, digits + std::strlen(digits), [](char c) { return c >= '0' && c <= '9'; })) {
        return 2;
    }
    errno = 0;
    char* end = nullptr;
    const long long number = std::strtoll(value, &end, 10);
    if (errno == ERANGE || *end != '\0') return 2;
    return number >= 1 ? number : 2;
}

float parseRescueRmsThreshold(const char* value)
{
    return wholeFloat(value).value_or(0.0025f);
}

bool parseBlankRescueEnabled(const char* value)
{
    return !value || saysOff(value);
}

bool parseBiasLogEnabled(const char* value)
{
    return value && *value && std::string(value) != "0" && lowered(value) != "false";
}

bool parseSpeculationEnabled(const char* value)
{
    return !value || !saysOff(value);
}

float vadRmsThreshold()
{
    static const float value = parseVadRmsThreshold(std::getenv("VOCALBROOK_VAD_RMS_THRESHOLD"));
    return value;
}

std::int64_t vadHangoverChunks()
{
    static const std::int64_t value = parseVadHangoverChunks(std::getenv("VOCALBROOK_VAD_HANGOVER_CHUNKS"));
    return value;
}

float rescueRmsThreshold()
{
    static const float value = parseRescueRmsThreshold(std::getenv("VOCALBROOK_RESCUE_RMS_THRESHOLD"));
    return value;
}

bool blankRescueEnabled()
{
    static const bool value = parseBlankRescueEnabled(std::getenv("VOCALBROOK_DISABLE_BLANK_RESCUE"));
    return value;
}

bool biasLogEnabled()
{
    static const bool value = parseBiasLogEnabled(std::getenv("VOCALBROOK_BIAS_LOG"));
    return value;
}

}  // namespace NemotronMultilingualSettings

// ---- helpers ----

float element3(const MLMultiArray& array, std::int64_t i, std::int64_t j) noexcept
{
    const auto& strides = array.strides();
    const std::int64_t offset = i * strides[1] + j * strides[2];
    switch (array.dataType()) {
    case MLMultiArrayDataType::float16: return halfToFloat(static_cast<const std::uint16_t*>(array.dataPointer())[offset]);
    case MLMultiArrayDataType::float64: return static_cast<float>(static_cast<const double*>(array.dataPointer())[offset]);
    case MLMultiArrayDataType::int32: return static_cast<float>(static_cast<const std::int32_t*>(array.dataPointer())[offset]);
    case MLMultiArrayDataType::float32: break;
    }
    return static_cast<const float*>(array.dataPointer())[offset];
}

std::expected<Array, ASRError> newFloatArray(std::vector<std::int64_t> shape)
{
    auto array = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::float32);
    if (!array) return std::unexpected(modelError(array.error()));
    return std::move(*array);
}

MLFeatureValue feature(const Array& array)
{
    return MLFeatureValue::fromMultiArray(array);
}

namespace {

std::vector<float> floats(const Array& array)
{
    std::vector<float> values;
    if (!array) return values;
    values.reserve(static_cast<std::size_t>(array->count()));
    for (std::int64_t i = 0; i < array->count(); ++i) values.push_back(readFloat(*array, i));
    return values;
}

bool fitsInt32(std::int64_t value)
{
    return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

// ---- state and controls ----

StreamingNemotronMultilingualAsrManager::StreamingNemotronMultilingualAsrManager(std::optional<MLModelConfiguration> configuration)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->mlConfiguration = configuration.value_or(MLModelConfiguration{MLComputeUnits::cpuAndNeuralEngine, true});
    m_impl->lastToken = static_cast<std::int32_t>(m_impl->config.blankIdx);
    m_impl->currentPromptId = static_cast<std::int32_t>(m_impl->config.defaultPromptId);
}

StreamingNemotronMultilingualAsrManager::~StreamingNemotronMultilingualAsrManager() = default;

#define LOCKED const std::lock_guard guard(m_impl->lock)

NemotronMultilingualStreamingConfig StreamingNemotronMultilingualAsrManager::config() const { LOCKED; return m_impl->config; }
bool StreamingNemotronMultilingualAsrManager::appendTerminalPunctuation() const { LOCKED; return m_impl->appendTerminalPunctuation; }
void StreamingNemotronMultilingualAsrManager::setAppendTerminalPunctuation(bool on) { LOCKED; m_impl->appendTerminalPunctuation = on; }
std::uint64_t StreamingNemotronMultilingualAsrManager::prepNanos() const { LOCKED; return m_impl->prepNanos; }
std::uint64_t StreamingNemotronMultilingualAsrManager::encNanos() const { LOCKED; return m_impl->encNanos; }
std::uint64_t StreamingNemotronMultilingualAsrManager::decNanos() const { LOCKED; return m_impl->decNanos; }
std::int64_t StreamingNemotronMultilingualAsrManager::chunkCount() const { LOCKED; return m_impl->chunkCount; }
std::int64_t StreamingNemotronMultilingualAsrManager::vadSkipCount() const { LOCKED; return m_impl->vadSkipCount; }
std::int64_t StreamingNemotronMultilingualAsrManager::specWindowsTotal() const { LOCKED; return m_impl->specWindowsTotal; }
std::int64_t StreamingNemotronMultilingualAsrManager::specWindowsAllBlank() const { LOCKED; return m_impl->specWindowsAllBlank; }
std::int64_t StreamingNemotronMultilingualAsrManager::specWindowsHitNonBlank() const { LOCKED; return m_impl->specWindowsHitNonBlank; }
std::int64_t StreamingNemotronMultilingualAsrManager::detectedBlankSpanCount() const { LOCKED; return m_impl->rescue.detectedBlankSpanCount; }
std::int64_t StreamingNemotronMultilingualAsrManager::blankRescueCount() const { LOCKED; return m_impl->rescue.blankRescueCount; }
std::int64_t StreamingNemotronMultilingualAsrManager::jointNoEncProjBatchedK() const { LOCKED; return m_impl->jointNoEncProjBatchedK; }
MLModelConfiguration StreamingNemotronMultilingualAsrManager::mlConfiguration() const { LOCKED; return m_impl->mlConfiguration; }
bool StreamingNemotronMultilingualAsrManager::forcedPrefixEnabled() const { LOCKED; return m_impl->useForcedPrefix; }
std::int64_t StreamingNemotronMultilingualAsrManager::promptId() const { LOCKED; return m_impl->currentPromptId; }
std::optional<std::string> StreamingNemotronMultilingualAsrManager::detectedLanguage() const { LOCKED; return m_impl->firstDetectedLanguage; }

void StreamingNemotronMultilingualAsrManager::setPartialCallback(std::function<void(std::string)> callback)
{
    LOCKED;
    m_impl->partialCallback = std::move(callback);
}

void StreamingNemotronMultilingualAsrManager::setLanguage(std::optional<std::string> code)
{
    LOCKED;
    Impl& s = *m_impl;
    const std::int64_t id = s.config.promptId(code ? std::optional<std::string_view>(*code) : std::nullopt);
    s.currentPromptId = static_cast<std::int32_t>(id);
    s.currentLanguageCode = code;
    s.logger.info("Prompt id set to " + std::to_string(id) + " for language " + code.value_or("auto"));
    if (s.useForcedPrefix) {
        if (auto seeded = s.applyForcedPrefixIfNeeded(); !seeded) {
            s.logger.error("Forced prefix seeding failed: " + seeded.error().userMessage());
        }
    }
}

void StreamingNemotronMultilingualAsrManager::setForcedPrefix(bool on)
{
    LOCKED;
    Impl& s = *m_impl;
    s.useForcedPrefix = on;
    s.logger.info(std::string("Forced prefix ") + (on ? "enabled" : "disabled"));
    if (on) {
        if (auto seeded = s.applyForcedPrefixIfNeeded(); !seeded) {
            s.logger.error("Forced prefix seeding failed: " + seeded.error().userMessage());
        }
    }
}

void StreamingNemotronMultilingualAsrManager::setPromptId(std::int32_t promptId)
{
    LOCKED;
    m_impl->currentPromptId = promptId;
}

std::expected<void, ASRError> StreamingNemotronMultilingualAsrManager::Impl::takeConfig(
    const NemotronMultilingualStreamingConfig& next)
{
    // The blank and the prompts travel as 32-bit model inputs.
    if (!fitsInt32(next.blankIdx) || !fitsInt32(next.defaultPromptId)) {
        return std::unexpected(failed("metadata.json: blank_idx or default_prompt_id lies outside 32 bits"));
    }
    config = next;
    lastToken = static_cast<std::int32_t>(config.blankIdx);
    currentPromptId = static_cast<std::int32_t>(config.defaultPromptId);
    return {};
}

bool StreamingNemotronMultilingualAsrManager::Impl::ready() const
{
    return melExtractor && encoder && (decoderJoint || decoderJointNoEncProj || decoderJointArgmax || (decoder && joint));
}

std::expected<void, ASRError> StreamingNemotronMultilingualAsrManager::Impl::resetStatesForRescue()
{
    auto caches = EncoderCacheManager::createInitialCaches({config.cacheChannelShape, config.cacheTimeShape, {1}});
    if (!caches) return std::unexpected(modelError(caches.error()));
    cacheChannel = std::move(caches->channel);
    cacheTime = std::move(caches->time);
    cacheLen = std::move(caches->len);
    cacheLen->setValue(0, 1);
    melCache.reset();
    prefetchedMel.reset();
    prefetchedEncoded.reset();
    prefetchedEncoderProj.reset();
    prefetchedCacheChannel.reset();
    prefetchedCacheTime.reset();
    prefetchedCacheLen.reset();
    const std::vector<std::int64_t> stateShape{config.decoderLayers, 1, config.decoderHidden};
    auto h = EncoderCacheManager::createZeroArray(stateShape, MLMultiArrayDataType::float32);
    if (!h) return std::unexpected(modelError(h.error()));
    hState = std::move(*h);
    auto c = EncoderCacheManager::createZeroArray(stateShape, MLMultiArrayDataType::float32);
    if (!c) return std::unexpected(modelError(c.error()));
    cState = std::move(*c);
    lastToken = static_cast<std::int32_t>(config.blankIdx);
    return {};
}

std::expected<void, ASRError> StreamingNemotronMultilingualAsrManager::Impl::resetStates()
{
    if (auto done = resetStatesForRescue(); !done) return done;
    resetRescueState();
    return {};
}

void StreamingNemotronMultilingualAsrManager::Impl::resetRescueState()
{
    rescue = RescueState{};
}

std::expected<void, ASRError> StreamingNemotronMultilingualAsrManager::Impl::applyForcedPrefixIfNeeded()
{
    if (!useForcedPrefix || !currentLanguageCode || !tokenizer || !decoder || !hState || !cState) return {};
    const auto id = tokenizer->langTagTokenId(*currentLanguageCode);
    if (!id) {
        logger.info("Forced prefix: no lang-tag token for " + *currentLanguageCode + "; skipping seed");
        return {};
    }
    if (!fitsInt32(*id)) return std::unexpected(failed("language tag id " + std::to_string(*id) + " lies outside 32 bits"));
    const std::int32_t token[] = {static_cast<std::int32_t>(*id)};
    const std::int32_t one[] = {1};
    auto tokenArray = int32Array({1, 1}, token);
    auto length = int32Array({1}, one);
    if (!tokenArray) return std::unexpected(modelError(tokenArray.error()));
    if (!length) return std::unexpected(modelError(length.error()));
    MLDictionaryFeatureProvider input({{"token", feature(*tokenArray)},
                                       {"token_length", feature(*length)},
                                       {"h_in", feature(hState)},
                                       {"c_in", feature(cState)}});
    auto output = decoder->prediction(input);
    if (!output) return std::unexpected(modelError(output.error()));
    Array h = arrayOutput(**output, "h_out");
    Array c = arrayOutput(**output, "c_out");
    if (!h || !c) {
        logger.warning("Forced prefix: decoder did not return h_out/c_out; skipping");
        return {};
    }
    hState = std::move(h);
    cState = std::move(c);
    lastToken = static_cast<std::int32_t>(*id);
    if (!firstDetectedLanguage) firstDetectedLanguage = currentLanguageCode;
    logger.info("Forced prefix: seeded decoder with lang-tag token id " + std::to_string(*id) + " for "
                + *currentLanguageCode);
    return {};
}

// ---- session ----

std::expected<void, ASRError> StreamingNemotronMultilingualAsrManager::appendAudio(const AudioPCMBuffer& buffer)
{
    LOCKED;
    if (auto appended = StreamingAsrUtils::appendAudio(buffer, m_impl->audioConverter, m_impl->audioBuffer); !appended) {
        return std::unexpected(ASRError::audioFailed(appended.error().userMessage()));
    }
    return {};
}

std::expected<std::string, ASRError> StreamingNemotronMultilingualAsrManager::process(const AudioPCMBuffer& buffer)
{
    auto samples = m_impl->audioConverter.resampleBuffer(buffer);
    if (!samples) return std::unexpected(ASRError::audioFailed(samples.error().userMessage()));
    return process(std::span<const float>(*samples));
}

std::expected<std::string, ASRError> StreamingNemotronMultilingualAsrManager::process(std::span<const float> samples)
{
    LOCKED;
    Impl& s = *m_impl;
    if (!s.ready()) return std::unexpected(ASRError::notInitialized());
    s.audioBuffer.insert(s.audioBuffer.end(), samples.begin(), samples.end());
    if (auto done = s.processBuffered(); !done) return std::unexpected(done.error());
    return std::string();
}

std::expected<void, ASRError> StreamingNemotronMultilingualAsrManager::Impl::processBuffered()
{
    const std::int64_t chunk = config.chunkSamples();
    while (static_cast<std::int64_t>(audioBuffer.size()) - audioBufferOffset >= chunk) {
        const std::span<const float> samples(audioBuffer.data() + audioBufferOffset, static_cast<std::size_t>(chunk));
        std::optional<std::vector<float>> next;
        if (static_cast<std::int64_t>(audioBuffer.size()) - audioBufferOffset >= 2 * chunk) {
            next.emplace(samples.end(), samples.end() + chunk);
        }
        const Checkpoint saved = checkpoint();
        const std::int64_t cursor = rescue.frameCursor;
        if (auto decoded = processChunk(samples, std::move(next)); !decoded) {
            restore(saved);
            return decoded;
        }
        // The chunk counts as decoded before its rescue runs: a failing rescue must not make the
        // retry decode it a second time.
        audioBufferOffset += chunk;
        std::expected<void, ASRError> tracked;
        const bool rescueActive = NemotronMultilingualSettings::blankRescueEnabled()
                               && NemotronMultilingualSettings::rescueRmsThreshold() > 0.0f;
        if (rescueActive && !rescue.inBlankRescue) {
            rescue.frameCursor = cursor + chunk / 1280;
            tracked = updateRescueSpans(std::span<const float>(audioBuffer.data() + audioBufferOffset - chunk,
                                                               static_cast<std::size_t>(chunk)),
                                        cursor);
        }
        if (audioBufferOffset > 16 * chunk) {
            audioBuffer.erase(audioBuffer.begin(), audioBuffer.begin() + audioBufferOffset);
            audioBufferOffset = 0;
        }
        if (!tracked) return tracked;
    }
    return {};
}

std::expected<std::string, ASRError> StreamingNemotronMultilingualAsrManager::finish()
{
    LOCKED;
    return m_impl->finishLocked();
}

std::expected<StreamingNemotronMultilingualAsrManager::FinishResult, ASRError>
StreamingNemotronMultilingualAsrManager::finishWithTokenTimings()
{
    LOCKED;
    auto text = m_impl->finishLocked();
    if (!text) return std::unexpected(text.error());
    return FinishResult{std::move(*text), m_impl->lastFinishTokenTimings};
}

std::expected<std::string, ASRError> StreamingNemotronMultilingualAsrManager::Impl::finishLocked()
{
    if (!ready() || !tokenizer) return std::unexpected(ASRError::notInitialized());
    // Whole chunks buffered by appendAudio are decoded as chunks first, then the padded rest.
    if (auto whole = processBuffered(); !whole) return std::unexpected(whole.error());
    const std::int64_t chunk = config.chunkSamples();
    const std::int64_t remaining = static_cast<std::int64_t>(audioBuffer.size()) - audioBufferOffset;
    const bool rescueActive = NemotronMultilingualSettings::blankRescueEnabled()
                           && NemotronMultilingualSettings::rescueRmsThreshold() > 0.0f;
    if (remaining >= 1) {
        const std::size_t before = audioBuffer.size();
        if (chunk - remaining >= 1) audioBuffer.resize(audioBuffer.size() + static_cast<std::size_t>(chunk - remaining), 0.0f);
        const std::vector<float> samples(audioBuffer.begin() + audioBufferOffset, audioBuffer.begin() + audioBufferOffset + chunk);
        const Checkpoint saved = checkpoint();
        const std::int64_t cursor = rescue.frameCursor;
        if (auto decoded = processChunk(samples, std::nullopt); !decoded) {
            restore(saved);
            audioBuffer.resize(before);
            return std::unexpected(decoded.error());
        }
        audioBuffer.clear();
        audioBufferOffset = 0;
        if (rescueActive && !rescue.inBlankRescue) {
            rescue.frameCursor = cursor + chunk / 1280;
            if (auto tracked = updateRescueSpans(samples, cursor); !tracked) return std::unexpected(tracked.error());
        }
    }
    if (rescueActive && rescue.spanOpen) {
        if (auto closed = closeSpanAndMaybeRescue(); !closed) return std::unexpected(closed.error());
    }
    const NemotronMultilingualDecoded decoded = tokenizer->decode(accumulatedTokenIds);
    if (!firstDetectedLanguage) firstDetectedLanguage = decoded.detectedLanguage;
    lastFinishTokenCount = static_cast<std::int64_t>(accumulatedTokenIds.size());
    lastFinishDetectedLanguage = firstDetectedLanguage;
    lastFinishProcessedChunks = processedChunks;
    lastFinishTokenTimings = accumulatedTokenTimings;
    accumulatedTokenIds.clear();
    accumulatedTokenTimings.clear();
    if (vocabularyBias) vocabularyBias->resetMatchState();
    return appendTerminalPunctuation ? tidyTerminalPunctuation(decoded.text, lastFinishDetectedLanguage) : decoded.text;
}

std::string StreamingNemotronMultilingualAsrManager::getPartialTranscript()
{
    LOCKED;
    Impl& s = *m_impl;
    if (!s.tokenizer) return std::string();
    const NemotronMultilingualDecoded decoded = s.tokenizer->decode(s.accumulatedTokenIds);
    if (!s.firstDetectedLanguage) s.firstDetectedLanguage = decoded.detectedLanguage;
    return decoded.text;
}

std::vector<TokenTiming> StreamingNemotronMultilingualAsrManager::getTokenTimings() const
{
    LOCKED;
    return m_impl->accumulatedTokenTimings;
}

std::vector<std::int64_t> StreamingNemotronMultilingualAsrManager::getTokenIds() const
{
    LOCKED;
    return m_impl->accumulatedTokenIds;
}

StreamingNemotronMultilingualAsrManager::DecodeStats StreamingNemotronMultilingualAsrManager::lastDecodeStats() const
{
    LOCKED;
    return {m_impl->lastFinishTokenCount, m_impl->lastFinishDetectedLanguage, m_impl->lastFinishProcessedChunks};
}

std::string StreamingNemotronMultilingualAsrManager::tidyTerminalPunctuation(const std::string& text,
                                                                             const std::optional<std::string>& language)
{
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    std::int32_t begin = 0;
    std::int32_t end = unicode.length();
    while (begin < end && u_isUWhiteSpace(unicode.char32At(begin))) begin = unicode.moveIndex32(begin, 1);
    while (end > begin && u_isUWhiteSpace(unicode.char32At(unicode.moveIndex32(end, -1)))) end = unicode.moveIndex32(end, -1);
    if (begin == end) return text;
    icu::UnicodeString trimmed = unicode.tempSubStringBetween(begin, end);
    const std::int32_t firstEnd = trimmed.moveIndex32(0, 1);
    icu::UnicodeString first = trimmed.tempSubStringBetween(0, firstEnd);
    first.toUpper();
    icu::UnicodeString result = first + trimmed.tempSubStringBetween(firstEnd);
    const UChar32 last = trimmed.char32At(trimmed.moveIndex32(trimmed.length(), -1));
    static constexpr std::u32string_view terminal = U".!?。！？…";
    std::string out;
    if (terminal.find(static_cast<char32_t>(last)) == std::u32string_view::npos) {
        const bool cjk = language && (language->starts_with("zh") || language->starts_with("ja"));
        result += icu::UnicodeString::fromUTF8(cjk ? "。" : ".");
    }
    result.toUTF8String(out);
    return out;
}

void StreamingNemotronMultilingualAsrManager::reset()
{
    LOCKED;
    m_impl->resetLocked();
}

void StreamingNemotronMultilingualAsrManager::Impl::resetLocked()
{
    audioBuffer.clear();
    accumulatedTokenIds.clear();
    accumulatedTokenTimings.clear();
    lastFinishTokenTimings.clear();
    processedChunks = 0;
    absoluteFrameBase = 0;
    audioBufferOffset = 0;
    firstDetectedLanguage.reset();
    if (vocabularyBias) vocabularyBias->resetMatchState();
    if (auto done = resetStates(); !done) logger.error("Failed to reset states: " + done.error().userMessage());
    if (useForcedPrefix) {
        if (auto seeded = applyForcedPrefixIfNeeded(); !seeded) {
            logger.error("Forced prefix seeding failed: " + seeded.error().userMessage());
        }
    }
}

void StreamingNemotronMultilingualAsrManager::cleanup()
{
    LOCKED;
    Impl& s = *m_impl;
    s.resetLocked();
    s.melExtractor.reset();
    s.prefetchMelExtractor.reset();
    s.encoder.reset();
    s.decoder.reset();
    s.joint.reset();
    s.tokenizer.reset();
    s.cacheChannel.reset();
    s.cacheTime.reset();
    s.cacheLen.reset();
    s.melCache.reset();
    s.hState.reset();
    s.cState.reset();
    s.logger.info("StreamingNemotronMultilingualAsrManager resources cleaned up");
}

StreamingNemotronMultilingualAsrManager::StreamState StreamingNemotronMultilingualAsrManager::streamState() const
{
    LOCKED;
    const Impl& s = *m_impl;
    StreamState state;
    state.cacheChannel = floats(s.cacheChannel);
    state.cacheTime = floats(s.cacheTime);
    state.cacheLen = s.cacheLen ? static_cast<std::int64_t>((*s.cacheLen)[0]) : 0;
    state.melCache = floats(s.melCache);
    state.hState = floats(s.hState);
    state.cState = floats(s.cState);
    state.lastToken = s.lastToken;
    state.prefetchHeld = static_cast<bool>(s.prefetchedEncoded);
    state.tokenIds = s.accumulatedTokenIds;
    state.tokenTimings = s.accumulatedTokenTimings;
    state.firstDetectedLanguage = s.firstDetectedLanguage;
    if (s.vocabularyBias) state.biasTail = s.vocabularyBias->tail();
    state.absoluteFrameBase = s.absoluteFrameBase;
    state.processedChunks = s.processedChunks;
    state.chunkCount = s.chunkCount;
    state.vadSkipCount = s.vadSkipCount;
    state.vadConsecutiveLowChunks = s.vadConsecutiveLowChunks;
    state.bufferedSamples = s.audioBuffer.size();
    state.audioBufferOffset = s.audioBufferOffset;
    return state;
}

StreamingNemotronMultilingualAsrManager::Impl::Checkpoint StreamingNemotronMultilingualAsrManager::Impl::checkpoint() const
{
    Checkpoint saved;
    saved.cacheChannel = cacheChannel;
    saved.cacheTime = cacheTime;
    saved.cacheLen = cacheLen;
    saved.melCache = melCache;
    saved.prefetchedMel = prefetchedMel;
    saved.prefetchedEncoded = prefetchedEncoded;
    saved.prefetchedEncoderProj = prefetchedEncoderProj;
    saved.hState = hState;
    saved.cState = cState;
    saved.lastToken = lastToken;
    saved.tokenCount = accumulatedTokenIds.size();
    saved.timingCount = accumulatedTokenTimings.size();
    saved.firstDetectedLanguage = firstDetectedLanguage;
    if (vocabularyBias) saved.biasTail = vocabularyBias->tail();
    saved.absoluteFrameBase = absoluteFrameBase;
    saved.processedChunks = processedChunks;
    saved.chunkCount = chunkCount;
    saved.vadSkipCount = vadSkipCount;
    saved.vadConsecutiveLowChunks = vadConsecutiveLowChunks;
    saved.specTotal = specWindowsTotal;
    saved.specAllBlank = specWindowsAllBlank;
    saved.specHit = specWindowsHitNonBlank;
    return saved;
}

void StreamingNemotronMultilingualAsrManager::Impl::restore(const Checkpoint& saved)
{
    cacheChannel = saved.cacheChannel;
    cacheTime = saved.cacheTime;
    cacheLen = saved.cacheLen;
    melCache = saved.melCache;
    prefetchedMel = saved.prefetchedMel;
    prefetchedEncoded = saved.prefetchedEncoded;
    prefetchedEncoderProj = saved.prefetchedEncoderProj;
    hState = saved.hState;
    cState = saved.cState;
    lastToken = saved.lastToken;
    accumulatedTokenIds.resize(saved.tokenCount);
    accumulatedTokenTimings.resize(saved.timingCount);
    firstDetectedLanguage = saved.firstDetectedLanguage;
    if (vocabularyBias) vocabularyBias->restoreTail(saved.biasTail);
    absoluteFrameBase = saved.absoluteFrameBase;
    processedChunks = saved.processedChunks;
    chunkCount = saved.chunkCount;
    vadSkipCount = saved.vadSkipCount;
    vadConsecutiveLowChunks = saved.vadConsecutiveLowChunks;
    specWindowsTotal = saved.specTotal;
    specWindowsAllBlank = saved.specAllBlank;
    specWindowsHitNonBlank = saved.specHit;
}

// ---- custom vocabulary ----

void StreamingNemotronMultilingualAsrManager::setCustomVocabulary(std::vector<CustomVocabularyTerm> terms)
{
    LOCKED;
    m_impl->vocabularyTerms = std::move(terms);
    m_impl->rebuildVocabularyBias();
}

bool StreamingNemotronMultilingualAsrManager::vocabularyBiasPrefersLogits() const
{
    LOCKED;
    const Impl& s = *m_impl;
    return s.vocabularyBias && (s.decoderJoint || (s.decoder && s.joint));
}

void StreamingNemotronMultilingualAsrManager::Impl::rebuildVocabularyBias()
{
    if (vocabularyTerms.empty() || !tokenizer) {
        vocabularyBias.reset();
        return;
    }
    if (!decoderJointNoEncProj && decoderJointArgmax && !decoderJoint && !(decoder && joint)) {
        loadLogitsStepModel();
        if (!decoderJoint) {
            vocabularyBias.reset();
            logger.error("Custom vocabulary requires a logits-producing step decoder, but only the fused-argmax "
                         "(decoder_joint_argmax) asset is loaded. Vocabulary biasing is DISABLED. Ship the "
                         "decoder_joint_noencproj or decoder_joint asset to enable it.");
            return;
        }
    }
    const auto heavy = std::count_if(vocabularyTerms.begin(), vocabularyTerms.end(), [](const CustomVocabularyTerm& term) {
        return term.weight && *term.weight > NemotronVocabularyBias::maximumWeight;
    });
    if (heavy > 0) {
        logger.warning("Custom vocabulary: " + std::to_string(heavy) + " term(s) with weight > 6.0 use the 4.5 "
                       "default instead (a weight that large is a CTC rescoring value, not a per-token logit bonus)");
    }
    std::map<std::int64_t, std::string> pieces;
    for (const auto& [id, piece] : tokenizer->base().vocabulary()) {
        if (id >= 0 && id < config.vocabSize) pieces.emplace(id, piece);
    }
    vocabularyBias = NemotronVocabularyBias::make(vocabularyTerms, pieces, 4.5f);
    if (!vocabularyBias) {
        logger.warning("Custom vocabulary: no usable terms after length/weight guards");
    } else if (!decoderJointNoEncProj && decoderJointArgmax) {
        logger.info("Custom vocabulary active: preferring the logits-producing step decoder over the fused-argmax "
                    "(decoder_joint_argmax) asset so emissions can be biased");
    }
}

}  // namespace vocalbrook
