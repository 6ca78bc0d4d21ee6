#pragma once

#include "Capture/ChannelHealthMonitor.h"
#include "Capture/InputLevelMeter.h"
#include "Capture/RecordingProvider.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class AppNotifying;
class QTimer;

// The flags a test run can force at launch, read from the environment
// ("TALLYHOLLOW_DEBUG_FORCE_MIC_SILENT" and the like, each forced only by the value "1").
struct ForcedSilenceFlags {
    bool micSilent = false;
    bool appSilent = false;
    bool recordingSilent = false;

    static ForcedSilenceFlags fromEnvironment(const std::function<const char*(const char*)>& getenv);
    friend bool operator==(const ForcedSilenceFlags&, const ForcedSilenceFlags&) = default;
};

// Watches both channels of the running recording ten times a second: publishes the smoothed
// input level, raises a flag and notifies once when one channel falls silent against the other's
// speech, when both are silent, and when either stops being saved; and lets the recorder refresh
// its facts file. Main thread only.
class ChannelHealthController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool micSilentActive READ micSilentActive NOTIFY micSilentActiveChanged)
    Q_PROPERTY(bool appSilentActive READ appSilentActive NOTIFY appSilentActiveChanged)
    Q_PROPERTY(bool recordingSilentActive READ recordingSilentActive NOTIFY recordingSilentActiveChanged)
    Q_PROPERTY(bool appSaveFailedActive READ appSaveFailedActive NOTIFY appSaveFailedActiveChanged)
    Q_PROPERTY(bool micSaveFailedActive READ micSaveFailedActive NOTIFY micSaveFailedActiveChanged)
    Q_PROPERTY(double inputLevel READ inputLevel NOTIFY inputLevelChanged)

public:
    using RecorderProvider = std::function<RecordingProvider*()>;
    using Clock = std::function<CaptureDate()>;

    static constexpr double silenceThresholdDBFS = -60.0;
    static constexpr double speechThresholdDBFS = -50.0;
    static constexpr int tickMilliseconds = 100;

    // `debounceSeconds` reads the asymmetric-silence setting, `indicatorEnabled` the per-channel
    // indicator setting; both are read again at every start.
    ChannelHealthController(AppNotifying& notifier, std::function<double()> debounceSeconds,
                            std::function<bool()> indicatorEnabled, QObject* parent = nullptr);
    ChannelHealthController(AppNotifying& notifier, std::function<double()> debounceSeconds,
                            std::function<bool()> indicatorEnabled, Clock clock, QObject* parent = nullptr);
    ~ChannelHealthController() override;

    // Starts ticking with fresh monitors; does nothing while already running.
    void start(RecorderProvider recorderProvider);
    // Stops ticking and clears every flag and the level; the meter keeps its smoothing state.
    void stop();
    bool isRunning() const noexcept;
    // One tick; returns this tick's per-channel event.
    std::optional<ChannelHealthEvent> applyTick(RecordingProvider& recorder, CaptureDate now);
    void applyForcedFlagsForE2E(bool micSilent, bool appSilent, bool recordingSilent);

    bool micSilentActive() const noexcept { return m_micSilentActive; }
    bool appSilentActive() const noexcept { return m_appSilentActive; }
    bool recordingSilentActive() const noexcept { return m_recordingSilentActive; }
    bool appSaveFailedActive() const noexcept { return m_appSaveFailedActive; }
    bool micSaveFailedActive() const noexcept { return m_micSaveFailedActive; }
    double inputLevel() const noexcept { return m_inputLevel; }
    const ChannelHealthMonitor& channelHealthMonitor() const noexcept { return m_channelHealthMonitor; }
    const SilentRecordingMonitor& silentRecordingMonitor() const noexcept { return m_silentRecordingMonitor; }

Q_SIGNALS:
    void micSilentActiveChanged();
    void appSilentActiveChanged();
    void recordingSilentActiveChanged();
    void appSaveFailedActiveChanged();
    void micSaveFailedActiveChanged();
    void inputLevelChanged();

private:
    void rebuild();
    void tick();
    void notifyPersistenceFailures(RecordingProvider& recorder);
    void post(const QString& title, const QString& body);
    void setFlag(bool& flag, bool value, void (ChannelHealthController::*changed)());
    void setInputLevel(double level);

    AppNotifying& m_notifier;
    std::function<double()> m_debounceSeconds;
    std::function<bool()> m_indicatorEnabled;
    Clock m_clock;
    RecorderProvider m_provider;
    QPointer<QTimer> m_timer;

    bool m_micSilentActive = false;
    bool m_appSilentActive = false;
    bool m_recordingSilentActive = false;
    bool m_appSaveFailedActive = false;
    bool m_micSaveFailedActive = false;
    double m_inputLevel = 0;
    InputLevelMeter m_levelMeter;
    ChannelHealthMonitor m_channelHealthMonitor;
    SilentRecordingMonitor m_silentRecordingMonitor;
};
