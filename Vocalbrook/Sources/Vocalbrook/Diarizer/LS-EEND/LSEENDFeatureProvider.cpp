#include "LSEENDFeatureProvider.h"

#include <algorithm>

namespace vocalbrook {

namespace {

StreamingChunkQueue audioQueueFor(const LSEENDMetadata& m)
{
    return StreamingChunkQueue(m.chunkSize * m.subsampling * m.hopLength, m.nFFT() / 2, m.nFFT() / 2 - m.hopLength, 1);
}

StreamingChunkQueue melQueueFor(const LSEENDMetadata& m)
{
    return StreamingChunkQueue(m.chunkSize * m.subsampling, m.contextSize, m.contextSize - m.subsampling + 1, m.nMels);
}

AudioMelSpectrogram::Configuration melConfiguration(const LSEENDMetadata& m)
{
    AudioMelSpectrogram::Configuration c;
    c.sampleRate = static_cast<int>(m.sampleRate);
    c.nMels = static_cast<int>(m.nMels);
    c.nFFT = static_cast<int>(m.nFFT());
    c.hopLength = static_cast<int>(m.hopLength);
    c.winLength = static_cast<int>(m.winLength);
    c.preemph = 0.0F;
    c.padTo = 1;
    c.logFloor = 1e-10F;
    c.logFloorMode = AudioMelSpectrogram::LogFloorMode::clamped;
    c.windowPeriodic = true;
    return c;
}

}  // namespace

LSEENDFeatureProvider::LSEENDFeatureProvider(const LSEENDMetadata& metadata, std::unique_ptr<LSEENDInput> input,
                                             StreamingChunkQueue melQueue, StreamingChunkQueue audioQueue)
    : m_metadata(metadata),
      m_melSpectrogram(melConfiguration(metadata)),
      m_converter(static_cast<double>(metadata.sampleRate)),
      m_input(std::move(input)),
      m_melQueue(std::move(melQueue)),
      m_audioQueue(std::move(audioQueue)),
      m_cmnMean(static_cast<std::size_t>(metadata.nMels), 0.0F),
      m_flushSampleCount(metadata.hopLength * (metadata.contextSize + metadata.convDelay * metadata.subsampling) +
                         metadata.nFFT() / 2),
      m_chunkFrames(metadata.chunkSize),
      m_nMels(metadata.nMels)
{
    m_decoderMask.assign(static_cast<std::size_t>(metadata.convDelay), 0.0F);
    m_decoderMask.insert(m_decoderMask.end(), static_cast<std::size_t>(metadata.chunkSize), 1.0F);
}

std::expected<std::unique_ptr<LSEENDFeatureProvider>, LSEENDError>
LSEENDFeatureProvider::make(const LSEENDMetadata& metadata, std::optional<Snapshot> restoringFrom)
{
    auto input = LSEENDInput::make(metadata, restoringFrom ? std::optional(restoringFrom->state) : std::nullopt);
    if (!input) return std::unexpected(input.error());
    if (restoringFrom) {
        std::unique_ptr<LSEENDFeatureProvider> provider(new LSEENDFeatureProvider(
            metadata, std::move(*input), std::move(restoringFrom->melQueue), std::move(restoringFrom->audioQueue)));
        provider->m_cmnMean = std::move(restoringFrom->cmnMean);
        provider->m_cmnCount = restoringFrom->cmnCount;
        provider->m_decoderMaskEnd = restoringFrom->decoderMaskEnd;
        return provider;
    }
    return std::unique_ptr<LSEENDFeatureProvider>(
        new LSEENDFeatureProvider(metadata, std::move(*input), melQueueFor(metadata), audioQueueFor(metadata)));
}

std::int64_t LSEENDFeatureProvider::readyChunks() const
{
    std::scoped_lock lock(m_mutex);
    return m_melQueue.readyChunks();
}

std::int64_t LSEENDFeatureProvider::unreadAudioFloats() const
{
    std::scoped_lock lock(m_mutex);
    return m_audioQueue.unreadFloats();
}

std::int64_t LSEENDFeatureProvider::unreadMelFloats() const
{
    std::scoped_lock lock(m_mutex);
    return m_melQueue.unreadFloats();
}

std::expected<void, LSEENDError> LSEENDFeatureProvider::enqueueAudio(std::span<const float> samples,
                                                                     std::optional<double> sampleRate,
                                                                     bool eagerPreprocessing)
{
    std::scoped_lock lock(m_mutex);
    if (sampleRate && !samples.empty() && *sampleRate != static_cast<double>(m_metadata.sampleRate)) {
        auto resampled = m_converter.resample(samples, *sampleRate);
        if (!resampled) return std::unexpected(LSEENDError::audioFailed(resampled.error().userMessage()));
        m_audioQueue.append(*resampled);
    } else {
        m_audioQueue.append(samples);
    }
    if (eagerPreprocessing) processAudioQueue();
    return {};
}

std::expected<std::int64_t, LSEENDError> LSEENDFeatureProvider::enqueueAudioFile(const std::filesystem::path& file)
{
    auto samples = m_converter.resampleAudioFile(file);
    if (!samples) return std::unexpected(LSEENDError::audioFailed(samples.error().userMessage()));
    std::scoped_lock lock(m_mutex);
    m_audioQueue.append(*samples);
    processAudioQueue();
    return static_cast<std::int64_t>(samples->size());
}

void LSEENDFeatureProvider::processAudioQueue()
{
    const auto view = m_audioQueue.popAllChunks();
    if (!view) return;
    auto result = m_melSpectrogram.computeFlatTransposed(*view, 0.0F, AudioMelSpectrogram::PaddingMode::prePadded);
    std::vector<float>& mel = result.mel;
    mel.resize(static_cast<std::size_t>(result.melLength) * static_cast<std::size_t>(m_nMels));
    const auto bands = static_cast<std::size_t>(m_nMels);
    for (std::size_t frame = 0; frame < static_cast<std::size_t>(result.melLength); ++frame) {
        float* row = mel.data() + frame * bands;
        ++m_cmnCount;
        const float fraction = 1.0F / static_cast<float>(m_cmnCount);
        for (std::size_t b = 0; b < bands; ++b) {
            row[b] *= log10Scale;
            m_cmnMean[b] += (row[b] - m_cmnMean[b]) * fraction;
            row[b] -= m_cmnMean[b];
        }
    }
    m_melQueue.append(mel);
}

std::expected<LSEENDInput*, LSEENDError> LSEENDFeatureProvider::emitNextChunk(Position* before)
{
    std::scoped_lock lock(m_mutex);
    processAudioQueue();
    if (before) *before = {m_melQueue.head(), m_decoderMaskEnd};
    const auto chunk = m_melQueue.popNextChunk();
    if (!chunk) return nullptr;
    const auto maskCount = static_cast<std::int64_t>(m_decoderMask.size());
    const std::int64_t end = std::min(maskCount, m_decoderMaskEnd + m_chunkFrames);
    m_decoderMaskEnd = end;
    const std::int64_t start = end - m_chunkFrames;
    const std::int64_t warmup = std::min(m_chunkFrames, maskCount - end);
    const std::span<const float> window(m_decoderMask.data() + start, static_cast<std::size_t>(end - start));
    if (auto loaded = m_input->loadInputs(*chunk, window, warmup); !loaded) return std::unexpected(loaded.error());
    return m_input.get();
}

void LSEENDFeatureProvider::putBack(const Position& before)
{
    std::scoped_lock lock(m_mutex);
    m_melQueue.rewind(before.melHead);
    m_decoderMaskEnd = before.decoderMaskEnd;
}

void LSEENDFeatureProvider::drainRightContextWithSilence(bool flush)
{
    std::scoped_lock lock(m_mutex);
    const std::vector<float> silence(static_cast<std::size_t>(m_flushSampleCount), 0.0F);
    m_audioQueue.append(silence);
    const std::int64_t chunk = m_audioQueue.chunkFloats();
    const std::int64_t r = std::max<std::int64_t>(0, m_audioQueue.unreadFloats() - m_audioQueue.contextFloats()) % chunk;
    const std::int64_t pad = (chunk - r) % chunk;
    m_audioQueue.append(std::vector<float>(static_cast<std::size_t>(pad), 0.0F));
    if (flush) processAudioQueue();
}

std::expected<LSEENDFeatureProvider::Snapshot, LSEENDError> LSEENDFeatureProvider::takeSnapshot() const
{
    std::scoped_lock lock(m_mutex);
    auto state = m_input->state().copy();
    if (!state) return std::unexpected(state.error());
    return Snapshot{std::move(*state), m_melQueue, m_audioQueue, m_cmnMean, m_cmnCount, m_decoderMaskEnd};
}

void LSEENDFeatureProvider::rollback(Snapshot snapshot, bool keepingState)
{
    std::scoped_lock lock(m_mutex);
    if (!keepingState) m_input->setState(std::move(snapshot.state));
    m_melQueue = std::move(snapshot.melQueue);
    m_audioQueue = std::move(snapshot.audioQueue);
    m_cmnMean = std::move(snapshot.cmnMean);
    m_cmnCount = snapshot.cmnCount;
    m_decoderMaskEnd = snapshot.decoderMaskEnd;
}

void LSEENDFeatureProvider::reset()
{
    std::scoped_lock lock(m_mutex);
    std::ranges::fill(m_cmnMean, 0.0F);
    m_cmnCount = 0;
    m_decoderMaskEnd = 0;
    m_melQueue.reset();
    m_audioQueue.reset();
    m_input->resetState();
}

}  // namespace vocalbrook
