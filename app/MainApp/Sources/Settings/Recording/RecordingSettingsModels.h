#pragma once

// The view models of the recording and processing panes: thin QObjects over AppSettings on the
// GUI thread. Controls write only through them on a user action; a stored value outside a
// control's range is shown as stored, never written back.

#include "Inference/LlamaModelCatalog.h"
#include "Inference/LlamaModelInventory.h"
#include "Settings/Recording/RecordingPanesPresentation.h"
#include "Support/JsonEncoding.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class AppSettings;

// Microphones, the silent-channel warning and the menu-bar animation.
class AudioSettingsModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList microphones READ microphones NOTIFY microphonesChanged)
    Q_PROPERTY(QString selection READ selection NOTIFY selectionChanged)
    Q_PROPERTY(QString warnAfterLabel READ warnAfterLabel NOTIFY warnAfterChanged)
public:
    struct Microphone {
        std::string uid;   // the sound server's source name
        std::string name;  // its description
    };
    // Lists the capture sources; runs on a worker thread, never on the GUI thread.
    using Discovery = std::function<std::vector<Microphone>()>;

    AudioSettingsModel(AppSettings& settings, Discovery discovery, QObject* parent = nullptr);
    ~AudioSettingsModel() override;

    // {uid, name} per device, in the order discovery gave them.
    QVariantList microphones() const;
    // "systemDefault", "none" or "device:<uid>".
    QString selection() const;
    QString warnAfterLabel() const;

    // The picker opened: the list is read again off the GUI thread.
    Q_INVOKABLE void refreshMicrophones();
    Q_INVOKABLE void choose(const QString& persistedValue);

Q_SIGNALS:
    void microphonesChanged();
    void selectionChanged();
    void warnAfterChanged();

private:
    void applyMicrophones(std::uint64_t generation, std::vector<Microphone> microphones);

    AppSettings& m_settings;
    std::shared_ptr<Discovery> m_discovery;
    std::vector<Microphone> m_microphones;
    std::uint64_t m_generation = 0;
};

// The stop delay, the ignored apps, the acknowledgement callout and the participant notice.
class CallDetectionSettingsModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList ignoredApps READ ignoredApps NOTIFY ignoredAppsChanged)
    Q_PROPERTY(QString selectedBundleID READ selectedBundleID WRITE setSelectedBundleID NOTIFY selectedBundleIDChanged)
    Q_PROPERTY(bool canRemove READ canRemove NOTIFY selectedBundleIDChanged)
    Q_PROPERTY(bool reviewIsStale READ reviewIsStale CONSTANT)
    Q_PROPERTY(QString participantNotice READ participantNotice CONSTANT)
public:
    using NameLookup = std::function<std::optional<std::string>(const std::string& bundleID)>;
    struct Inputs {
        NameLookup runningName;    // a running desktop app with this id
        NameLookup installedName;  // the installed app's Name=
        std::function<jsonenc::Timestamp()> now;
        QString appVersion;
    };

    CallDetectionSettingsModel(AppSettings& settings, Inputs inputs, QObject* parent = nullptr);

    // {bundleID, displayName, showsBundleID}
    QVariantList ignoredApps() const;
    QString selectedBundleID() const { return m_selected; }
    void setSelectedBundleID(const QString& bundleID);
    bool canRemove() const { return !m_selected.isEmpty(); }
    // False while the Call Detection text is at version 1.
    bool reviewIsStale() const { return false; }
    static QString participantNotice();

    Q_INVOKABLE void removeSelected();
    // The review sheet was confirmed: stores the acknowledgement only.
    Q_INVOKABLE void acknowledge();
    // The number the delay field shows, in the user's locale.
    Q_INVOKABLE QString endGraceText() const;
    // Commits a typed delay; text that is no number leaves the setting as it was.
    Q_INVOKABLE bool commitEndGrace(const QString& text);

Q_SIGNALS:
    void ignoredAppsChanged();
    void selectedBundleIDChanged();

private:
    AppSettings& m_settings;
    Inputs m_inputs;
    QString m_selected;
};

// Language, the batch model's state and the silence gate.
class TranscriptionSettingsModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList languages READ languages CONSTANT)
    Q_PROPERTY(int languageIndex READ languageIndex NOTIFY languageChanged)
    Q_PROPERTY(QString modelState READ modelState NOTIFY modelChanged)
    Q_PROPERTY(QString modelError READ modelError NOTIFY modelChanged)
    Q_PROPERTY(QString modelButtonTitle READ modelButtonTitle NOTIFY modelChanged)
    Q_PROPERTY(double modelProgress READ modelProgress NOTIFY modelChanged)
    Q_PROPERTY(QString modelCaption READ modelCaption NOTIFY modelChanged)
    Q_PROPERTY(QString thresholdText READ thresholdText NOTIFY thresholdChanged)
    Q_PROPERTY(QString depthNotice READ depthNotice NOTIFY depthNoticeChanged)
public:
    struct Engine {
        std::function<TranscriptionPanePresentation::ModelState()> state;
        std::function<double()> downloadProgress;
        std::function<std::optional<std::string>()> lastLoadError;
        std::function<void()> load;  // starts a load; a load in flight is joined
    };

    TranscriptionSettingsModel(AppSettings& settings, Engine engine, QObject* parent = nullptr);

    // "Auto-detect" (code "") then the 25 languages: {code, name}
    QVariantList languages() const;
    // The stored code's row; -1 for a code outside the list.
    int languageIndex() const;
    QString modelState() const;
    QString modelError() const;
    QString modelButtonTitle() const { return QString::fromStdString(m_status.buttonTitle); }
    double modelProgress() const { return m_status.progress; }
    QString modelCaption() const { return QString::fromStdString(m_status.caption); }
    QString thresholdText() const;
    QString depthNotice() const;

    Q_INVOKABLE void chooseLanguage(int index);
    // "Load Model" and "Try Again": the error line goes at once, then the load starts.
    Q_INVOKABLE void loadModel();
    // A slider move: the value on the 0.05 grid.
    Q_INVOKABLE void moveThreshold(double value);

public Q_SLOTS:
    // The engine changed; composition connects the engine's signals here.
    void engineChanged();

Q_SIGNALS:
    void languageChanged();
    void modelChanged();
    void thresholdChanged();
    void depthNoticeChanged();

private:
    AppSettings& m_settings;
    Engine m_engine;
    bool m_errorDismissed = false;
    TranscriptionPanePresentation::ModelStatus m_status;
};

// Speaker count, the shared microphone and saved voices with their consent.
class SpeakersSettingsModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool exactNumber READ exactNumber NOTIFY changed)
    Q_PROPERTY(QString totalPeopleLabel READ totalPeopleLabel NOTIFY changed)
    Q_PROPERTY(bool recognitionOn READ recognitionOn NOTIFY changed)
    Q_PROPERTY(QString noticeKind READ noticeKind NOTIFY changed)
    Q_PROPERTY(QString noticeText READ noticeText NOTIFY changed)
    Q_PROPERTY(int savedVoiceCount READ savedVoiceCount WRITE setSavedVoiceCount NOTIFY changed)
    Q_PROPERTY(QString depthNotice READ depthNotice NOTIFY changed)
public:
    struct Inputs {
        std::function<jsonenc::Timestamp()> now;
        QString appVersion;
        // The acknowledgement date in the user's locale, abbreviated, no time.
        std::function<std::string(jsonenc::Timestamp)> dateText;
    };

    SpeakersSettingsModel(AppSettings& settings, Inputs inputs, QObject* parent = nullptr);

    bool exactNumber() const;
    QString totalPeopleLabel() const;
    bool recognitionOn() const;
    QString noticeKind() const;  // "nothing", "acknowledged", "stale", "retained"
    QString noticeText() const;
    QString depthNotice() const;
    // Saved voices of the active workspace, read off the GUI thread by the window and cached.
    int savedVoiceCount() const { return m_savedVoices; }
    void setSavedVoiceCount(int count);

    Q_INVOKABLE void chooseAutomatic();
    Q_INVOKABLE void chooseExactNumber();
    Q_INVOKABLE void stepTo(int count);  // the stepper: 1 to 10
    // Switching off revokes at once; switching on only asks for the consent sheet.
    Q_INVOKABLE void turnRecognitionOff();
    Q_INVOKABLE void grantRecognition();

Q_SIGNALS:
    void changed();

private:
    SpeakersPanePresentation::RecognitionNotice notice() const;

    AppSettings& m_settings;
    Inputs m_inputs;
    int m_savedVoices = 0;
};

// Who writes summaries, in which language, and the built-in model.
class SummarySettingsModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList providerGroups READ providerGroups CONSTANT)
    Q_PROPERTY(QString effectiveProvider READ effectiveProvider NOTIFY changed)
    Q_PROPERTY(QString effectiveProviderLabel READ effectiveProviderLabel NOTIFY changed)
    Q_PROPERTY(QVariantList languages READ languages CONSTANT)
    Q_PROPERTY(int languageIndex READ languageIndex NOTIFY changed)
    Q_PROPERTY(QVariantList models READ models NOTIFY changed)
    Q_PROPERTY(int modelIndex READ modelIndex NOTIFY changed)
    Q_PROPERTY(bool showsLocalModelWarning READ showsLocalModelWarning NOTIFY changed)
    Q_PROPERTY(bool builtInMissing READ builtInMissing NOTIFY changed)
    Q_PROPERTY(QString statusKind READ statusKind NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(double statusProgress READ statusProgress NOTIFY changed)
    Q_PROPERTY(QString downloadButtonTitle READ downloadButtonTitle NOTIFY changed)
    Q_PROPERTY(QString confirmTitle READ confirmTitle NOTIFY changed)
    Q_PROPERTY(QString depthNotice READ depthNotice NOTIFY changed)
public:
    struct Inventory {
        std::function<std::optional<LlamaModelState>(const std::string& id)> state;
        std::function<void()> refresh;
        std::function<void(const LlamaModelCatalog::Entry&)> download;
        // The chat model recommended for this computer; empty until the setup guide's verdict is wired.
        std::function<std::optional<std::string>()> recommendedModelID;
        // The chat models Built-in can download; none while the shipped catalogue has none.
        std::vector<LlamaModelCatalog::Entry> chatModels = LlamaModelCatalog::chatModels();
    };

    SummarySettingsModel(AppSettings& settings, Inventory inventory, QObject* parent = nullptr);

    QVariantList providerGroups() const;
    QString effectiveProvider() const;
    QString effectiveProviderLabel() const;
    QVariantList languages() const;
    int languageIndex() const;
    QVariantList models() const;
    int modelIndex() const;
    bool showsLocalModelWarning() const;
    // Built-in is the provider and no summary model is shipped: the pane says so and offers the others.
    bool builtInMissing() const;
    QString statusKind() const;
    QString statusText() const;
    double statusProgress() const;
    QString downloadButtonTitle() const;
    QString confirmTitle() const;
    QString depthNotice() const;

    Q_INVOKABLE void chooseProvider(const QString& raw);
    Q_INVOKABLE void chooseLanguage(int index);
    Q_INVOKABLE void chooseModel(int index);
    Q_INVOKABLE void download();
    // The pane was shown or the provider changed: re-check the model folder, read the recommendation.
    Q_INVOKABLE void appeared();

public Q_SLOTS:
    void inventoryChanged();

Q_SIGNALS:
    void changed();

private:
    std::optional<LlamaModelCatalog::Entry> selectedEntry() const;
    std::optional<LlamaModelState> selectedState() const;

    AppSettings& m_settings;
    Inventory m_inventory;
    std::optional<std::string> m_recommended;
};

// The "On battery" rule and its footer.
class BatteryRuleModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(QString footer READ footer NOTIFY changed)
    Q_PROPERTY(QVariant minutesPerHour READ minutesPerHour WRITE setMinutesPerHour NOTIFY changed)
public:
    explicit BatteryRuleModel(AppSettings& settings, QObject* parent = nullptr);

    // {rule, title, summary, recommended, selected}
    QVariantList rows() const;
    QString footer() const;
    QVariant minutesPerHour() const;
    void setMinutesPerHour(const QVariant& minutes);

    Q_INVOKABLE void choose(const QString& raw);

Q_SIGNALS:
    void changed();

private:
    AppSettings& m_settings;
    std::optional<int> m_minutes;
};
