#pragma once

// The Settings window's view models on the GUI thread: the window itself (tabs, selection,
// deep-link intake, cached counts and the write-up estimate), the General and Advanced tabs and
// the processing statistics. Anything that touches the disk or the sound server runs off the
// GUI thread and comes back through a guarded hop.

#include "Ops/JobState.h"
#include "Permissions/PermissionHealthCheck.h"
#include "Pipeline/Queue/PipelineRecords.h"
#include "Settings/Window/GeneralSettingsPresentation.h"
#include "Settings/Window/ProcessingStatsPresentation.h"
#include "Support/JsonEncoding.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantList>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class AppSettings;
class SettingsNavigator;

// Runs `work` off the GUI thread and hands its result to `done` on the GUI thread, unless
// `guard` is gone by then.
void runOffGuiThread(QObject* guard, std::function<QVariant()> work, std::function<void(QVariant)> done);

class SettingsWindowModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList tabs READ tabs CONSTANT)
    Q_PROPERTY(QString selection READ selection NOTIFY selectionChanged)
    Q_PROPERTY(QString title READ title NOTIFY selectionChanged)
    Q_PROPERTY(QVariant writeUpMinutesPerHour READ writeUpMinutesPerHour NOTIFY writeUpMinutesPerHourChanged)
    Q_PROPERTY(int savedVoiceCount READ savedVoiceCount NOTIFY countsChanged)
    Q_PROPERTY(int meetingCount READ meetingCount NOTIFY countsChanged)
public:
    struct Inputs {
        // Stage timings of the last `within` seconds; runs off the GUI thread. Empty: no estimate.
        std::function<std::vector<StageTimingEvent>(double within, jsonenc::Timestamp now)> loadStageTimings;
        // Saved voices of a workspace and meetings over all; off the GUI thread. 0 on failure.
        std::function<int(const std::string& workspace)> savedVoiceCount;
        std::function<int()> meetingCount;
        std::function<jsonenc::Timestamp()> now;
        // Posts "showSettings" for a place in the window, as any part of the application may.
        std::function<void(const SettingsDestination&)> requestOpen;
    };

    SettingsWindowModel(AppSettings& settings, SettingsNavigator* navigator, Inputs inputs, QObject* parent = nullptr);

    // {id, title, symbol, themeIcon} for the nine tabs of the sidebar.
    QVariantList tabs() const;
    QString selection() const;
    QString title() const;
    QVariant writeUpMinutesPerHour() const;
    int savedVoiceCount() const { return m_savedVoices; }
    int meetingCount() const { return m_meetings; }

    // The user picked a tab.
    Q_INVOKABLE void select(const QString& tab);
    // The window came on screen: restore the tab, take a waiting request, read the estimate and counts.
    Q_INVOKABLE void appeared();
    // Counts again (workspace switch, meetings changed).
    Q_INVOKABLE void refreshCounts();
    // A pane's processing-depth notice: "Change" leads to the General tab's depth choice.
    Q_INVOKABLE void openProcessingDepth();

Q_SIGNALS:
    void selectionChanged();
    void writeUpMinutesPerHourChanged();
    void countsChanged();
    // A request was taken for the shown tab; "" when it names no setting.
    void arrived(const QString& anchor);
    // The tab changed: any ring ends.
    void tabChanged();

private:
    void restoreSelection();
    void setSelection(SettingsTab tab);
    void takeRequest();
    void loadWriteUpEstimate();

    AppSettings& m_settings;
    QPointer<SettingsNavigator> m_navigator;
    Inputs m_inputs;
    SettingsTab m_selection = SettingsTab::general;
    std::optional<int> m_writeUpMinutes;
    int m_savedVoices = 0;
    int m_meetings = 0;
    // One count at a time: a request while one runs is served by one more run after it.
    bool m_countsRunning = false;
    bool m_countsAgain = false;
};

// Launch at login for the General tab, over the login item manager.
class LaunchAtLoginModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool shownOn READ shownOn NOTIFY changed)
    Q_PROPERTY(QString hint READ hint NOTIFY changed)
    Q_PROPERTY(bool showsOpenSettingsButton READ showsOpenSettingsButton NOTIFY changed)
    Q_PROPERTY(QString failure READ failure NOTIFY changed)
public:
    LaunchAtLoginModel(std::shared_ptr<LoginItemManaging> loginItem, bool isInstalledBuild, QObject* parent = nullptr);

    bool shownOn() const;
    QString hint() const;
    bool showsOpenSettingsButton() const;
    QString failure() const;

    Q_INVOKABLE void toggle(bool on);
    // The switch came on screen, or the application became active again.
    Q_INVOKABLE void refresh();

Q_SIGNALS:
    void changed();

private:
    LaunchAtLoginPresentation presentation() const;

    std::shared_ptr<LoginItemManaging> m_loginItem;
    bool m_isInstalledBuild;
    LaunchAtLoginRequest m_request;
};

class GeneralSettingsModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList depthRows READ depthRows NOTIFY depthChanged)
    Q_PROPERTY(bool recordOnly READ recordOnly NOTIFY depthChanged)
    Q_PROPERTY(QString recordOnlyDetail READ recordOnlyDetail CONSTANT)
    Q_PROPERTY(QString exportFolder READ exportFolder NOTIFY exportFolderChanged)
    Q_PROPERTY(bool canResetExportFolder READ canResetExportFolder NOTIFY exportFolderChanged)
    Q_PROPERTY(bool tipsEnabled READ tipsEnabled NOTIFY tipsChanged)
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(QString releaseNotesURL READ releaseNotesURL CONSTANT)
public:
    struct Inputs {
        std::filesystem::path home;
        std::filesystem::path defaultExportFolder;
        QString appVersion;
    };

    GeneralSettingsModel(AppSettings& settings, Inputs inputs, QObject* parent = nullptr);

    // {depth, title, subtitle, a11yID, selected}
    QVariantList depthRows() const;
    bool recordOnly() const;
    QString recordOnlyDetail() const;
    QString exportFolder() const;
    bool canResetExportFolder() const;
    bool tipsEnabled() const;
    QString version() const { return m_inputs.appVersion; }
    QString releaseNotesURL() const;

    Q_INVOKABLE void chooseDepth(int depth);
    // The folder dialog gave a folder; its path is what is stored.
    Q_INVOKABLE void chooseExportFolder(const QUrl& folder);
    Q_INVOKABLE void resetExportFolder();
    Q_INVOKABLE void setTipsEnabled(bool enabled);

Q_SIGNALS:
    void depthChanged();
    void exportFolderChanged();
    void tipsChanged();

private:
    AppSettings& m_settings;
    Inputs m_inputs;
};

// "Processing stats": average stage times per configuration over 7, 30 or 90 days.
class ProcessingStatsModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool loaded READ loaded NOTIFY changed)
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(int windowDays READ windowDays WRITE setWindowDays NOTIFY changed)
    Q_PROPERTY(QVariantList windowChoices READ windowChoices CONSTANT)
public:
    using Loader = std::function<std::vector<StageTimingEvent>(double within, jsonenc::Timestamp now)>;

    ProcessingStatsModel(Loader loader, std::function<jsonenc::Timestamp()> now, QObject* parent = nullptr);

    bool loaded() const { return m_aggregates.has_value(); }
    // {label, average, rate, count}
    QVariantList rows() const;
    int windowDays() const { return static_cast<int>(m_window); }
    void setWindowDays(int days);
    QVariantList windowChoices() const;

    Q_INVOKABLE void reload();

Q_SIGNALS:
    void changed();

private:
    std::shared_ptr<Loader> m_loader;
    std::function<jsonenc::Timestamp()> m_now;
    ProcessingStatsPresentation::WindowChoice m_window = ProcessingStatsPresentation::WindowChoice::thirty;
    std::optional<std::map<StageConfig, StageTimingStats::StageAggregate>> m_aggregates;
    std::uint64_t m_generation = 0;
};

class AdvancedSettingsModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap systemAudio READ systemAudio NOTIFY permissionsChanged)
    Q_PROPERTY(QVariantMap microphone READ microphone NOTIFY permissionsChanged)
    Q_PROPERTY(bool canExport READ canExport CONSTANT)
    Q_PROPERTY(bool isExporting READ isExporting NOTIFY exportChanged)
    Q_PROPERTY(QString exportError READ exportError NOTIFY exportChanged)
public:
    struct Inputs {
        std::function<std::optional<HealthCheckResult>()> health;
        // The microphone's state; off the GUI thread.
        std::function<MicrophoneAuthorization()> microphoneAuthorization;
        // Writes the diagnostics archive into the folder and returns it, or a sentence why not;
        // off the GUI thread. Empty until diagnostics export is part of the build.
        std::function<std::expected<std::filesystem::path, std::string>(const std::filesystem::path& folder,
                                                                         const std::map<std::string, std::string>& settings)>
            exportDiagnostics;
        std::function<std::filesystem::path()> exportFolder;
        std::function<void(const std::filesystem::path& archive)> exported;  // the toast
        std::function<void(const QString& url)> openSettingsURL;  // the desktop's sound settings
    };

    AdvancedSettingsModel(AppSettings& settings, Inputs inputs, QObject* parent = nullptr);

    QVariantMap systemAudio() const;
    QVariantMap microphone() const;
    bool canExport() const { return static_cast<bool>(m_inputs.exportDiagnostics); }
    bool isExporting() const { return m_exporting; }
    QString exportError() const { return m_exportError; }

    // Reads the microphone's state again (the tab appeared, the application became active).
    Q_INVOKABLE void refreshMicrophone();
    Q_INVOKABLE void exportDiagnostics();
    Q_INVOKABLE void openSettingsURL(const QString& url);

public Q_SLOTS:
    void healthChanged() { Q_EMIT permissionsChanged(); }

Q_SIGNALS:
    void permissionsChanged();
    void exportChanged();

private:
    AppSettings& m_settings;
    Inputs m_inputs;
    MicrophoneAuthorization m_microphone = MicrophoneAuthorization::notDetermined;
    bool m_exporting = false;
    QString m_exportError;
};
