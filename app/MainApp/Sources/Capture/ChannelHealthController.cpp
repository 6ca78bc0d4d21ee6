#include "Capture/ChannelHealthController.h"

#include "Support/Platform/AppNotifying.h"

#include "AudioUtilities.h"

#include <QTimer>

#include <cstring>

namespace {

CaptureDate systemNow()
{
    return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

const QString channelSilentTitle = QStringLiteral("Capture Channel Silent");

}  // namespace

ForcedSilenceFlags ForcedSilenceFlags::fromEnvironment(const std::function<const char*(const char*)>& getenv)
{
    const auto isOne = [&](const char* name) {
        const char* value = getenv(name);
        return value && std::strcmp(value, "1") == 0;
    };
    return ForcedSilenceFlags{isOne("TALLYHOLLOW_DEBUG_FORCE_MIC_SILENT"), isOne("TALLYHOLLOW_DEBUG_FORCE_APP_SILENT"),
                              isOne("TALLYHOLLOW_DEBUG_FORCE_RECORDING_SILENT")};
}

ChannelHealthController::ChannelHealthController(AppNotifying& notifier, std::function<double()> debounceSeconds,
                                                 std::function<bool()> indicatorEnabled, QObject* parent)
    : ChannelHealthController(notifier, std::move(debounceSeconds), std::move(indicatorEnabled), systemNow, parent)
{
}

ChannelHealthController::ChannelHealthController(AppNotifying& notifier, std::function<double()> debounceSeconds,
                                                 std::function<bool()> indicatorEnabled, Clock clock, QObject* parent)
    : QObject(parent),
      m_notifier(notifier),
      m_debounceSeconds(std::move(debounceSeconds)),
      m_indicatorEnabled(std::move(indicatorEnabled)),
      m_clock(std::move(clock))
{
    rebuild();
}

ChannelHealthController::~ChannelHealthController() = default;

void ChannelHealthController::rebuild()
{
    const double debounce = m_debounceSeconds();
    m_channelHealthMonitor = ChannelHealthMonitor{silenceThresholdDBFS, speechThresholdDBFS, debounce, std::nullopt};
    m_silentRecordingMonitor = SilentRecordingMonitor{silenceThresholdDBFS, speechThresholdDBFS, debounce, std::nullopt};
}

bool ChannelHealthController::isRunning() const noexcept { return !m_timer.isNull(); }

void ChannelHealthController::start(RecorderProvider recorderProvider)
{
    if (m_timer) return;
    rebuild();
    m_provider = std::move(recorderProvider);
    auto* timer = new QTimer(this);  // owned by the controller: ticking ends when it goes
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(tickMilliseconds);
    connect(timer, &QTimer::timeout, this, &ChannelHealthController::tick);
    m_timer = timer;
    timer->start();
}

void ChannelHealthController::stop()
{
    if (m_timer) {
        m_timer->stop();
        m_timer->deleteLater();
        m_timer = nullptr;
    }
    m_provider = nullptr;
    m_channelHealthMonitor.episode.reset();
    m_silentRecordingMonitor.episode.reset();
    setFlag(m_micSilentActive, false, &ChannelHealthController::micSilentActiveChanged);
    setFlag(m_appSilentActive, false, &ChannelHealthController::appSilentActiveChanged);
    setFlag(m_recordingSilentActive, false, &ChannelHealthController::recordingSilentActiveChanged);
    setFlag(m_appSaveFailedActive, false, &ChannelHealthController::appSaveFailedActiveChanged);
    setFlag(m_micSaveFailedActive, false, &ChannelHealthController::micSaveFailedActiveChanged);
    setInputLevel(0);
}

void ChannelHealthController::tick()
{
    if (!m_provider) return;
    if (RecordingProvider* recorder = m_provider()) (void)applyTick(*recorder, m_clock());
}

std::optional<ChannelHealthEvent> ChannelHealthController::applyTick(RecordingProvider& recorder, CaptureDate now)
{
    const bool session = recorder.hasCaptureSession();
    const double mic = session ? recorder.micLevelDBFS() : audiotap::silenceDBFS;
    const double app = session ? recorder.appLevelDBFS() : audiotap::silenceDBFS;

    setInputLevel(m_levelMeter.update(mic, app));
    notifyPersistenceFailures(recorder);
    recorder.persistCaptureProgress();
    if (!m_indicatorEnabled()) return std::nullopt;

    const auto event = m_channelHealthMonitor.update(mic, app, now);
    if (event) {
        if (event->kind == ChannelHealthEvent::Kind::recovered) {
            setFlag(m_micSilentActive, false, &ChannelHealthController::micSilentActiveChanged);
            setFlag(m_appSilentActive, false, &ChannelHealthController::appSilentActiveChanged);
        } else if (event->channel == AudioChannel::mic) {
            setFlag(m_micSilentActive, true, &ChannelHealthController::micSilentActiveChanged);
            setFlag(m_appSilentActive, false, &ChannelHealthController::appSilentActiveChanged);
            post(channelSilentTitle,
                 QStringLiteral("The microphone has been silent for a while, but app audio is still coming through. "
                                "Check that the microphone isn't muted or disconnected."));
        } else {
            setFlag(m_appSilentActive, true, &ChannelHealthController::appSilentActiveChanged);
            setFlag(m_micSilentActive, false, &ChannelHealthController::micSilentActiveChanged);
            post(channelSilentTitle,
                 QStringLiteral("No app audio is coming from the call, but the microphone is still recording. "
                                "Check the app's audio output and the System Audio Recording permission."));
        }
    }

    if (const auto silent = m_silentRecordingMonitor.update(mic, app, now)) {
        if (silent->kind == SilentRecordingEvent::Kind::recovered) {
            setFlag(m_recordingSilentActive, false, &ChannelHealthController::recordingSilentActiveChanged);
        } else {
            setFlag(m_recordingSilentActive, true, &ChannelHealthController::recordingSilentActiveChanged);
            post(QStringLiteral("Recording Appears Silent"),
                 QStringLiteral("No audio has been recorded since this recording started. Check that the microphone "
                                "isn't muted and that the meeting app is playing sound."));
        }
    }
    return event;
}

void ChannelHealthController::notifyPersistenceFailures(RecordingProvider& recorder)
{
    if (!recorder.hasCaptureSession()) return;
    // Latched: a writer that recovers keeps its flag until stop(), so it is notified once.
    const auto app = recorder.appWriteReport();
    if (app && app->failed() && !m_appSaveFailedActive) {
        setFlag(m_appSaveFailedActive, true, &ChannelHealthController::appSaveFailedActiveChanged);
        post(QStringLiteral("App Audio Not Saving"),
             QStringLiteral("App audio is not being saved. Microphone recording continues if available. Check storage "
                            "and export diagnostics."));
    }
    const auto mic = recorder.micWriteReport();
    if (mic && mic->failed() && !m_micSaveFailedActive) {
        setFlag(m_micSaveFailedActive, true, &ChannelHealthController::micSaveFailedActiveChanged);
        post(QStringLiteral("Microphone Audio Not Saving"),
             QStringLiteral("Microphone audio is not being saved. App audio continues if available. Check the Microphone "
                            "permission and storage."));
    }
}

void ChannelHealthController::applyForcedFlagsForE2E(bool micSilent, bool appSilent, bool recordingSilent)
{
    setFlag(m_micSilentActive, micSilent, &ChannelHealthController::micSilentActiveChanged);
    setFlag(m_appSilentActive, appSilent, &ChannelHealthController::appSilentActiveChanged);
    setFlag(m_recordingSilentActive, recordingSilent, &ChannelHealthController::recordingSilentActiveChanged);
}

void ChannelHealthController::post(const QString& title, const QString& body)
{
    NotificationPresentation presentation;
    presentation.interruptionLevel = NotificationInterruptionLevel::timeSensitive;
    presentation.playsSound = true;
    m_notifier.notify(title, body, NotificationCategoryKind::openApp, {}, presentation);
}

void ChannelHealthController::setFlag(bool& flag, bool value, void (ChannelHealthController::*changed)())
{
    if (flag == value) return;
    flag = value;
    Q_EMIT(this->*changed)();
}

void ChannelHealthController::setInputLevel(double level)
{
    if (m_inputLevel == level) return;
    m_inputLevel = level;
    Q_EMIT inputLevelChanged();
}
