#include "SortformerDiarizer.h"

#include "Vocalbrook/Shared/AudioConverter.h"
#include "Vocalbrook/Shared/AudioFileReader.h"
#include "Vocalbrook/Shared/AudioFormat.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <ostream>
#include <set>

namespace vocalbrook {

std::string_view toString(DiarizerFailure::Kind kind) noexcept
{
    switch (kind) {
    case DiarizerFailure::Kind::notInitialized: return "notInitialized";
    case DiarizerFailure::Kind::cancelled: return "cancelled";
    case DiarizerFailure::Kind::invalidInput: return "invalidInput";
    case DiarizerFailure::Kind::failed: return "failed";
    }
    return "failed";
}

std::ostream& operator<<(std::ostream& os, DiarizerFailure::Kind kind)
{
    return os << toString(kind);
}

namespace {

std::string formatted(const char* format, double value)
{
    char text[48];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

SortformerError timelineFailure(const DiarizerTimelineError& error)
{
    return SortformerError::of(SortformerError::Kind::invalidState, error.userMessage());
}

}  // namespace

DiarizerFailure SortformerDiarizer::failureOf(const SortformerError& error)
{
    using K = SortformerError::Kind;
    DiarizerFailure failure;
    failure.message = error.userMessage();
    switch (error.kind) {
    case K::notInitialized: failure.kind = DiarizerFailure::Kind::notInitialized; break;
    case K::cancelled: failure.kind = DiarizerFailure::Kind::cancelled; break;
    case K::invalidAudioData: failure.kind = DiarizerFailure::Kind::invalidInput; break;
    default: failure.kind = DiarizerFailure::Kind::failed; break;
    }
    return failure;
}

SortformerDiarizer::SortformerDiarizer(SortformerConfig config, const DiarizerTimelineConfig& timelineConfig)
    : m_config(std::move(config)),
      m_logger("SortformerDiarizerPipeline"),
      m_stateUpdater(m_config),
      m_state(m_config),
      m_melStream()
{
    // The timeline has as many slots as the model has speaker outputs, whatever was asked for.
    DiarizerTimelineConfig adjusted = timelineConfig;
    adjusted.numSpeakers = m_config.numSpeakers;
    m_timeline = std::make_shared<DiarizerTimeline>(adjusted);
    resetMelStreamLocked();
}

SortformerStreamingState SortformerDiarizer::state() const
{
    std::lock_guard guard(m_lock);
    return m_state;
}

bool SortformerDiarizer::isAvailable() const
{
    std::lock_guard guard(m_lock);
    return m_models.has_value();
}

std::int64_t SortformerDiarizer::numFramesProcessed() const
{
    std::lock_guard guard(m_lock);
    return m_numFramesProcessed;
}

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::timeline() const
{
    std::lock_guard guard(m_lock);
    return m_timeline;
}

std::optional<SortformerError> SortformerDiarizer::configurationProblem(const SortformerModels& models) const
{
    if (const auto reason = m_config.invalidReason()) {
        return SortformerError::of(SortformerError::Kind::configurationError, *reason);
    }
    const auto embedded = models.embeddedConfig();
    if (!embedded) return std::nullopt;
    const SortformerModels::EmbeddedConfig mine{m_config.chunkLen, m_config.chunkLeftContext, m_config.chunkRightContext,
                                                m_config.fifoLen, m_config.spkcacheLen};
    if (*embedded == mine) return std::nullopt;
    const auto describe = [](const SortformerModels::EmbeddedConfig& c) {
        return "chunkLen=" + std::to_string(c.chunkLen) + ", leftCtx=" + std::to_string(c.chunkLeftContext) +
               ", rightCtx=" + std::to_string(c.chunkRightContext) + ", fifoLen=" + std::to_string(c.fifoLen) +
               ", spkcacheLen=" + std::to_string(c.spkcacheLen);
    };
    const std::string message =
        "Sortformer config mismatch — diarizer config does not match the loaded model. This produces incorrect and "
        "much slower diarization. diarizer(" + describe(mine) + ") vs model(" + describe(*embedded) +
        "). Construct SortformerDiarizer with the SortformerConfig matching the model variant.";
    m_logger.error(message);
    return SortformerError::of(SortformerError::Kind::configurationError, message);
}

std::expected<void, SortformerError> SortformerDiarizer::initialize(SortformerModels models)
{
    if (auto problem = configurationProblem(models)) return std::unexpected(*problem);
    std::lock_guard guard(m_lock);
    m_models = std::move(models);
    m_state = SortformerStreamingState(m_config);
    resetBuffersLocked(false);
    m_logger.info("Sortformer initialized with pre-loaded models");
    return {};
}

std::expected<void, SortformerError> SortformerDiarizer::initialize(const std::filesystem::path& mainModelPath,
                                                                    std::optional<MLComputeUnits> computeUnits)
{
    m_logger.info("Initializing Sortformer diarizer (combined pipeline mode)");
    if (const auto reason = m_config.invalidReason()) {
        return std::unexpected(SortformerError::of(SortformerError::Kind::configurationError, *reason));
    }
    auto models = SortformerModels::load(m_config, mainModelPath, computeUnits);
    if (!models) return std::unexpected(models.error());
    if (auto problem = configurationProblem(*models)) return std::unexpected(*problem);
    const double duration = models->compilationDuration();
    {
        std::lock_guard guard(m_lock);
        m_models = std::move(*models);
        m_state = SortformerStreamingState(m_config);
        resetBuffersLocked(false);
    }
    m_logger.info("Sortformer initialized in " + formatted("%.2f", duration) + "s");
    return {};
}

void SortformerDiarizer::reset()
{
    std::lock_guard guard(m_lock);
    m_state = SortformerStreamingState(m_config);
    resetBuffersLocked(false);
    m_logger.debug("Sortformer state reset");
}

void SortformerDiarizer::cleanup()
{
    std::lock_guard guard(m_lock);
    m_models.reset();
    m_state.cleanup();
    resetBuffersLocked(false);
    m_logger.info("Sortformer resources cleaned up");
}

void SortformerDiarizer::resetMelStreamLocked()
{
    m_featureBuffer.clear();
    m_startFeat = 0;
    m_melStream.reset();
    m_warnedDroppedAudio = false;
}

void SortformerDiarizer::resetBuffersLocked(bool keepingSpeakers)
{
    resetMelStreamLocked();
    m_chunkIndex = 0;
    m_numFramesProcessed = 0;
    m_finalized = false;
    m_timeline->reset(keepingSpeakers);
    m_featureBuffer.reserve(static_cast<std::size_t>((m_config.chunkMelFrames() + m_config.coreFrames()) *
                                                     m_config.melFeatures));
}

std::expected<std::vector<float>, SortformerError>
SortformerDiarizer::normalizeSamples(std::span<const float> samples, std::optional<double> sourceSampleRate) const
{
    const auto target = static_cast<double>(m_config.sampleRate);
    if (!sourceSampleRate || *sourceSampleRate == target) return std::vector<float>(samples.begin(), samples.end());
    if (samples.empty()) return std::vector<float>{};
    auto converted = AudioConverter(target).resampleWithAVAudio(samples, *sourceSampleRate, target);
    if (!converted) {
        return std::unexpected(SortformerError::of(SortformerError::Kind::invalidAudioData, converted.error().userMessage()));
    }
    return std::move(*converted);
}

void SortformerDiarizer::addAudioLocked(std::span<const float> samples)
{
    if (m_melStream.isExhausted()) {
        if (!m_warnedDroppedAudio) {
            m_warnedDroppedAudio = true;
            m_logger.warning("Audio added after finalizeSession is ignored; call reset() to start a new session");
        }
        return;
    }
    m_melStream.append(samples, m_featureBuffer);
}

void SortformerDiarizer::padTailLocked()
{
    m_melStream.finish(m_featureBuffer);
}

std::optional<SortformerDiarizer::PendingChunk> SortformerDiarizer::peekChunkLocked(bool finalFlush) const
{
    const std::int64_t mel = m_config.melFeatures;
    const std::int64_t frames = static_cast<std::int64_t>(m_featureBuffer.size()) / mel;
    const std::int64_t core = m_config.coreFrames();
    const std::int64_t lc = m_config.chunkLeftContext * m_config.subsamplingFactor;
    const std::int64_t rc = m_config.chunkRightContext * m_config.subsamplingFactor;
    const std::int64_t end = std::min(frames, m_startFeat + core);
    if (m_startFeat >= end) return std::nullopt;
    PendingChunk pending;
    if (frames < end + rc) {
        // At the end of the audio, frames past the last chunk's right context (or audio too short
        // for any chunk) get one final chunk with the right context there is.
        if (!finalFlush) return std::nullopt;
        if (m_chunkIndex > 0 && frames <= m_startFeat + rc) return std::nullopt;
        pending.chunk.rightOffset = frames - end;
    } else {
        pending.chunk.rightOffset = rc;
    }
    pending.chunk.leftOffset = std::min(m_startFeat, lc);
    const std::int64_t first = m_startFeat - pending.chunk.leftOffset;
    const std::int64_t last = end + pending.chunk.rightOffset;
    pending.chunk.chunkFeatures.assign(m_featureBuffer.begin() + first * mel, m_featureBuffer.begin() + last * mel);
    pending.chunk.chunkLength = last - first;
    pending.nextStartFeat = end;
    return pending;
}

void SortformerDiarizer::takeChunkLocked(const PendingChunk& pending)
{
    const std::int64_t mel = m_config.melFeatures;
    const std::int64_t lc = m_config.chunkLeftContext * m_config.subsamplingFactor;
    const std::int64_t end = pending.nextStartFeat;
    m_startFeat = end;
    if (end - lc >= 1) {
        m_featureBuffer.erase(m_featureBuffer.begin(), m_featureBuffer.begin() + (end - lc) * mel);
        m_startFeat -= end - lc;
    }
}

std::expected<StreamingUpdateResult, SortformerError> SortformerDiarizer::stepLocked(const SortformerChunk& chunk,
                                                                                     const std::stop_token& stop)
{
    if (stop.stop_requested()) return std::unexpected(SortformerError::of(SortformerError::Kind::cancelled));
    auto output = m_models->runMainModel(chunk.chunkFeatures, chunk.chunkLength, m_state.spkcache,
                                         m_state.spkcacheLength, m_state.fifo, m_state.fifoLength, m_config);
    if (!output) return std::unexpected(output.error());
    const auto keep = std::min<std::size_t>(
        output->chunkEmbeddings.size(),
        static_cast<std::size_t>(std::max<std::int64_t>(output->chunkLength, 0) * m_config.preEncoderDims));
    const std::int64_t sub = m_config.subsamplingFactor;
    const std::int64_t leftContext = (chunk.leftOffset + sub / 2) / sub;
    const std::int64_t rightContext = (chunk.rightOffset + sub - 1) / sub;
    auto update = m_stateUpdater.streamingUpdate(m_state, std::span<const float>(output->chunkEmbeddings).first(keep),
                                                 output->predictions, leftContext, rightContext);
    if (!update) return std::unexpected(update.error());
    ++m_chunkIndex;
    return update;
}

SortformerDiarizer::PassOutcome SortformerDiarizer::passLocked(bool finalFlush, const std::stop_token& stop)
{
    PassOutcome outcome;
    if (!m_models) {
        outcome.error = SortformerError::of(SortformerError::Kind::notInitialized);
        return outcome;
    }
    DiarizerChunkResult result;
    result.startFrame = m_numFramesProcessed;
    int ran = 0;
    while (auto pending = peekChunkLocked(finalFlush)) {
        auto update = stepLocked(pending->chunk, stop);
        if (!update) {
            // The failing chunk stays for the next pass; what ran before it is handed on.
            outcome.error = update.error();
            break;
        }
        takeChunkLocked(*pending);
        ++ran;
        result.finalizedPredictions.insert(result.finalizedPredictions.end(), update->confirmed.begin(),
                                           update->confirmed.end());
        result.finalizedFrameCount += update->confirmedFrameCount();
        result.tentativeFrameCount = update->tentativeFrameCount();
        result.tentativePredictions = std::move(update->tentative);
    }
    if (ran > 0) outcome.result = std::move(result);
    return outcome;
}

std::expected<std::optional<DiarizerTimelineUpdate>, SortformerError>
SortformerDiarizer::processLocked(const std::stop_token& stop)
{
    auto outcome = passLocked(false, stop);
    std::optional<DiarizerTimelineUpdate> update;
    if (outcome.result) {
        m_numFramesProcessed += outcome.result->finalizedFrameCount;
        auto applied = m_timeline->addChunk(*outcome.result);
        if (!applied) return std::unexpected(timelineFailure(applied.error()));
        update = std::move(*applied);
    }
    if (outcome.error) return std::unexpected(*outcome.error);
    return update;
}

std::expected<void, DiarizerFailure> SortformerDiarizer::addAudio(std::span<const float> samples,
                                                                  std::optional<double> sourceSampleRate)
{
    auto normalized = normalizeSamples(samples, sourceSampleRate);
    if (!normalized) return std::unexpected(failureOf(normalized.error()));
    std::lock_guard guard(m_lock);
    addAudioLocked(*normalized);
    return {};
}

std::expected<std::optional<DiarizerTimelineUpdate>, DiarizerFailure> SortformerDiarizer::process(std::stop_token stop)
{
    std::lock_guard guard(m_lock);
    auto update = processLocked(stop);
    if (!update) return std::unexpected(failureOf(update.error()));
    return std::move(*update);
}

std::expected<std::optional<DiarizerTimelineUpdate>, DiarizerFailure>
SortformerDiarizer::process(std::span<const float> samples, std::optional<double> sourceSampleRate,
                            std::stop_token stop)
{
    auto normalized = normalizeSamples(samples, sourceSampleRate);
    if (!normalized) return std::unexpected(failureOf(normalized.error()));
    std::lock_guard guard(m_lock);
    if (m_melStream.isExhausted()) {
        addAudioLocked(*normalized);  // logs the warning once
        return std::optional<DiarizerTimelineUpdate>{};
    }
    addAudioLocked(*normalized);
    auto update = processLocked(stop);
    if (!update) return std::unexpected(failureOf(update.error()));
    return std::move(*update);
}

std::expected<std::optional<DiarizerTimelineUpdate>, DiarizerFailure>
SortformerDiarizer::finalizeSession(std::stop_token stop)
{
    std::lock_guard guard(m_lock);
    if (!m_models) return std::unexpected(failureOf(SortformerError::of(SortformerError::Kind::notInitialized)));
    if (m_finalized) return std::optional<DiarizerTimelineUpdate>{};
    padTailLocked();
    auto outcome = passLocked(true, stop);
    if (outcome.error) {
        if (outcome.result) {
            m_numFramesProcessed += outcome.result->finalizedFrameCount;
            (void)m_timeline->addChunk(*outcome.result);
        }
        return std::unexpected(failureOf(*outcome.error));
    }
    std::vector<float> finalAll;
    std::vector<float> tail;
    if (outcome.result) {
        finalAll = std::move(outcome.result->finalizedPredictions);
        m_numFramesProcessed += outcome.result->finalizedFrameCount;
        tail = std::move(outcome.result->tentativePredictions);
    } else {
        tail = m_timeline->tentativePredictions();
    }
    finalAll.insert(finalAll.end(), tail.begin(), tail.end());
    m_numFramesProcessed += static_cast<std::int64_t>(tail.size()) / m_config.numSpeakers;
    std::optional<DiarizerTimelineUpdate> update;
    if (!finalAll.empty()) {
        auto applied = m_timeline->addPredictions(finalAll, {});
        if (!applied) return std::unexpected(failureOf(timelineFailure(applied.error())));
        update = std::move(*applied);
    }
    m_timeline->finalize();
    m_finalized = true;
    return update;
}

bool SortformerDiarizer::decideKeepingLocked(std::optional<bool> keepingEnrolledSpeakers) const
{
    if (keepingEnrolledSpeakers) return *keepingEnrolledSpeakers;
    return m_melStream.realSamples() == 0 && m_chunkIndex == 0;
}

std::expected<std::shared_ptr<DiarizerTimeline>, SortformerError>
SortformerDiarizer::finishWholeRecordingLocked(std::vector<float> confirmed, std::vector<float> tentative, bool keeping,
                                               bool finalizeOnCompletion)
{
    const auto values = static_cast<std::int64_t>(confirmed.size() + tentative.size());
    m_numFramesProcessed = values / m_config.numSpeakers;
    if (m_config.debugMode) {
        std::cout << "[DEBUG] Phase 2 complete: diarizerChunks=" << m_chunkIndex << ", totalProbs=" << values
                  << ", totalFrames=" << m_numFramesProcessed << std::endl;
    }
    auto rebuilt = m_timeline->rebuild(std::move(confirmed), std::move(tentative), keeping, finalizeOnCompletion);
    if (!rebuilt) return std::unexpected(timelineFailure(rebuilt.error()));
    return m_timeline;
}

std::expected<std::shared_ptr<DiarizerTimeline>, DiarizerFailure>
SortformerDiarizer::processComplete(std::span<const float> samples, std::optional<double> sourceSampleRate,
                                    std::optional<bool> keepingEnrolledSpeakers, bool finalizeOnCompletion,
                                    DiarizerProgressCallback progressCallback, std::stop_token stop)
{
    auto normalized = normalizeSamples(samples, sourceSampleRate);
    if (!normalized) return std::unexpected(failureOf(normalized.error()));
    std::lock_guard guard(m_lock);
    if (!m_models) return std::unexpected(failureOf(SortformerError::of(SortformerError::Kind::notInitialized)));
    const bool keeping = decideKeepingLocked(keepingEnrolledSpeakers);
    if (!keeping) m_state = SortformerStreamingState(m_config);
    resetBuffersLocked(keeping);

    SortformerFeatureLoader loader(m_config, *normalized);
    const auto total = static_cast<std::int64_t>(normalized->size());
    std::vector<float> confirmed;
    std::vector<float> tentative;
    std::int64_t run = 0;
    while (auto chunk = loader.next()) {
        auto update = stepLocked(*chunk, stop);
        if (!update) return std::unexpected(failureOf(update.error()));
        confirmed.insert(confirmed.end(), update->confirmed.begin(), update->confirmed.end());
        tentative = std::move(update->tentative);
        ++run;
        if (progressCallback) {
            progressCallback(std::min(total, m_chunkIndex * m_config.coreFrames() * m_config.melStride), total, run);
        }
    }
    auto timeline = finishWholeRecordingLocked(std::move(confirmed), std::move(tentative), keeping, finalizeOnCompletion);
    if (!timeline) return std::unexpected(failureOf(timeline.error()));
    return *timeline;
}

std::expected<std::shared_ptr<DiarizerTimeline>, DiarizerFailure>
SortformerDiarizer::processComplete(const std::filesystem::path& audioFile, std::optional<bool> keepingEnrolledSpeakers,
                                    bool finalizeOnCompletion, DiarizerProgressCallback progressCallback,
                                    std::stop_token stop)
{
    auto reader = AudioFileReader::open(audioFile);
    if (!reader) {
        return std::unexpected(failureOf(SortformerError::of(SortformerError::Kind::invalidAudioData,
                                                             AudioConverterError::audioFileFailed(reader.error()).userMessage())));
    }
    const AudioFormat format = reader->processingFormat();
    if (format.sampleRate != static_cast<double>(m_config.sampleRate) || format.channelCount != 1) {
        // Another rate or layout: the converter's band-limited path over the whole file.
        auto samples = AudioConverter(static_cast<double>(m_config.sampleRate)).resampleAudioFile(audioFile);
        if (!samples) {
            return std::unexpected(
                failureOf(SortformerError::of(SortformerError::Kind::invalidAudioData, samples.error().userMessage())));
        }
        return processComplete(*samples, std::nullopt, keepingEnrolledSpeakers, finalizeOnCompletion,
                               std::move(progressCallback), stop);
    }
    auto buffer = AudioPCMBuffer::make(format, AudioConverter::fileReadSize(format.sampleRate));
    if (!buffer) {
        return std::unexpected(failureOf(SortformerError::of(SortformerError::Kind::invalidAudioData,
                                                             AudioConverterError::failedToCreateBuffer().userMessage())));
    }

    std::lock_guard guard(m_lock);
    if (!m_models) return std::unexpected(failureOf(SortformerError::of(SortformerError::Kind::notInitialized)));
    const bool keeping = decideKeepingLocked(keepingEnrolledSpeakers);
    if (!keeping) m_state = SortformerStreamingState(m_config);
    resetBuffersLocked(keeping);

    const std::int64_t announced = reader->length();
    std::vector<float> confirmed;
    std::vector<float> tentative;
    std::int64_t run = 0;
    const auto runReady = [&](bool finalFlush) -> std::optional<SortformerError> {
        while (auto pending = peekChunkLocked(finalFlush)) {
            auto update = stepLocked(pending->chunk, stop);
            if (!update) return update.error();
            takeChunkLocked(*pending);
            confirmed.insert(confirmed.end(), update->confirmed.begin(), update->confirmed.end());
            tentative = std::move(update->tentative);
            ++run;
            if (progressCallback) {
                const std::int64_t total = std::max(announced, m_melStream.realSamples());
                progressCallback(std::min(total, m_chunkIndex * m_config.coreFrames() * m_config.melStride), total, run);
            }
        }
        return std::nullopt;
    };
    std::optional<SortformerError> failure;
    while (!failure) {
        auto read = reader->read(*buffer, buffer->frameCapacity());
        if (!read) {
            failure = SortformerError::of(SortformerError::Kind::invalidAudioData,
                                          AudioConverterError::audioFileFailed(read.error()).userMessage());
            break;
        }
        if (*read == 0) break;
        m_melStream.append(std::span<const float>(buffer->floatChannelData(0), *read), m_featureBuffer);
        failure = runReady(false);
    }
    if (!failure) {
        padTailLocked();
        failure = runReady(true);
    }
    if (failure) {
        // Leave no half-read recording behind: the next run starts clean.
        resetMelStreamLocked();
        return std::unexpected(failureOf(*failure));
    }
    const std::int64_t chunks = m_chunkIndex;
    resetMelStreamLocked();
    m_chunkIndex = chunks;
    auto timeline = finishWholeRecordingLocked(std::move(confirmed), std::move(tentative), keeping, finalizeOnCompletion);
    if (!timeline) return std::unexpected(failureOf(timeline.error()));
    return *timeline;
}

std::expected<std::shared_ptr<DiarizerSpeaker>, DiarizerFailure>
SortformerDiarizer::enrollSpeaker(std::span<const float> samples, std::optional<double> sourceSampleRate,
                                  std::optional<std::string> name, bool overwritingAssignedSpeakerName,
                                  std::stop_token stop)
{
    const std::string namePart = name ? "named '" + *name + "'" : "(no name)";
    if (samples.empty()) {
        m_logger.warning("Failed to enroll speaker " + namePart + " because no speech detected");
        return std::shared_ptr<DiarizerSpeaker>{};
    }
    auto normalized = normalizeSamples(samples, sourceSampleRate);
    if (!normalized) return std::unexpected(failureOf(normalized.error()));

    std::lock_guard guard(m_lock);
    if (!m_models) return std::unexpected(failureOf(SortformerError::of(SortformerError::Kind::notInitialized)));
    if (m_timeline->hasSegments()) {
        m_logger.warning("Trying to enroll a speaker while timeline has segments; timeline will be reset");
    }
    m_timeline->reset(true);
    std::set<std::int64_t> keptSlots;
    for (const auto& [slot, record] : m_timeline->speakers()) keptSlots.insert(slot);

    resetMelStreamLocked();
    m_chunkIndex = 0;
    m_melStream.append(*normalized, m_featureBuffer);
    padTailLocked();
    // Every way out leaves a fresh mel stream and zero counters, so streaming starts clean.
    struct Cleanup {
        SortformerDiarizer& self;
        ~Cleanup()
        {
            self.resetMelStreamLocked();
            self.m_chunkIndex = 0;
            self.m_numFramesProcessed = 0;
        }
    } cleanup{*this};

    const auto keepOnly = [&] {
        m_timeline->resetKeepingSpeakersWhere(
            [&](const DiarizerSpeaker& speaker) { return keptSlots.contains(speaker.index()); });
    };

    std::map<std::int64_t, std::int64_t> speech;
    std::optional<DiarizerTimelineUpdate> last;
    while (true) {
        auto outcome = passLocked(false, stop);
        if (outcome.result) {
            m_numFramesProcessed += outcome.result->finalizedFrameCount;
            auto applied = m_timeline->addChunk(*outcome.result);
            if (!applied) return std::unexpected(failureOf(timelineFailure(applied.error())));
            for (const auto& segment : applied->finalizedSegments) speech[segment.speakerIndex] += segment.length();
            last = std::move(*applied);
        }
        if (outcome.error) return std::unexpected(failureOf(*outcome.error));
        if (!outcome.result) break;
    }
    if (!last) {
        const float minimum = static_cast<float>(m_config.subsamplingFactor) * static_cast<float>(m_config.melStride) /
                              static_cast<float>(m_config.sampleRate) *
                              static_cast<float>(m_config.chunkLen + m_config.chunkRightContext);
        m_logger.warning("Failed to enroll speaker " + namePart + ": not enough audio was provided. " +
                         "Please provide at least " + formatted("%.2f", minimum) + " seconds of speech.");
        return std::shared_ptr<DiarizerSpeaker>{};
    }
    for (const auto& segment : last->tentativeSegments) speech[segment.speakerIndex] += segment.length();

    // Ascending slots, strictly larger totals: a tie goes to the lowest slot.
    std::optional<std::int64_t> best;
    std::int64_t bestTotal = 0;
    for (const auto& [slot, total] : speech) {
        if (!best || total > bestTotal) {
            best = slot;
            bestTotal = total;
        }
    }
    std::shared_ptr<DiarizerSpeaker> result;
    if (!best || bestTotal <= 0) {
        m_logger.warning("Failed to enroll speaker " + namePart + " because no speech detected");
    } else {
        const auto speakers = m_timeline->speakers();
        const auto existing = speakers.find(*best);
        const std::optional<std::string> old =
            existing != speakers.end() ? existing->second->name() : std::optional<std::string>{};
        if (old) {
            if (!overwritingAssignedSpeakerName) {
                m_logger.warning("Failed to enroll speaker " + namePart + ": diarizer matched existing speaker '" + *old +
                                 "' " + "at index " + std::to_string(*best) +
                                 " and overwritingAssignedSpeakerName=false");
                keepOnly();
                return std::shared_ptr<DiarizerSpeaker>{};
            }
            m_logger.warning("Newly-enrolled speaker " + namePart + " will overwrite the old one named " + *old +
                             " at index " + std::to_string(*best));
        }
        result = m_timeline->upsertSpeaker(name, *best);
        if (result) keptSlots.insert(*best);
    }
    keepOnly();
    m_logger.info("Enrolled speaker " + namePart + " with " + std::to_string(normalized->size()) + " samples " + "(" +
                  formatted("%.1f", static_cast<double>(static_cast<float>(normalized->size()) /
                                                        static_cast<float>(m_config.sampleRate))) +
                  "s), " + "spkcache=" + std::to_string(m_state.spkcacheLength) +
                  ", fifo=" + std::to_string(m_state.fifoLength));
    return result;
}

}  // namespace vocalbrook
