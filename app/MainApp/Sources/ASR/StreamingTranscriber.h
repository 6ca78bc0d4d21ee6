#pragma once

#include "ASR/TranscriptSegments.h"
#include "ASR/BrookVAD.h"
#include "ASR/LiveCaptionInterfaces.h"
#include "Support/SingleFlight.h"

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Live captions from a batch recogniser: voice activity cuts one channel's audio into
// utterances; the growing utterance is re-transcribed at most every 0.8 s for a partial caption
// and once more at its end for the final one. Calls run one at a time, in arrival order.
class StreamingTranscriber final : public LiveCaptionPipeline {
public:
    static constexpr std::size_t chunkSize = 4096;  // 256 ms at 16 kHz
    static constexpr std::chrono::milliseconds partialInterval{800};
    static constexpr std::size_t minimumFinalSamples = 16000;  // 1 s
    static constexpr std::size_t maximumUtteranceSamples = 80000;  // 5 s
    static constexpr int timeResolution = 2;

    struct Event {
        enum class Kind {
            partial,
            finalized,
        };
        Kind kind = Kind::partial;
        std::string text;
        std::vector<float> audio;  // finalized: the utterance's samples
        friend bool operator==(const Event&, const Event&) = default;
    };

    using Transcribe = std::function<QCoro::Task<std::expected<std::string, TranscriptionError>>(std::vector<float>)>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    StreamingTranscriber(Transcribe transcribe, std::string channelLabel, std::shared_ptr<BrookVAD> vad,
                         std::function<void(Event)> onEvent, Clock clock = &std::chrono::steady_clock::now);

    QCoro::Task<> ingest(audiotap::LiveAudioBuffer buffer) override;
    QCoro::Task<> flush() override;

    std::size_t pendingInputSamples() const noexcept { return m_inputAccumulator.size(); }
    bool isSpeaking() const noexcept { return m_isSpeaking; }

private:
    QCoro::Task<> drainChunks();
    QCoro::Task<> maybeEmitPartial();
    QCoro::Task<> commitFinal();

    Transcribe m_transcribe;
    std::string m_channelLabel;
    std::shared_ptr<BrookVAD> m_vad;
    std::optional<vocalbrook::VadStreamState> m_vadState;
    std::vector<float> m_inputAccumulator;
    std::vector<float> m_speechSamples;
    bool m_isSpeaking = false;
    bool m_vadFailureReported = false;
    std::optional<std::chrono::steady_clock::time_point> m_lastPartialAt;  // none: the distant past
    std::function<void(Event)> m_onEvent;
    Clock m_clock;
    TaskSequence m_calls;
};
