#include "ASR/StreamingTranscriber.h"

#include "Support/Logging.h"

TALLYHOLLOW_LOG(streamingTranscriberLog, "StreamingTranscriber")

namespace {

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

}  // namespace

StreamingTranscriber::StreamingTranscriber(Transcribe transcribe, std::string channelLabel,
                                           std::shared_ptr<BrookVAD> vad, std::function<void(Event)> onEvent, Clock clock)
    : m_transcribe(std::move(transcribe)),
      m_channelLabel(std::move(channelLabel)),
      m_vad(std::move(vad)),
      m_onEvent(std::move(onEvent)),
      m_clock(std::move(clock))
{
}

QCoro::Task<> StreamingTranscriber::ingest(audiotap::LiveAudioBuffer buffer)
{
    auto queued = m_calls.run([this, buffer = std::move(buffer)]() -> QCoro::Task<> {
        if (buffer.channelCount != 1 || buffer.sampleRate != 16000) co_return;
        m_inputAccumulator.insert(m_inputAccumulator.end(), buffer.samples.begin(), buffer.samples.end());
        auto draining = drainChunks();
        co_await std::move(draining);
    });
    co_await std::move(queued);
}

QCoro::Task<> StreamingTranscriber::flush()
{
    auto queued = m_calls.run([this]() -> QCoro::Task<> {
        if (!m_inputAccumulator.empty()) {
            auto draining = drainChunks();
            co_await std::move(draining);
        }
        auto finalizing = commitFinal();
        co_await std::move(finalizing);
        m_isSpeaking = false;
    });
    co_await std::move(queued);
}

QCoro::Task<> StreamingTranscriber::drainChunks()
{
    if (m_vadFailureReported) {
        m_inputAccumulator.clear();  // its model did not load: not tried again for every buffer
        co_return;
    }
    if (!m_vadState) {
        auto loading = m_vad->ensureLoaded();
        const auto loaded = co_await std::move(loading);
        if (!loaded) {
            // Nothing can cut this audio into utterances: it is dropped rather than kept growing
            // for the whole recording, and the failure is said once, not for every buffer.
            m_inputAccumulator.clear();
            if (!std::exchange(m_vadFailureReported, true)) {
                qCCritical(streamingTranscriberLog).noquote()
                    << "[" + q(m_channelLabel) + "] vad init failed: " + q(loaded.error().userMessage());
            }
            co_return;
        }
        m_vadState = vocalbrook::VadStreamState::initial();
    }
    while (m_inputAccumulator.size() >= chunkSize) {
        std::vector<float> chunk(m_inputAccumulator.begin(), m_inputAccumulator.begin() + chunkSize);
        m_inputAccumulator.erase(m_inputAccumulator.begin(), m_inputAccumulator.begin() + chunkSize);
        auto stepping = m_vad->processStreamingChunk(chunk, *m_vadState, timeResolution);
        const auto step = co_await std::move(stepping);
        if (!step) {
            qCCritical(streamingTranscriberLog).noquote()
                << "[" + q(m_channelLabel) + "] vad chunk error: " + q(step.error().userMessage());
            continue;
        }
        m_vadState = step->state;
        if (step->event && step->event->isStart()) {
            m_isSpeaking = true;
            m_speechSamples.insert(m_speechSamples.end(), chunk.begin(), chunk.end());
            m_lastPartialAt.reset();  // the next partial is due at once
        } else if (step->event && step->event->isEnd()) {
            m_isSpeaking = false;
            auto finalizing = commitFinal();
            co_await std::move(finalizing);
        } else if (m_isSpeaking) {
            m_speechSamples.insert(m_speechSamples.end(), chunk.begin(), chunk.end());
            auto offering = maybeEmitPartial();
            co_await std::move(offering);
            // Long speech is cut into utterances of at most 5 s; speech goes on into the next.
            if (m_speechSamples.size() >= maximumUtteranceSamples) {
                auto finalizing = commitFinal();
                co_await std::move(finalizing);
            }
        }
    }
}

QCoro::Task<> StreamingTranscriber::maybeEmitPartial()
{
    const auto now = m_clock();
    if ((m_lastPartialAt && now - *m_lastPartialAt < partialInterval) || m_speechSamples.empty()) co_return;
    m_lastPartialAt = now;
    auto transcribing = m_transcribe(m_speechSamples);
    const auto text = co_await std::move(transcribing);
    if (!text) {
        qCCritical(streamingTranscriberLog).noquote()
            << "[" + q(m_channelLabel) + "] partial transcribe error: " + q(text.error().userMessage());
        co_return;
    }
    if (!text->empty()) m_onEvent({Event::Kind::partial, *text, {}});
}

QCoro::Task<> StreamingTranscriber::commitFinal()
{
    if (m_speechSamples.size() < minimumFinalSamples) {
        m_speechSamples.clear();
        co_return;
    }
    std::vector<float> samples = std::exchange(m_speechSamples, {});
    auto transcribing = m_transcribe(samples);
    const auto text = co_await std::move(transcribing);
    if (!text) {
        qCCritical(streamingTranscriberLog).noquote()
            << "[" + q(m_channelLabel) + "] final transcribe error: " + q(text.error().userMessage());
        co_return;
    }
    if (!text->empty()) m_onEvent({Event::Kind::finalized, *text, std::move(samples)});
}
