#include "SlidingWindowAsrManager.h"

#include "Vocalbrook/Shared/NumberText.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>

namespace vocalbrook {

namespace {

constexpr std::int64_t kSamplesPerFrame = 1280;

std::vector<std::string> spaceSeparatedWords(const std::string& text)
{
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t space = text.find(' ', at);
        const std::size_t end = space == std::string::npos ? text.size() : space;
        if (end > at) words.push_back(text.substr(at, end - at));
        if (space == std::string::npos) break;
        at = space + 1;
    }
    return words;
}

bool trimmable(UChar32 c)
{
    const std::int32_t mask = U_GET_GC_MASK(c);
    return (mask & (U_GC_P_MASK | U_GC_S_MASK | U_GC_ZS_MASK)) != 0 || u_isWhitespace(c);
}

// Lower case (root locale), without punctuation, symbols or white space at either end.
std::string normalisedWord(const std::string& word)
{
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(word);
    text.toLower(icu::Locale::getRoot());
    std::int32_t begin = 0;
    std::int32_t end = text.length();
    while (begin < end && trimmable(text.char32At(begin))) begin = text.moveIndex32(begin, 1);
    while (end > begin) {
        const std::int32_t previous = text.moveIndex32(end, -1);
        if (!trimmable(text.char32At(previous))) break;
        end = previous;
    }
    std::string result;
    text.tempSubStringBetween(begin, end).toUTF8String(result);
    return result;
}

bool isBlankText(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    });
}

bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::string SlidingWindowAsrManager::appendingVolatile(const std::string& current, const std::string& text)
{
    if (current.empty()) return text;
    if (text.empty()) return current;
    return current + " " + text;
}

std::optional<std::string>
SlidingWindowAsrManager::renderedLastWord(const std::string& rawText, const std::string& finalText,
                                          const std::vector<VocabularyRescorer::RescoringResult>& replacements)
{
    const std::vector<std::string> rawWords = spaceSeparatedWords(rawText);
    if (rawWords.empty()) return std::nullopt;
    const std::string last = normalisedWord(rawWords.back());
    for (auto it = replacements.rbegin(); it != replacements.rend(); ++it) {
        if (!it->shouldReplace || normalisedWord(it->originalWord) != last) continue;
        if (it->replacementWord && !it->replacementWord->empty()) return *it->replacementWord;
        break;
    }
    const std::vector<std::string> finalWords = spaceSeparatedWords(finalText);
    if (finalWords.empty()) return std::nullopt;
    return finalWords.back();
}

std::vector<int> SlidingWindowAsrManager::applyGlobalFrameOffset(std::vector<int> frames, std::int64_t windowStartSample)
{
    const auto offset = static_cast<int>(windowStartSample / kSamplesPerFrame);
    for (int& frame : frames) frame += offset;
    return frames;
}

std::int64_t SlidingWindowAsrManager::samplesReceived() const
{
    return m_bufferStartIndex + static_cast<std::int64_t>(m_sampleBuffer.size());
}

// The buffer keeps one center chunk more than the next window needs: it starts where the window
// just decoded started.
void SlidingWindowAsrManager::trimBuffer()
{
    const std::int64_t keepFrom
        = std::max<std::int64_t>(0, m_nextWindowCenterStart - m_config.leftContextSamples() - m_config.chunkSamples());
    const std::int64_t drop = keepFrom - m_bufferStartIndex;
    if (drop < 1 || drop > static_cast<std::int64_t>(m_sampleBuffer.size())) return;
    m_sampleBuffer.erase(m_sampleBuffer.begin(), m_sampleBuffer.begin() + drop);
    m_bufferStartIndex += drop;
}

void SlidingWindowAsrManager::appendSamplesAndProcess(std::span<const float> samples, const std::stop_token& stop)
{
    m_sampleBuffer.insert(m_sampleBuffer.end(), samples.begin(), samples.end());
    const std::int64_t chunk = m_config.chunkSamples();
    const std::int64_t left = m_config.leftContextSamples();
    const std::int64_t right = m_config.rightContextSamples();
    while (!stop.stop_requested()) {
        const std::int64_t center = m_nextWindowCenterStart;
        const std::int64_t windowEnd = center + chunk + right;
        if (samplesReceived() < windowEnd) return;  // waits for its right context
        const std::int64_t windowStart = std::max<std::int64_t>(0, center - left);
        const std::int64_t from = std::max<std::int64_t>(0, windowStart - m_bufferStartIndex);
        const std::int64_t to = windowEnd - m_bufferStartIndex;
        if (to <= from) return;
        processWindow(std::vector<float>(m_sampleBuffer.begin() + from, m_sampleBuffer.begin() + to), windowStart,
                      false, stop);
        // A window that failed or was skipped still advances: its audio is not decoded again.
        m_nextWindowCenterStart = center + chunk;
        trimBuffer();
    }
}

void SlidingWindowAsrManager::flushRemaining(const std::stop_token& stop)
{
    const std::int64_t chunk = m_config.chunkSamples();
    const std::int64_t left = m_config.leftContextSamples();
    while (!stop.stop_requested()) {
        const std::int64_t center = m_nextWindowCenterStart;
        const std::int64_t end = samplesReceived();
        if (center >= end) return;
        const std::int64_t length = std::min(end - center, chunk);
        const std::int64_t centerEnd = center + length;
        const bool isLast = centerEnd >= end;
        std::int64_t windowStart = std::max<std::int64_t>(0, center - left);
        // A short final chunk takes extra left context, so that its window spans chunk + left.
        if (isLast) windowStart = std::min(windowStart, std::max<std::int64_t>(0, centerEnd - chunk - left));
        const std::int64_t from = std::max<std::int64_t>(0, windowStart - m_bufferStartIndex);
        const std::int64_t to = centerEnd - m_bufferStartIndex;
        if (to <= from) return;
        processWindow(std::vector<float>(m_sampleBuffer.begin() + from, m_sampleBuffer.begin() + to), windowStart,
                      isLast, stop);
        m_nextWindowCenterStart = center + length;
        trimBuffer();
    }
}

void SlidingWindowAsrManager::failWindow(const ASRError& error, const std::stop_token& stop)
{
    if (error.kind == ASRError::Kind::cancelled || stop.stop_requested()) return;
    ++m_failedWindowCount;
    m_lastWindowError = SlidingWindowAsrError::modelProcessingFailed(error);
    m_logger.error("Model processing error (window failure #" + std::to_string(m_failedWindowCount)
                   + "): " + m_lastWindowError->userMessage());
    attemptErrorRecovery(*m_lastWindowError);
}

void SlidingWindowAsrManager::removeSupersededTokens(int dropped)
{
    const auto count = static_cast<std::size_t>(dropped);
    if (dropped < 1 || count >= m_accumulatedTokens.size()) return;
    const std::vector<int> superseded(m_accumulatedTokens.end() - static_cast<std::ptrdiff_t>(count),
                                      m_accumulatedTokens.end());
    m_accumulatedTokens.resize(m_accumulatedTokens.size() - count);
    m_accumulatedTokenTimestamps.resize(m_accumulatedTokenTimestamps.size()
                                        - std::min(count, m_accumulatedTokenTimestamps.size()));
    const std::string droppedText = m_asrManager->convertTokensToText(superseded);
    if (droppedText.empty()) return;

    std::vector<std::string> candidates{droppedText};
    if (m_lastWindowRenderedLastWord) candidates.push_back(*m_lastWindowRenderedLastWord);
    for (const std::string& word : candidates) {
        for (std::string* transcript : {&m_volatileTranscript, &m_confirmedTranscript}) {
            if (*transcript == word) {
                transcript->clear();
                return;
            }
            if (endsWith(*transcript, " " + word)) {
                transcript->resize(transcript->size() - word.size() - 1);
                return;
            }
        }
    }
}

void SlidingWindowAsrManager::processWindow(std::vector<float> window, std::int64_t windowStartSample,
                                            bool isLastChunk, const std::stop_token& stop)
{
    const auto started = std::chrono::steady_clock::now();
    if (!m_asrManager) return;
    if (!m_decoderState) {
        // Recovery could not make one; without a state the window cannot be decoded.
        auto state = m_decoderStateMaker(m_asrManager->decoderLayerCount());
        if (!state) {
            m_logger.error("Decoder state not initialized");
            failWindow(state.error(), stop);
            return;
        }
        m_decoderState = std::move(*state);
    }

    const std::int64_t frameOffset = windowStartSample / kSamplesPerFrame;
    std::vector<float> boostingAudio;
    if (m_vocabularyBoosting) boostingAudio = window;
    auto decoded = m_asrManager->transcribeChunk(std::move(window), *m_decoderState, m_accumulatedTokens,
                                                 m_accumulatedTokenTimestamps, static_cast<int>(frameOffset),
                                                 isLastChunk, m_config.language, stop);
    if (!decoded) {
        failWindow(decoded.error(), stop);
        return;
    }

    removeSupersededTokens(decoded->droppedPreviousTokens);

    const std::vector<int>& tokens = decoded->tokens;
    const std::vector<int> globalTimestamps = applyGlobalFrameOffset(decoded->timestamps, windowStartSample);
    const double processingSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    const std::string windowText = m_asrManager->convertTokensToText(tokens);
    const std::vector<TokenTiming> timings
        = m_asrManager->createTokenTimings(tokens, globalTimestamps, decoded->confidences, {});
    const float confidence = m_asrManager->calculateConfidence(static_cast<int>(tokens.size()), isBlankText(windowText),
                                                               decoded->confidences);

    m_accumulatedTokens.insert(m_accumulatedTokens.end(), tokens.begin(), tokens.end());
    const std::size_t timed = std::min(globalTimestamps.size(), tokens.size());
    m_accumulatedTokenTimestamps.insert(m_accumulatedTokenTimestamps.end(), globalTimestamps.begin(),
                                        globalTimestamps.begin() + static_cast<std::ptrdiff_t>(timed));
    m_accumulatedTokenTimestamps.insert(m_accumulatedTokenTimestamps.end(), tokens.size() - timed, -1);

    ++m_processedChunks;
    // Meeting text stays out of the log: its length stands in for it.
    m_logger.debug("Chunk " + std::to_string(m_processedChunks) + ": " + std::to_string(windowText.size())
                   + " bytes of text, time: " + numbertext::fixed(processingSeconds, 3) + "s)");

    std::string finalText = windowText;
    std::optional<std::vector<std::string>> detectedTerms;
    std::optional<std::vector<std::string>> appliedTerms;
    std::vector<VocabularyRescorer::RescoringResult> appliedReplacements;
    if (m_vocabularyBoosting) {
        // The rescorer works on the window's own audio, so its timings are window-relative.
        const std::vector<TokenTiming> windowTimings
            = m_asrManager->createTokenTimings(tokens, decoded->timestamps, decoded->confidences, {});
        auto output = m_vocabularyBoosting->rescore(windowText, windowTimings, boostingAudio);
        detectedTerms.emplace();
        if (output) {
            finalText = output->text;
            *detectedTerms = output->detectedTerms;
            for (const auto& replacement : output->replacements) {
                if (replacement.shouldReplace) appliedReplacements.push_back(replacement);
            }
            std::vector<std::string> applied;
            for (const auto& replacement : appliedReplacements) {
                if (replacement.replacementWord) applied.push_back(*replacement.replacementWord);
            }
            if (!applied.empty()) appliedTerms = std::move(applied);
        }
    }

    const double secondsReceived = static_cast<double>(samplesReceived()) / SlidingWindowAsrConfig::sampleRate;
    const bool shouldConfirm = m_config.minContextForConfirmation <= secondsReceived
        && m_config.confirmationThreshold <= static_cast<double>(confidence);
    updateTranscriptionState(finalText, confidence, shouldConfirm);
    m_lastWindowRenderedLastWord = renderedLastWord(windowText, finalText, appliedReplacements);

    publish(SlidingWindowTranscriptionUpdate{finalText, shouldConfirm, confidence, std::chrono::system_clock::now(),
                                             tokens, timings, std::move(detectedTerms), std::move(appliedTerms)});
}

void SlidingWindowAsrManager::updateTranscriptionState(const std::string& text, float confidence, bool shouldConfirm)
{
    const double contextSeconds = static_cast<double>(samplesReceived()) / SlidingWindowAsrConfig::sampleRate;
    // Meeting text stays out of the log: its length stands in for it.
    const std::string textSize = std::to_string(text.size()) + " bytes";
    if (shouldConfirm) {
        // A confirming window promotes the text before it; its own text becomes the volatile part.
        if (!m_volatileTranscript.empty()) {
            m_confirmedTranscript = appendingVolatile(m_confirmedTranscript, m_volatileTranscript);
        }
        m_volatileTranscript = text;
        m_logger.debug("CONFIRMED (" + numbertext::shortestFloat(confidence) + ", " + numbertext::fixed(contextSeconds, 1)
                       + "s context): promoted to confirmed; new volatile of " + textSize);
        return;
    }
    m_volatileTranscript = appendingVolatile(m_volatileTranscript, text);
    const std::string reason = contextSeconds >= m_config.minContextForConfirmation
        ? std::string("low confidence")
        : "insufficient context (" + numbertext::fixed(contextSeconds, 1) + "s)";
    m_logger.debug("VOLATILE (" + numbertext::shortestFloat(confidence) + "): " + reason + " - updated volatile with "
                   + textSize);
}

}  // namespace vocalbrook
