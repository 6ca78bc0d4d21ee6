#pragma once

#include "LiveCaptions/LiveTranscriptionController.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class DualSourceRecorder;
class LiveCaptionsState;
class ModelWarmupQueue;
class SpeakerMatcher;
class TranscribingEngine;

// The application's one entry to live captions: decides whether captions are possible, owns at
// most one controller (built lazily, warmed through the model warm-up queue), hands its sinks to
// each new recorder and flushes it when a recording ends. A switch change during a recording
// waits for the flush. GUI thread.
class LiveTranscriptionCoordinator : public QObject {
    Q_OBJECT
public:
    struct Switches {
        std::function<bool()> liveEnabled;
        std::function<bool()> engineSupportsLive;
        std::function<std::optional<std::string>()> engineLanguage;
        std::function<bool()> verboseDiagnostics;
    };
    using ControllerFactory = std::function<std::shared_ptr<LiveTranscriptionController>(
        StreamingTranscribingEngine* engine, LiveCaptionsState& captions, std::optional<std::string> language,
        std::function<bool()> verboseDiagnostics)>;
    using EngineProvider = std::function<TranscribingEngine*()>;

    LiveTranscriptionCoordinator(LiveCaptionsState& captions, Switches switches, ControllerFactory makeController,
                                 ModelWarmupQueue& warmupQueue, QObject* parent = nullptr);

    void beginPrewarm(EngineProvider engineProvider, std::function<bool()> isRecording);
    // Before the recorder starts: readies the controller and gives the recorder its live sinks.
    QCoro::Task<> attachSinks(DualSourceRecorder& recorder);
    // After a recording: finishes its captions, then applies a rebuild a switch change asked for.
    QCoro::Task<> flush();
    // One of the switches may have changed; handled in a later turn.
    void settingsChanged();

    bool captionsEligible() const;
    const std::shared_ptr<LiveTranscriptionController>& controller() const noexcept { return m_controller; }
    bool needsRewarmWhenIdle() const noexcept { return m_needsRewarmWhenIdle; }
    // The last warm-up started, for tests and the benchmark.
    std::shared_ptr<TaskCompletion> lastWarmup() const { return m_lastWarmup; }

    struct MatcherServices {
        std::function<std::shared_ptr<SpeakerMatcher>()> speakerMatcher;  // of the active workspace
        std::shared_ptr<PinnedModelRuntime> runtime;
        LiveSpeakerMatcher::ReadCachedFrameCount readCachedFrameCount;
        LiveSpeakerMatcher::WriteCachedFrameCount writeCachedFrameCount;
        std::function<std::shared_ptr<BrookVAD>()> makeVAD;  // threshold 0.5, unloaded
    };
    static ControllerFactory defaultControllerFactory(MatcherServices services);

private:
    std::shared_ptr<LiveTranscriptionController> ensureController();
    void handleSettingsChange();

    LiveCaptionsState& m_captions;
    Switches m_switches;
    ControllerFactory m_makeController;
    ModelWarmupQueue& m_warmupQueue;
    std::shared_ptr<LiveTranscriptionController> m_controller;
    EngineProvider m_engineProvider;
    std::function<bool()> m_isRecording = [] { return false; };
    bool m_needsRewarmWhenIdle = false;
    bool m_attachInFlight = false;
    std::shared_ptr<TaskCompletion> m_lastWarmup;
};
