#include "Nemotron3Diarizer.h"

#include <chrono>

namespace vocalbrook {

namespace {

using Clock = std::chrono::steady_clock;

double elapsedSeconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

Nemotron3Diarizer::Nemotron3Diarizer(Nemotron3Config config, std::unique_ptr<Nemotron3Models> models)
    : m_config(std::move(config)),
      m_models(std::move(models)),
      m_updater(m_config, m_models->silenceEmbedding()),
      m_state(m_config),
      m_frontend(m_config)
{
}

void Nemotron3Diarizer::reset()
{
    m_state = Nemotron3StreamingState(m_config);
    m_frontend.reset();
    m_streamFinished = false;
    m_streamedFrameCount = 0;
    m_pending.clear();
}

std::pair<std::int64_t, std::int64_t> Nemotron3Diarizer::contexts(std::int64_t leftOffset,
                                                                  std::int64_t rightOffset) const noexcept
{
    const std::int64_t f = m_config.subsamplingFactor;
    return {(leftOffset + f / 2) / f, (rightOffset + f - 1) / f};
}

std::expected<Nemotron3ChunkResult, Nemotron3Error>
Nemotron3Diarizer::modelStep(std::span<const float> features, std::int64_t length, std::int64_t leftOffset,
                             std::int64_t rightOffset, PipelineProfile* profile)
{
    const auto [lc, rc] = contexts(leftOffset, rightOffset);
    const auto start = Clock::now();
    auto output = m_config.splitGraph ? m_models->runSplit(features, length, m_state, m_config)
                                      : m_models->run(features, length, m_state, m_config);
    if (!output) return std::unexpected(output.error());
    const double inference = elapsedSeconds(start);
    const auto updateStart = Clock::now();
    auto result = m_updater.update(m_state, output->chunkEmbeddings, output->chunkLength, output->predictions,
                                   output->highResPredictions, lc, rc);
    if (!result) return std::unexpected(result.error());
    if (profile) {
        profile->inferenceSeconds += inference;
        profile->inputPrepSeconds += output->inputPrepSeconds;
        profile->predictSeconds += output->predictSeconds;
        profile->readbackSeconds += output->readbackSeconds;
        profile->stateUpdateSeconds += elapsedSeconds(updateStart);
    }
    return result;
}

std::expected<Nemotron3Diarizer::Complete, Nemotron3Error>
Nemotron3Diarizer::processComplete(std::span<const float> samples, std::optional<std::vector<bool>> speechMask,
                                   std::stop_token stop)
{
    reset();
    const auto start = Clock::now();
    PipelineProfile profile;
    AudioMelSpectrogram mel(nemotron3MelConfiguration(0.97F));
    const auto melStart = Clock::now();
    const auto spectrogram = samples.empty() ? AudioMelSpectrogram::FlatResult{}
                                             : mel.computeFlatTransposed(samples, 0.0F, AudioMelSpectrogram::PaddingMode::center);
    profile.melSeconds = elapsedSeconds(melStart);
    const std::int64_t melLength = spectrogram.melLength;
    Nemotron3FeatureLoader loader(m_config, spectrogram.mel, melLength, spectrogram.numFrames);
    std::vector<float> output;
    output.reserve(static_cast<std::size_t>(m_config.numSpeakers * melLength));
    std::int64_t p = 0;
    while (true) {
        if (stop.stop_requested()) return std::unexpected(Nemotron3Error::cancelled());
        const auto sliceStart = Clock::now();
        auto chunk = loader.next();
        profile.chunkSliceSeconds += elapsedSeconds(sliceStart);
        if (!chunk) break;
        const std::int64_t coreEnd = std::min(melLength, p + m_config.chunkLen * m_config.subsamplingFactor);
        if (speechMask) {
            bool speech = false;
            for (std::int64_t t = p; t < std::min<std::int64_t>(static_cast<std::int64_t>(speechMask->size()), coreEnd); ++t) {
                speech = speech || (*speechMask)[static_cast<std::size_t>(t)];
            }
            if (!speech) {
                const auto [lc, rc] = contexts(chunk->leftOffset, chunk->rightOffset);
                const std::int64_t f = m_config.subsamplingFactor;
                const std::int64_t validCore = std::min(std::max<std::int64_t>((chunk->length + f - 1) / f - lc, 0),
                                                        m_config.chunkEncFrames() - lc - rc);
                output.insert(output.end(), static_cast<std::size_t>(m_config.upsampleFactor * validCore * m_config.numSpeakers), 0.0F);
                ++profile.skippedChunks;
                p = coreEnd;
                continue;
            }
        }
        auto result = modelStep(chunk->features, chunk->length, chunk->leftOffset, chunk->rightOffset, &profile);
        if (!result) return std::unexpected(result.error());
        const auto appendStart = Clock::now();
        output.insert(output.end(), result->probabilities.begin(), result->probabilities.end());
        profile.outputAppendSeconds += elapsedSeconds(appendStart);
        ++profile.chunkCount;
        p = coreEnd;
    }
    const std::int64_t frameCount =
        std::min<std::int64_t>(static_cast<std::int64_t>(output.size()) / m_config.numSpeakers, spectrogram.numFrames);
    output.resize(static_cast<std::size_t>(frameCount * m_config.numSpeakers));
    profile.totalSeconds = elapsedSeconds(start);
    m_lastProfile = profile;
    return Complete{std::move(output), frameCount};
}

std::expected<void, Nemotron3Error> Nemotron3Diarizer::appendAudio(std::span<const float> samples)
{
    if (m_streamFinished) return std::unexpected(Nemotron3Error::invalidState("audio appended after finishStream()"));
    m_frontend.append(samples);
    return {};
}

std::expected<std::vector<Nemotron3ChunkResult>, Nemotron3Error> Nemotron3Diarizer::runChunks(bool final,
                                                                                              std::stop_token stop)
{
    std::vector<Nemotron3ChunkResult> results = std::move(m_pending);
    m_pending.clear();
    while (true) {
        // A failing chunk leaves everything as before it, so the next call runs it again.
        auto savedFrontend = m_frontend.save();
        const Nemotron3StreamingState savedState = m_state;
        std::optional<Nemotron3Error> failed;
        if (stop.stop_requested()) failed = Nemotron3Error::cancelled();
        std::optional<Nemotron3Chunk> chunk;
        if (!failed) {
            chunk = m_frontend.nextChunk(final);
            if (!chunk) break;
        }
        std::expected<Nemotron3ChunkResult, Nemotron3Error> result = std::unexpected(Nemotron3Error::cancelled());
        if (!failed) {
            result = modelStep(chunk->features, chunk->length, chunk->leftOffset, chunk->rightOffset, nullptr);
            if (!result) failed = result.error();
        }
        if (failed) {
            m_frontend.restore(std::move(savedFrontend));
            m_state = savedState;
            m_pending = std::move(results);
            return std::unexpected(*failed);
        }
        if (final) {
            const std::int64_t available = m_frontend.melFramesComputed() - m_streamedFrameCount;
            if (result->frameCount > available) {
                const std::int64_t frames = std::max<std::int64_t>(available, 0);
                result->probabilities.resize(static_cast<std::size_t>(frames * m_config.numSpeakers));
                result->frameCount = frames;
            }
        }
        m_streamedFrameCount += result->frameCount;
        results.push_back(std::move(*result));
    }
    return results;
}

std::expected<std::vector<Nemotron3ChunkResult>, Nemotron3Error> Nemotron3Diarizer::processBufferedAudio(std::stop_token stop)
{
    return runChunks(false, stop);
}

std::expected<std::vector<Nemotron3ChunkResult>, Nemotron3Error> Nemotron3Diarizer::finishStream(std::stop_token stop)
{
    if (m_streamFinished) return std::vector<Nemotron3ChunkResult>{};
    auto results = runChunks(true, stop);
    if (results) m_streamFinished = true;
    return results;
}

std::expected<Nemotron3ChunkResult, Nemotron3Error> Nemotron3Diarizer::step(std::span<const float> chunkFeatures,
                                                                            std::int64_t chunkMelLength,
                                                                            std::int64_t leftOffset,
                                                                            std::int64_t rightOffset)
{
    const std::int64_t needed = m_config.chunkMelFrames() * m_config.melFeatures;
    if (static_cast<std::int64_t>(chunkFeatures.size()) < needed) {
        return std::unexpected(Nemotron3Error::invalidState("chunk of " + std::to_string(chunkFeatures.size()) +
                                                            " values, expected " + std::to_string(needed)));
    }
    const Nemotron3StreamingState saved = m_state;
    auto result = modelStep(chunkFeatures, chunkMelLength, leftOffset, rightOffset, nullptr);
    if (!result) m_state = saved;
    return result;
}

}  // namespace vocalbrook
