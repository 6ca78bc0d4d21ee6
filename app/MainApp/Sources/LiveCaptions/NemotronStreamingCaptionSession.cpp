#include "LiveCaptions/NemotronStreamingCaptionSession.h"

#include "LiveCaptions/CaptionText.h"
#include "Support/Logging.h"

TALLYHOLLOW_LOG(nemotronCaptionsLog, "NemotronCaptions")

NemotronStreamingCaptionSession::NemotronStreamingCaptionSession(std::shared_ptr<NemotronStreamingAsrManaging> manager,
                                                                 std::shared_ptr<UtteranceBoundaryDetecting> detector,
                                                                 std::string channelLabel, std::function<void(Event)> onEvent)
    : m_manager(std::move(manager))
    , m_detector(std::move(detector))
    , m_channelLabel(std::move(channelLabel))
    , m_onEvent(std::move(onEvent))
{
}

QCoro::Task<> NemotronStreamingCaptionSession::ingest(audiotap::LiveAudioBuffer buffer)
{
    auto queued = m_calls.run([this, buffer = std::move(buffer)]() -> QCoro::Task<> {
        if (buffer.channelCount != 1 || buffer.sampleRate != 16000) co_return;
        m_inputAccumulator.insert(m_inputAccumulator.end(), buffer.samples.begin(), buffer.samples.end());
        auto draining = drainChunks();
        co_await std::move(draining);
    });
    co_await std::move(queued);
}

QCoro::Task<> NemotronStreamingCaptionSession::drainChunks()
{
    while (m_inputAccumulator.size() >= chunkSize) {
        std::vector<float> chunk(m_inputAccumulator.begin(), m_inputAccumulator.begin() + chunkSize);
        m_inputAccumulator.erase(m_inputAccumulator.begin(), m_inputAccumulator.begin() + chunkSize);
        auto processing = m_manager->process(chunk);
        const auto processed = co_await std::move(processing);
        if (!processed) {
            qCCritical(nemotronCaptionsLog).noquote()
                << "[" + captiontext::q(m_channelLabel) + "] process error: " + captiontext::q(processed.error().userMessage());
        } else if (auto latest = m_manager->latestTranscript()) {
            m_runningTranscript = std::move(*latest);
        }
        auto detecting = m_detector->boundary(chunk);
        auto boundary = co_await std::move(detecting);
        std::optional<vocalbrook::VadStreamEvent::Kind> event;
        if (!boundary) {
            qCCritical(nemotronCaptionsLog).noquote() << "[" + captiontext::q(m_channelLabel) + "] vad error: " + captiontext::q(boundary.error().userMessage());
        } else {
            event = *boundary;
        }
        auto handling = handleEvent(event, std::move(chunk));
        co_await std::move(handling);
    }
}

QCoro::Task<> NemotronStreamingCaptionSession::handleEvent(std::optional<vocalbrook::VadStreamEvent::Kind> event,
                                                           std::vector<float> chunk)
{
    if (event == vocalbrook::VadStreamEvent::Kind::speechStart) {
        m_isSpeaking = true;
        m_speechSamples = std::move(chunk);
        co_return;
    }
    if (event == vocalbrook::VadStreamEvent::Kind::speechEnd) {
        m_isSpeaking = false;
        auto finalizing = commitFinal();
        co_await std::move(finalizing);
        co_return;
    }
    if (!m_isSpeaking) co_return;
    m_speechSamples.insert(m_speechSamples.end(), chunk.begin(), chunk.end());
    emitPartial();
    if (m_speechSamples.size() >= forcedCommitSamples) {
        auto finalizing = commitFinal();
        co_await std::move(finalizing);
    }
}

void NemotronStreamingCaptionSession::emitPartial()
{
    std::string text = captiontext::trimmed(m_runningTranscript);
    if (text.empty() || text == m_lastEmittedPartial) return;
    m_lastEmittedPartial = text;
    m_onEvent(Event{Event::Kind::partial, std::move(text), {}});
}

QCoro::Task<> NemotronStreamingCaptionSession::commitFinal()
{
    std::vector<float> audio = std::exchange(m_speechSamples, {});
    auto finishing = m_manager->finish();
    const auto finished = co_await std::move(finishing);
    m_runningTranscript.clear();
    m_lastEmittedPartial.clear();
    if (!finished) {
        qCCritical(nemotronCaptionsLog).noquote() << "[" + captiontext::q(m_channelLabel) + "] finish error: " + captiontext::q(finished.error().userMessage());
        co_return;
    }
    std::string text = captiontext::trimmed(*finished);
    if (audio.size() >= minimumFinalSamples && !text.empty()) {
        m_onEvent(Event{Event::Kind::finalized, std::move(text), std::move(audio)});
    }
}

QCoro::Task<> NemotronStreamingCaptionSession::flush()
{
    auto queued = m_calls.run([this]() -> QCoro::Task<> {
        if (!m_inputAccumulator.empty()) {
            auto draining = drainChunks();
            co_await std::move(draining);
        }
        if (!m_speechSamples.empty()) {
            auto finalizing = commitFinal();
            co_await std::move(finalizing);
        }
        auto resettingDetector = m_detector->reset();
        co_await std::move(resettingDetector);
        auto resettingManager = m_manager->reset();
        co_await std::move(resettingManager);
        m_isSpeaking = false;
        m_speechSamples.clear();
        m_runningTranscript.clear();
        m_lastEmittedPartial.clear();
        m_inputAccumulator.clear();
    });
    co_await std::move(queued);
}
