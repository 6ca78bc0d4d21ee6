#pragma once

#include "SetupWizard/DeviceVerdict.h"
#include "SetupWizard/SetupFlow.h"
#include "SetupWizard/SetupPagePresentation.h"
#include "Support/JsonEncoding.h"
#include "Support/Platform/LoginItem.h"
#include "Vault/LockedMeetingsEntry.h"
#include "Vault/MeetingTransfer.h"
#include "Vault/UI/TransferCodeSheetModel.h"
#include "Vault/VaultUnlock.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class AppSettings;
class LlamaModelInventory;
class SerialQueue;

enum class NotificationAuthorizationStatus;

// What the setup guide calls on; the application fills it from its services.
struct SetupGuideServices {
    AppSettings* settings = nullptr;
    LlamaModelInventory* inventory = nullptr;
    std::vector<LlamaModelCatalog::Entry> catalog;
    std::function<DeviceFacts()> readFacts;
    std::function<bool()> archiveFailed;  // the meetings database did not open at start
    std::shared_ptr<const MeetingTransferService> transfer;
    std::function<VaultUnlockOutcome(const TransferCode&)> unlock;  // worker thread
    // True when the relaunch was arranged (this process then ends).
    std::function<bool()> relaunch;
    std::function<bool()> hasTransferCode;
    std::function<void()> transferCodeSaved;
    std::function<bool(const QString&)> writePasteboard;  // empty: the sheet's own
    std::function<QCoro::Task<void>()> requestMicrophone;
    std::function<QCoro::Task<void>()> requestNotifications;
    std::function<QCoro::Task<NotificationAuthorizationStatus>()> notificationStatus;
    std::shared_ptr<LoginItemManaging> loginItem;
    bool isInstalledBuild = false;
    // True when a settings application was started.
    std::function<bool()> openNotificationSettings;
    std::function<bool()> openLoginItemsSettings;
    std::function<void()> chooseSummaryProvider;  // Settings ▸ Summary at the provider list
    std::function<bool()> animatesGlyphs;
    std::function<jsonenc::Timestamp()> now;
    QString appVersion;
    std::function<void()> dismiss;   // closes the setup window
    std::function<void()> showMain;  // posts the main-window request
};

// The setup window's root: owns the flow, carries out its commands and hands each page what it
// shows. Main thread; unlocking runs on a worker and login-item work off the GUI thread.
class SetupGuideModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created in C++")
    Q_PROPERTY(Page page READ page NOTIFY presentationChanged)
    Q_PROPERTY(Step step READ step NOTIFY presentationChanged)
    Q_PROPERTY(QString counterText READ counterText NOTIFY presentationChanged)
    Q_PROPERTY(bool showsBack READ showsBack NOTIFY presentationChanged)
    Q_PROPERTY(bool primaryIsDone READ primaryIsDone NOTIFY presentationChanged)
    Q_PROPERTY(bool animatesGlyphs READ animatesGlyphs NOTIFY presentationChanged)
    // Device
    Q_PROPERTY(QVariantList capabilityRows READ capabilityRows NOTIFY presentationChanged)
    Q_PROPERTY(QString factsLine READ factsLine NOTIFY presentationChanged)
    // Outcome
    Q_PROPERTY(AskControl notificationControl READ notificationControl NOTIFY presentationChanged)
    Q_PROPERTY(AskControl launchAtLoginControl READ launchAtLoginControl NOTIFY presentationChanged)
    // Empty unless a settings button just found nothing to open.
    Q_PROPERTY(QString settingsHint READ settingsHint NOTIFY settingsHintChanged)
    // Transfer
    Q_PROPERTY(bool hasTransferCode READ hasTransferCode NOTIFY presentationChanged)
    Q_PROPERTY(TransferCodeSheetModel* transferSheet READ transferSheet NOTIFY transferSheetChanged)
    // Depth
    Q_PROPERTY(QVariantList depthRows READ depthRows NOTIFY presentationChanged)
    Q_PROPERTY(bool summaryShown READ summaryShown NOTIFY presentationChanged)
    Q_PROPERTY(bool summaryNeedsProvider READ summaryNeedsProvider NOTIFY presentationChanged)
    Q_PROPERTY(QString summarySizeText READ summarySizeText NOTIFY presentationChanged)
    Q_PROPERTY(ModelState summaryState READ summaryState NOTIFY presentationChanged)
    Q_PROPERTY(double summaryFraction READ summaryFraction NOTIFY presentationChanged)
    Q_PROPERTY(QString summaryProgressText READ summaryProgressText NOTIFY presentationChanged)
    Q_PROPERTY(QString summaryMessage READ summaryMessage NOTIFY presentationChanged)
    // Restore
    Q_PROPERTY(QString typedCode READ typedCode WRITE setTypedCode NOTIFY typedCodeChanged)
    Q_PROPERTY(bool canUnlock READ canUnlock NOTIFY typedCodeChanged)
    Q_PROPERTY(QString restoreProblem READ restoreProblem NOTIFY restoreChanged)
    Q_PROPERTY(bool hasRestoreProblem READ hasRestoreProblem NOTIFY restoreChanged)
    Q_PROPERTY(bool unlocking READ unlocking NOTIFY restoreChanged)

public:
    enum class Page { Restore, Guide };
    Q_ENUM(Page)
    enum class Step { Device, Outcome, Transfer, Microphone, Depth };
    Q_ENUM(Step)
    enum class AskControl { Settled, Ask, OpenSettings };
    Q_ENUM(AskControl)
    enum class ModelState { Downloading, Failed, Missing, Downloaded };
    Q_ENUM(ModelState)

    static constexpr std::string_view relaunchFailedText =
        "Your meetings are unlocked. Quit Tallyhollow and open it again to see them.";

    explicit SetupGuideModel(SetupGuideServices services, QObject* parent = nullptr);
    ~SetupGuideModel() override;

    Page page() const noexcept;
    Step step() const noexcept { return static_cast<Step>(m_flow.step); }
    QString counterText() const { return QString::fromStdString(m_footer.counter); }
    bool showsBack() const noexcept { return m_footer.showsBack; }
    bool primaryIsDone() const noexcept { return m_footer.primaryIsDone; }
    bool animatesGlyphs() const noexcept { return m_animates; }
    QVariantList capabilityRows() const;
    QString factsLine() const;
    AskControl notificationControl() const noexcept;
    AskControl launchAtLoginControl() const noexcept;
    QString settingsHint() const { return m_settingsHint; }
    bool hasTransferCode() const noexcept { return m_hasTransferCode; }
    TransferCodeSheetModel* transferSheet() const noexcept { return m_sheet.data(); }
    QVariantList depthRows() const;
    bool summaryShown() const noexcept { return m_summary.shown; }
    bool summaryNeedsProvider() const noexcept { return m_summary.needsProvider; }
    QString summarySizeText() const { return QString::fromStdString(m_summary.sizeText); }
    ModelState summaryState() const noexcept { return static_cast<ModelState>(m_summary.state.kind); }
    double summaryFraction() const noexcept { return m_summary.state.fraction; }
    QString summaryProgressText() const { return QString::fromStdString(m_summary.progressText); }
    QString summaryMessage() const { return QString::fromStdString(m_summary.state.message); }
    QString typedCode() const { return m_typed; }
    void setTypedCode(const QString& typed);
    bool canUnlock() const;
    QString restoreProblem() const { return QString::fromStdString(m_restoreProblem.value_or(std::string())); }
    bool hasRestoreProblem() const noexcept { return m_restoreProblem.has_value(); }
    bool unlocking() const noexcept { return m_unlocking; }

    const SetupFlowState& flow() const noexcept { return m_flow; }
    const DeviceFacts& facts() const noexcept { return m_facts; }
    DeviceVerdict verdict() const;
    SetupSequence sequence() const;
    NotificationAuthorizationStatus notificationStatus() const noexcept { return m_notificationStatus; }
    LoginItemStatus loginStatus() const noexcept { return m_loginStatus; }

    // The window was opened: a fresh start at the first page with fresh facts.
    Q_INVOKABLE void start();
    // The window went away: nothing more is read for it.
    Q_INVOKABLE void stop();
    Q_INVOKABLE void advance();
    Q_INVOKABLE void back();
    Q_INVOKABLE void finish();
    Q_INVOKABLE void skipRestore();
    // Return in the code field or "Unlock Meetings".
    Q_INVOKABLE void submitCode();
    Q_INVOKABLE void allowNotifications();
    Q_INVOKABLE void openNotificationSettings();
    Q_INVOKABLE void turnOnLaunchAtLogin();
    Q_INVOKABLE void openLoginItemsSettings();
    Q_INVOKABLE void downloadSummaryModel();
    Q_INVOKABLE void chooseSummaryProvider();
    Q_INVOKABLE void chooseDepth(int rawDepth);
    Q_INVOKABLE void getTransferCode();
    // The application became active: the two system statuses are read again.
    Q_INVOKABLE void refreshSystemStatuses();

    // A value the services read changed elsewhere (a transfer code saved in Settings).
    void refresh();

    // Tasks started by the actions, for tests to await.
    QCoro::Task<void> allowingNotifications();
    QCoro::Task<void> turningOnLaunchAtLogin();
    QCoro::Task<void> readingSystemStatuses();

Q_SIGNALS:
    void presentationChanged();
    void transferSheetChanged();
    void typedCodeChanged();
    void restoreChanged();
    void settingsHintChanged();

private:
    void apply(const SetupFlowResult& result);
    void closeSheet();
    void finishAttempt(const LockedMeetingsEntry::Attempt& attempt);
    void setNotificationStatus(NotificationAuthorizationStatus status);
    void setLoginStatus(LoginItemStatus status);
    void setSettingsHint(QString hint);

    SetupGuideServices m_services;
    DeviceFacts m_facts;
    SetupFlowState m_flow;
    SetupFooter m_footer;
    bool m_animates = false;
    QString m_settingsHint;
    bool m_hasTransferCode = false;
    bool m_active = false;
    NotificationAuthorizationStatus m_notificationStatus;
    LoginItemStatus m_loginStatus = LoginItemStatus::notFound;
    SetupSummaryRow m_summary;
    ProcessingDepth m_depth = ProcessingDepth::speakers;
    DeviceVerdict m_verdict;
    QString m_typed;
    std::optional<std::string> m_restoreProblem;
    bool m_unlocking = false;
    QPointer<TransferCodeSheetModel> m_sheet;
    std::unique_ptr<SerialQueue> m_worker;  // last: joins before the rest goes
};
