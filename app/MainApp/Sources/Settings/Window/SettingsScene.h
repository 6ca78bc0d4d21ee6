#pragma once

#include "Settings/Recording/RecordingSettingsModels.h"
#include "Settings/Window/SettingsWindowModels.h"

#include <QObject>
#include <QPointer>

#include <memory>

class AppSettings;

// Everything one Settings window shows, made afresh each time the window opens so every pane
// starts with its own view state; dies with the window.
class SettingsScene : public QObject {
    Q_OBJECT
    Q_PROPERTY(AppSettings* settings READ settings CONSTANT)
    Q_PROPERTY(SettingsWindowModel* window READ window CONSTANT)
    Q_PROPERTY(GeneralSettingsModel* general READ general CONSTANT)
    Q_PROPERTY(LaunchAtLoginModel* launchAtLogin READ launchAtLogin CONSTANT)
    Q_PROPERTY(BatteryRuleModel* batteryRule READ batteryRule CONSTANT)
    Q_PROPERTY(bool hasInternalBattery READ hasInternalBattery NOTIFY hasInternalBatteryChanged)
    Q_PROPERTY(QObject* transfer READ transfer CONSTANT)
    Q_PROPERTY(QObject* updates READ updates CONSTANT)
    Q_PROPERTY(QObject* storage READ storage CONSTANT)
    Q_PROPERTY(QObject* languageModels READ languageModels CONSTANT)
    Q_PROPERTY(QObject* ask READ ask CONSTANT)
    Q_PROPERTY(QObject* assistants READ assistants CONSTANT)
    Q_PROPERTY(AudioSettingsModel* audio READ audio CONSTANT)
    Q_PROPERTY(CallDetectionSettingsModel* callDetection READ callDetection CONSTANT)
    Q_PROPERTY(TranscriptionSettingsModel* transcription READ transcription CONSTANT)
    Q_PROPERTY(SpeakersSettingsModel* speakers READ speakers CONSTANT)
    Q_PROPERTY(SummarySettingsModel* summary READ summary CONSTANT)
    Q_PROPERTY(AdvancedSettingsModel* advanced READ advanced CONSTANT)
    Q_PROPERTY(ProcessingStatsModel* processingStats READ processingStats CONSTANT)
    Q_PROPERTY(QObject* recognitionStats READ recognitionStats NOTIFY recognitionStatsChanged)
    Q_PROPERTY(QObject* toasts READ toasts CONSTANT)
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY reduceMotionChanged)

public:
    // The parts, each optional where the window works without it.
    struct Parts {
        std::unique_ptr<SettingsWindowModel> window;
        std::unique_ptr<GeneralSettingsModel> general;
        std::unique_ptr<LaunchAtLoginModel> launchAtLogin;  // none: no "Startup" section
        std::unique_ptr<BatteryRuleModel> batteryRule;
        std::unique_ptr<QObject> transfer;                  // the transfer-code section's model
        std::unique_ptr<AudioSettingsModel> audio;
        std::unique_ptr<CallDetectionSettingsModel> callDetection;
        std::unique_ptr<TranscriptionSettingsModel> transcription;
        std::unique_ptr<SpeakersSettingsModel> speakers;
        std::unique_ptr<SummarySettingsModel> summary;
        std::unique_ptr<AdvancedSettingsModel> advanced;
        std::unique_ptr<ProcessingStatsModel> processingStats;  // none without a stage-timing log
        // The recognition statistics of the active workspace; rebuilt on a workspace switch.
        std::function<std::unique_ptr<QObject>()> makeRecognitionStats;
        QObject* updates = nullptr;  // the update controller, when the build has one
        std::unique_ptr<QObject> storage;  // the storage pane's model
        std::unique_ptr<QObject> languageModels;  // makes the summary providers' sections
        std::unique_ptr<QObject> ask;             // the Ask tab's model
        std::unique_ptr<QObject> assistants;      // the AI Assistants tab's model
        QObject* toasts = nullptr;
        std::function<bool()> hasInternalBattery;
        std::function<bool()> reduceMotion;
    };

    SettingsScene(AppSettings& settings, Parts parts, QObject* parent = nullptr);
    ~SettingsScene() override;

    AppSettings* settings() const { return &m_settings; }
    SettingsWindowModel* window() const { return m_parts.window.get(); }
    GeneralSettingsModel* general() const { return m_parts.general.get(); }
    LaunchAtLoginModel* launchAtLogin() const { return m_parts.launchAtLogin.get(); }
    BatteryRuleModel* batteryRule() const { return m_parts.batteryRule.get(); }
    bool hasInternalBattery() const { return m_parts.hasInternalBattery && m_parts.hasInternalBattery(); }
    QObject* transfer() const { return m_parts.transfer.get(); }
    QObject* updates() const { return m_parts.updates; }
    QObject* storage() const { return m_parts.storage.get(); }
    QObject* languageModels() const { return m_parts.languageModels.get(); }
    QObject* ask() const { return m_parts.ask.get(); }
    QObject* assistants() const { return m_parts.assistants.get(); }
    AudioSettingsModel* audio() const { return m_parts.audio.get(); }
    CallDetectionSettingsModel* callDetection() const { return m_parts.callDetection.get(); }
    TranscriptionSettingsModel* transcription() const { return m_parts.transcription.get(); }
    SpeakersSettingsModel* speakers() const { return m_parts.speakers.get(); }
    SummarySettingsModel* summary() const { return m_parts.summary.get(); }
    AdvancedSettingsModel* advanced() const { return m_parts.advanced.get(); }
    ProcessingStatsModel* processingStats() const { return m_parts.processingStats.get(); }
    QObject* recognitionStats() const { return m_recognitionStats.get(); }
    QObject* toasts() const { return m_parts.toasts; }
    bool reduceMotion() const { return m_parts.reduceMotion && m_parts.reduceMotion(); }

public Q_SLOTS:
    void powerChanged() { Q_EMIT hasInternalBatteryChanged(); }
    void motionChanged() { Q_EMIT reduceMotionChanged(); }

Q_SIGNALS:
    void hasInternalBatteryChanged();
    void recognitionStatsChanged();
    void reduceMotionChanged();

private:
    void rebuildRecognitionStats();

    AppSettings& m_settings;
    Parts m_parts;
    std::unique_ptr<QObject> m_recognitionStats;
};
