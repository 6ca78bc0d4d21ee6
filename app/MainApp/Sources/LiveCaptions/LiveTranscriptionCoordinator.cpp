#include "LiveCaptions/LiveTranscriptionCoordinator.h"

#include "ASR/EngineController.h"
#include "ASR/TranscribingEngine.h"
#include "Capture/DualSourceRecorder.h"
#include "Naming/Voices/SpeakerMatcher.h"

#include <QPointer>
#include <QTimer>

LiveTranscriptionCoordinator::LiveTranscriptionCoordinator(LiveCaptionsState& captions, Switches switches,
                                                           ControllerFactory makeController, ModelWarmupQueue& warmupQueue,
                                                           QObject* parent)
    : QObject(parent)
    , m_captions(captions)
    , m_switches(std::move(switches))
    , m_makeController(std::move(makeController))
    , m_warmupQueue(warmupQueue)
{
    if (!m_switches.liveEnabled) m_switches.liveEnabled = [] { return false; };
    if (!m_switches.engineSupportsLive) m_switches.engineSupportsLive = [] { return true; };
    if (!m_switches.engineLanguage) m_switches.engineLanguage = [] { return std::optional<std::string>(); };
    if (!m_switches.verboseDiagnostics) m_switches.verboseDiagnostics = [] { return false; };
}

bool LiveTranscriptionCoordinator::captionsEligible() const
{
    const bool enabled = m_switches.liveEnabled();
    const bool hasLanguage = m_switches.engineLanguage().has_value();
    const bool supportsLive = m_switches.engineSupportsLive();
    return enabled && (hasLanguage || supportsLive);
}

std::shared_ptr<LiveTranscriptionController> LiveTranscriptionCoordinator::ensureController()
{
    if (m_controller) return m_controller;
    if (!m_engineProvider) return nullptr;
    TranscribingEngine* engine = m_engineProvider();
    if (!engine) return nullptr;
    auto* streamingEngine = dynamic_cast<StreamingTranscribingEngine*>(engine);
    const auto language = m_switches.engineLanguage();
    if (!m_switches.liveEnabled()) return nullptr;
    if (!language && (!m_switches.engineSupportsLive() || !streamingEngine)) return nullptr;
    m_controller = m_makeController(streamingEngine, m_captions, language, m_switches.verboseDiagnostics);
    if (!m_controller) return nullptr;
    auto done = std::make_shared<TaskCompletion>();
    m_lastWarmup = done;
    // The job holds the controller: a controller dropped while it warms finishes warming.
    [](ModelWarmupQueue& queue, std::shared_ptr<LiveTranscriptionController> controller,
       std::shared_ptr<TaskCompletion> finished) -> QCoro::Task<> {
        auto running = queue.run([controller]() -> QCoro::Task<> {
            auto preparing = controller->prepare();
            co_await std::move(preparing);
        });
        co_await std::move(running);
        finished->finish();
    }(m_warmupQueue, m_controller, done);
    return m_controller;
}

void LiveTranscriptionCoordinator::beginPrewarm(EngineProvider engineProvider, std::function<bool()> isRecording)
{
    m_engineProvider = std::move(engineProvider);
    m_isRecording = isRecording ? std::move(isRecording) : std::function<bool()>([] { return false; });
    if (captionsEligible()) (void)ensureController();
}

void LiveTranscriptionCoordinator::settingsChanged()
{
    QTimer::singleShot(0, this, [this] { handleSettingsChange(); });
}

void LiveTranscriptionCoordinator::handleSettingsChange()
{
    if (m_isRecording()) {
        m_needsRewarmWhenIdle = true;  // the running controller serves the recording to its end
        return;
    }
    m_controller.reset();
    if (captionsEligible()) (void)ensureController();
}

QCoro::Task<> LiveTranscriptionCoordinator::attachSinks(DualSourceRecorder& recorder)
{
    if (!captionsEligible() || !m_controller) co_return;
    QPointer<LiveTranscriptionCoordinator> self(this);
    m_attachInFlight = true;
    const auto controller = m_controller;
    auto preparing = controller->prepareForNextRecording();
    co_await std::move(preparing);
    recorder.micLiveSink = controller->micSink();
    recorder.appLiveSink = controller->appSink();
    if (self) m_attachInFlight = false;
}

QCoro::Task<> LiveTranscriptionCoordinator::flush()
{
    QPointer<LiveTranscriptionCoordinator> self(this);
    if (const auto controller = m_controller) {
        auto flushing = controller->flush();
        co_await std::move(flushing);
    }
    if (!self) co_return;
    if (m_needsRewarmWhenIdle && !m_isRecording() && !m_attachInFlight) {
        m_needsRewarmWhenIdle = false;
        m_controller.reset();
        if (captionsEligible()) (void)ensureController();
    }
}

LiveTranscriptionCoordinator::ControllerFactory LiveTranscriptionCoordinator::defaultControllerFactory(MatcherServices services)
{
    return [services = std::move(services)](StreamingTranscribingEngine* engine, LiveCaptionsState& captions,
                                            std::optional<std::string> language, std::function<bool()> verbose) {
        std::shared_ptr<LiveSpeakerMatching> matcher;
        auto speakerMatcher = services.speakerMatcher ? services.speakerMatcher() : nullptr;
        if (speakerMatcher && speakerMatcher->persistsProfiles() && services.runtime) {
            matcher = LiveSpeakerMatcher::make(speakerMatcher, services.runtime, services.readCachedFrameCount,
                                               services.writeCachedFrameCount);
        } else {
            matcher = std::make_shared<DisabledLiveSpeakerMatcher>();
        }
        LiveTranscriptionController::Parts parts;
        parts.engine = engine;
        parts.vad = services.makeVAD ? services.makeVAD() : nullptr;
        parts.captions = &captions;
        parts.speakerMatcher = std::move(matcher);
        parts.engineLanguage = std::move(language);
        parts.verboseDiagnostics = std::move(verbose);
        return LiveTranscriptionController::make(std::move(parts));
    };
}
