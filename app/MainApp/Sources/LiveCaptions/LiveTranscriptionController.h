#pragma once

#include "ASR/StreamingTranscriber.h"
#include "ASR/BrookVAD.h"
#include "LiveCaptions/CaptionChannelFeed.h"
#include "LiveCaptions/EouStreamingCaptionSession.h"
#include "LiveCaptions/LiveCaptionsState.h"
#include "LiveCaptions/LiveSpeakerMatcher.h"

#include <QPointer>

#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class StreamingTranscribingEngine;

// Which recognisers serve the captions, from the recognition language.
enum class LiveCaptionStrategy { multilingualStreaming, englishStreaming, reTranscribe, unavailable };

namespace LiveCaptionsGate {
LiveCaptionStrategy strategy(const std::optional<std::string>& language, bool hasEngine) noexcept;
// "Parakeet EOU · EN", "Nemotron · DE", "Re-transcribe", or none.
std::optional<std::string> backendLabel(LiveCaptionStrategy strategy, bool usingStreamingSession, bool hasPipelines,
                                        const std::optional<std::string>& language);
}  // namespace LiveCaptionsGate

// What the user is told, once, about the caption model.
namespace LiveCaptionsNotice {
// The English caption model is missing and downloads now.
std::string downloading();
// It could not be had (the log says why).
std::string downloadFailed();
// No recognition language: captions come from the transcription model, and how to get the
// streaming ones instead.
std::string noStreamingLanguage();
}  // namespace LiveCaptionsNotice

// Turns a recording's two live audio streams into caption updates: one pipeline per channel for
// the language's strategy (falling back to re-transcription when a streaming model does not
// load), fed by the channel feeds, with finished lines labelled by the speaker matcher. GUI
// thread. Shared-owned: a warm-up job or a flush keeps a dropped controller alive; caption events
// hold it weakly.
class LiveTranscriptionController : public std::enable_shared_from_this<LiveTranscriptionController> {
public:
    using Event = StreamingTranscriber::Event;
    using EventSink = std::function<void(Event)>;
    using SinkMaker = std::function<EventSink(LiveCaptionChannel)>;
    struct PipelinePair {
        std::shared_ptr<LiveCaptionPipeline> mic;
        std::shared_ptr<LiveCaptionPipeline> app;
    };
    using EouSessionFactory = std::function<std::shared_ptr<EouStreamingAsrManaging>()>;
    using NemotronPipelineFactory = std::function<QCoro::Task<std::expected<PipelinePair, CaptionRecognitionError>>(
        std::string language, std::shared_ptr<BrookVAD> vad, SinkMaker makeSink)>;

    struct Parts {
        StreamingTranscribingEngine* engine = nullptr;  // outlives the controller; none: no re-transcription
        std::shared_ptr<BrookVAD> vad;
        LiveCaptionsState* captions = nullptr;
        std::shared_ptr<LiveSpeakerMatching> speakerMatcher;
        std::optional<std::string> engineLanguage;
        EouSessionFactory eouSessionFactory;              // empty: the speech package's recogniser
        NemotronPipelineFactory nemotronPipelineFactory;  // empty: makeDefaultNemotronPipelines
        std::function<bool()> verboseDiagnostics;
    };

    static std::shared_ptr<LiveTranscriptionController> make(Parts parts);

    QCoro::Task<> prepare();
    QCoro::Task<> prepareForNextRecording();
    QCoro::Task<> flush();

    audiotap::LiveSink micSink() const { return m_micFeed.sink(); }
    audiotap::LiveSink appSink() const { return m_appFeed.sink(); }

    LiveCaptionStrategy captionStrategy() const noexcept;
    bool usingStreamingSession() const noexcept { return m_usingStreamingSession; }
    bool strategyResolved() const noexcept { return m_strategyResolved; }
    bool hasPipelines() const noexcept { return m_micPipeline || m_appPipeline; }
    const CaptionChannelFeed& feed(LiveCaptionChannel channel) const noexcept
    {
        return channel == LiveCaptionChannel::app ? m_appFeed : m_micFeed;
    }

    static QCoro::Task<std::expected<PipelinePair, CaptionRecognitionError>>
    makeDefaultNemotronPipelines(std::string language, std::shared_ptr<BrookVAD> vad, SinkMaker makeSink);

private:
    explicit LiveTranscriptionController(Parts parts);

    QCoro::Task<> buildPipelines();
    QCoro::Task<bool> buildEnglishStreamingPipelines();
    QCoro::Task<bool> buildNemotronStreamingPipelines();
    std::shared_ptr<LiveCaptionPipeline> makeReTranscribePipeline(LiveCaptionChannel channel);
    QCoro::Task<> bindFeeds();
    EventSink makeEventSink(LiveCaptionChannel channel);
    static QCoro::Task<> handleEvent(std::weak_ptr<LiveTranscriptionController> weak, LiveCaptionChannel channel, Event event);
    bool verbose() const { return m_parts.verboseDiagnostics && m_parts.verboseDiagnostics(); }

    Parts m_parts;
    QPointer<LiveCaptionsState> m_captions;
    std::shared_ptr<LiveCaptionPipeline> m_micPipeline;
    std::shared_ptr<LiveCaptionPipeline> m_appPipeline;
    CaptionChannelFeed m_micFeed;
    CaptionChannelFeed m_appFeed;
    bool m_usingStreamingSession = false;
    bool m_strategyResolved = false;
    std::shared_ptr<TaskCompletion> m_pendingFlush;
};
