#pragma once

#include "ASR/StreamingTranscriber.h"
#include "ASR/LiveCaptionInterfaces.h"
#include "Support/SingleFlight.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One channel's multilingual caption pipeline: the recogniser runs on every 4,096-sample chunk,
// voice activity decides where utterances start and end, and a final line is forced every 5 s
// of unbroken speech. Calls run one at a time, in arrival order.
class NemotronStreamingCaptionSession final : public LiveCaptionPipeline {
public:
    using Event = StreamingTranscriber::Event;
    static constexpr std::size_t chunkSize = 4096;
    static constexpr std::size_t forcedCommitSamples = 80'000;
    static constexpr std::size_t minimumFinalSamples = 16'000;

    NemotronStreamingCaptionSession(std::shared_ptr<NemotronStreamingAsrManaging> manager,
                                    std::shared_ptr<UtteranceBoundaryDetecting> detector, std::string channelLabel,
                                    std::function<void(Event)> onEvent);

    QCoro::Task<> ingest(audiotap::LiveAudioBuffer buffer) override;
    QCoro::Task<> flush() override;

    bool isSpeaking() const noexcept { return m_isSpeaking; }
    std::size_t pendingInputSamples() const noexcept { return m_inputAccumulator.size(); }

private:
    QCoro::Task<> drainChunks();
    QCoro::Task<> handleEvent(std::optional<vocalbrook::VadStreamEvent::Kind> event, std::vector<float> chunk);
    void emitPartial();
    QCoro::Task<> commitFinal();

    std::shared_ptr<NemotronStreamingAsrManaging> m_manager;
    std::shared_ptr<UtteranceBoundaryDetecting> m_detector;
    std::string m_channelLabel;
    std::function<void(Event)> m_onEvent;
    std::vector<float> m_inputAccumulator;
    std::vector<float> m_speechSamples;
    bool m_isSpeaking = false;
    std::string m_runningTranscript;
    std::string m_lastEmittedPartial;
    TaskSequence m_calls;
};
