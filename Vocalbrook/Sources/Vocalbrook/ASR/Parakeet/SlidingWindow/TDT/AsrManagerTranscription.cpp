#include "AsrManager.h"

#include "Vocalbrook/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.h"
#include "Vocalbrook/ASR/Parakeet/TokenDeduplication/SequenceMatcher.h"
#include "Vocalbrook/Shared/ASRConstants.h"
#include "Vocalbrook/Shared/AudioFileReader.h"
#include "Vocalbrook/Shared/AudioSampleSource.h"
#include "Vocalbrook/Shared/NumberText.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numeric>

namespace vocalbrook {

namespace {

constexpr double kSecondsPerFrame = ASRConstants::secondsPerEncoderFrame;

// TDT_EMISSION_DELAY_FRAMES: an optional sign and digits only; anything else means 1.
std::int64_t emissionDelayFrames()
{
    const char* value = std::getenv("TDT_EMISSION_DELAY_FRAMES");
    if (!value) return 1;
    std::string_view text = value;
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return 1;
    std::int64_t delay = 0;
    const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), delay);
    if (status != std::errc{} || end != text.data() + text.size()) return 1;
    return negative ? -delay : delay;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct TimedToken {
    int id = 0;
    int frame = -1;  // -1: unknown
};

bool isTrimmable(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isBlankText(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), isTrimmable);
}

}  // namespace

float AsrManager::calculateConfidence(int tokenCount, bool isEmpty, const std::vector<float>& tokenConfidences) const
{
    if (isEmpty) return ASRConstants::minConfidence;
    if (tokenConfidences.empty() || static_cast<int>(tokenConfidences.size()) != tokenCount) {
        m_logger.warning("Expected token confidences but got none - this should not happen");
        return 0.5f;
    }
    float sum = 0.0f;
    for (float confidence : tokenConfidences) sum += confidence;
    return std::clamp(sum / static_cast<float>(tokenConfidences.size()), ASRConstants::minConfidence,
                      ASRConstants::maxConfidence);
}

std::vector<TokenTiming> AsrManager::createTokenTimings(const std::vector<int>& tokens,
                                                        const std::vector<int>& timestamps,
                                                        const std::vector<float>& confidences,
                                                        const std::vector<int>& tokenDurations) const
{
    if (tokens.empty() || timestamps.size() != tokens.size() || confidences.size() != tokens.size()) return {};
    const bool durationsGiven = !tokenDurations.empty();
    const std::size_t count = durationsGiven ? std::min(tokens.size(), tokenDurations.size()) : tokens.size();
    struct Entry {
        int token;
        int frame;
        float confidence;
        int duration;
    };
    std::vector<Entry> entries;
    entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        entries.push_back({tokens[i], timestamps[i], confidences[i], durationsGiven ? tokenDurations[i] : 0});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.frame < b.frame; });
    const std::int64_t delay = emissionDelayFrames();
    const auto startOf = [delay](int frame) {
        return static_cast<double>(std::max<std::int64_t>(frame - delay, 0)) * kSecondsPerFrame;
    };
    Vocabulary vocabulary;
    {
        const std::lock_guard guard(m_lock);
        vocabulary = m_vocabulary;
    }
    std::vector<TokenTiming> timings;
    timings.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        const double start = startOf(entry.frame);
        double end = 0.0;
        if (durationsGiven && entry.duration > 0) {
            end = start + std::max(entry.duration * kSecondsPerFrame, kSecondsPerFrame);
        } else if (i + 1 < entries.size()) {
            end = std::max(startOf(entries[i + 1].frame), start + kSecondsPerFrame);
        } else {
            end = start + kSecondsPerFrame;
        }
        end = std::max(end, start + 0.001);
        const auto piece = vocabulary.find(entry.token);
        std::string text = piece == vocabulary.end() ? "token_" + std::to_string(entry.token) : piece->second;
        const std::string_view boundary = ASRConstants::sentencePieceWordBoundary;
        for (std::size_t at = text.find(boundary); at != std::string::npos; at = text.find(boundary, at + 1)) {
            text.replace(at, boundary.size(), " ");
        }
        timings.push_back({std::move(text), entry.token, start, end, entry.confidence});
    }
    return timings;
}

std::pair<std::vector<int>, int> AsrManager::removeDuplicateTokenSequence(
    const std::vector<int>& previous, const std::vector<int>& current, int maxOverlap,
    const std::optional<std::vector<int>>& previousTimestamps, const std::optional<std::vector<int>>& currentTimestamps,
    int frameTolerance, const std::optional<std::set<int>>& punctuationTokens) const
{
    static const std::set<int> defaults(ASRConstants::punctuationTokens.begin(), ASRConstants::punctuationTokens.end());
    const std::set<int>& punctuation = punctuationTokens ? *punctuationTokens : defaults;
    std::vector<int> remaining = current;
    std::vector<int> remainingTimestamps = currentTimestamps.value_or(std::vector<int>{});
    int removed = 0;
    if (!previous.empty() && !remaining.empty() && previous.back() == remaining.front()
        && punctuation.contains(remaining.front())) {
        remaining.erase(remaining.begin());
        if (currentTimestamps && !remainingTimestamps.empty()) remainingTimestamps.erase(remainingTimestamps.begin());
        removed = 1;
    }
    const auto timed = [](const std::vector<int>& ids, const std::optional<std::vector<int>>& frames) {
        std::vector<TimedToken> result;
        result.reserve(ids.size());
        const bool known = frames && frames->size() == ids.size();
        for (std::size_t i = 0; i < ids.size(); ++i) result.push_back({ids[i], known ? (*frames)[i] : -1});
        return result;
    };
    const std::vector<TimedToken> before = timed(previous, previousTimestamps);
    const std::vector<TimedToken> after
        = timed(remaining, currentTimestamps ? std::optional<std::vector<int>>(remainingTimestamps) : std::nullopt);
    const auto matcher = [frameTolerance](const TimedToken& a, const TimedToken& b) {
        if (a.id != b.id) return false;
        if (a.frame >= 0 && b.frame >= 0) return std::abs(a.frame - b.frame) <= frameTolerance;
        return true;
    };
    if (const auto exact = SequenceMatcher::findSuffixPrefixMatch<TimedToken>(before, after, maxOverlap, matcher)) {
        m_logger.debug("Found exact suffix-prefix overlap of length " + std::to_string(exact->length));
        return {std::vector<int>(remaining.begin() + exact->length, remaining.end()), exact->length + removed};
    }
    const int boundary = m_config.tdtConfig.boundarySearchFrames;
    if (const auto bounded = SequenceMatcher::findBoundedSubstringMatch<TimedToken>(
            before, after, std::min(static_cast<int>(previous.size()), 15), boundary, matcher)) {
        const int cut = bounded->rightStartIndex + bounded->length;
        m_logger.debug("Found duplicate sequence length=" + std::to_string(bounded->length) + " at currStart="
                       + std::to_string(bounded->rightStartIndex) + " (boundarySearch=" + std::to_string(boundary) + ")");
        return {std::vector<int>(remaining.begin() + cut, remaining.end()), cut + removed};
    }
    return {std::move(remaining), removed};
}

std::expected<ASRResult, ASRError> AsrManager::processInChunks(const AudioSampleSource& source,
                                                                std::chrono::steady_clock::time_point start,
                                                                std::optional<Language> language,
                                                                std::stop_token stopToken)
{
    ChunkProcessor processor(source, source.sampleCount());
    return processor.process(*this, start, [this](double progress) { m_progressEmitter.report(progress); }, language,
                             std::move(stopToken));
}

std::expected<ASRResult, ASRError> AsrManager::transcribe(std::vector<float> samples, TdtDecoderState& decoderState,
                                                          std::optional<Language> language, std::stop_token stopToken)
{
    const bool longInput = samples.size() > static_cast<std::size_t>(ASRConstants::maxModelSamples);
    if (longInput) m_progressEmitter.ensureSession();
    auto result = transcribeWithState(std::move(samples), decoderState, language, std::move(stopToken));
    if (longInput) {
        if (result) {
            m_progressEmitter.finishSession();
        } else {
            m_progressEmitter.failSession({result.error().userMessage()});
        }
    }
    return result;
}

std::expected<ASRResult, ASRError> AsrManager::transcribe(const AudioPCMBuffer& buffer, TdtDecoderState& decoderState,
                                                          std::optional<Language> language, std::stop_token stopToken)
{
    auto samples = m_audioConverter.resampleBuffer(buffer);
    if (!samples) return std::unexpected(ASRError::audioFailed(samples.error().userMessage()));
    return transcribe(std::move(*samples), decoderState, language, std::move(stopToken));
}

std::expected<ASRResult, ASRError> AsrManager::transcribe(const std::filesystem::path& file,
                                                          TdtDecoderState& decoderState,
                                                          std::optional<Language> language, std::stop_token stopToken,
                                                          const std::optional<std::filesystem::path>& workFolder)
{
    if (m_config.streamingEnabled) {
        auto reader = AudioFileReader::open(file);
        if (!reader) return std::unexpected(ASRError::audioFailed(reader.error().userMessage()));
        const double fileRate = reader->processingFormat().sampleRate;
        const std::int64_t frames = reader->length();
        // A container that announces no length may be of any length: it takes the road that is safe for all.
        if (frames <= 0) return transcribeDiskBacked(file, decoderState, language, std::move(stopToken), workFolder);
        const auto estimate = static_cast<std::int64_t>(
            std::ceil(static_cast<double>(m_config.sampleRate) / fileRate * static_cast<double>(frames)));
        if (m_config.streamingThreshold < estimate) {
            return transcribeDiskBacked(file, decoderState, language, std::move(stopToken), workFolder);
        }
    }
    if (stopToken.stop_requested()) return std::unexpected(ASRError::cancelled());
    auto samples = m_audioConverter.resampleAudioFile(file);
    if (!samples) return std::unexpected(ASRError::audioFailed(samples.error().userMessage()));
    return transcribe(std::move(*samples), decoderState, language, std::move(stopToken));
}

std::expected<ASRResult, ASRError> AsrManager::transcribeDiskBacked(const std::filesystem::path& file,
                                                                    TdtDecoderState& /*decoderState*/,
                                                                    std::optional<Language> language,
                                                                    std::stop_token stopToken,
                                                                    const std::optional<std::filesystem::path>& workFolder)
{
    if (!isAvailable()) return std::unexpected(ASRError::notInitialized());
    const AudioSourceFactory factory
        = workFolder ? AudioSourceFactory(*workFolder) : m_sourceFactory.value_or(AudioSourceFactory());
    // A file already in the recogniser's own form is read where it lies: a conversion in front of
    // the chunks would be the one serial stage of the call. Anything else is converted on a
    // thread of its own while the first chunks are already decoded; that source removes its
    // temporary file when it goes, after success and failure alike.
    std::unique_ptr<ConvertingAudioSampleSource> converting;
    const std::unique_ptr<InPlaceWavAudioSampleSource> inPlace = factory.openInPlace(file, m_config.sampleRate);
    if (!inPlace) {
        auto started = factory.startConvertingSource(file, m_config.sampleRate);
        if (!started) return std::unexpected(ASRError::audioFailed(started.error().userMessage()));
        converting = std::move(*started);
    }
    const AudioSampleSource& source = inPlace ? static_cast<const AudioSampleSource&>(*inPlace) : *converting;
    const std::int64_t minimum = ASRConstants::minimumRequiredSamples(m_config.sampleRate);
    // Enough to tell a recording too short to recognise, and one longer than a window.
    auto head = source.waitForSamples(std::max<std::int64_t>(minimum, ASRConstants::maxModelSamples + 1), stopToken);
    if (!head) return std::unexpected(ASRError::audioFailed(head.error().userMessage()));
    if (stopToken.stop_requested()) return std::unexpected(ASRError::cancelled());
    if (head->complete && head->ready < minimum) return std::unexpected(ASRError::invalidAudioData());
    const bool longInput = head->ready > ASRConstants::maxModelSamples;
    if (longInput) m_progressEmitter.ensureSession();
    std::expected<ASRResult, ASRError> result
        = processInChunks(source, std::chrono::steady_clock::now(), language, std::move(stopToken));
    if (inPlace) {
        m_logger.info("Conversion of the recording not needed: read in place");
    } else if (const auto seconds = converting->conversionSeconds()) {
        m_logger.info("Conversion of the recording took " + numbertext::fixed(*seconds, 2) + " s");
    }
    converting.reset();
    if (longInput) {
        if (result) {
            m_progressEmitter.finishSession();
        } else {
            m_progressEmitter.failSession({result.error().userMessage()});
        }
    }
    return result;
}

std::expected<ASRResult, ASRError> AsrManager::transcribeWithState(std::vector<float> samples,
                                                                   TdtDecoderState& decoderState,
                                                                   std::optional<Language> language,
                                                                   std::stop_token stopToken)
{
    if (!isAvailable()) return std::unexpected(ASRError::notInitialized());
    const int n = static_cast<int>(samples.size());
    if (n < ASRConstants::minimumRequiredSamples(m_config.sampleRate)) {
        return std::unexpected(ASRError::invalidAudioData());
    }
    const auto start = std::chrono::steady_clock::now();
    if (n > ASRConstants::maxModelSamples) {
        const ArrayAudioSampleSource source(std::move(samples));
        return processInChunks(source, start, language, std::move(stopToken));
    }

    auto [window, actualLength] = frameAlignedAudio(std::move(samples), /*allowAlignment=*/true);
    window.resize(static_cast<std::size_t>(ASRConstants::maxModelSamples), 0.0f);
    WindowDecodeOptions options;
    options.originalLength = actualLength;
    options.isLastChunk = true;
    options.language = language;
    auto decoded = executeMLInferenceWithTimings(window, options, decoderState, std::move(stopToken));
    if (!decoded) return std::unexpected(decoded.error());
    const TdtHypothesis& hypothesis = decoded->hypothesis;

    ASRResult result;
    result.text = convertTokensToText(hypothesis.ySequence);
    result.tokenTimings = createTokenTimings(hypothesis.ySequence, hypothesis.timestamps, hypothesis.tokenConfidences,
                                             hypothesis.tokenDurations);
    result.confidence = calculateConfidence(static_cast<int>(hypothesis.ySequence.size()), isBlankText(result.text),
                                            hypothesis.tokenConfidences);
    result.duration = static_cast<double>(n) / m_config.sampleRate;
    result.processingTime = secondsSince(start);
    return result;
}

}  // namespace vocalbrook
