#pragma once

#include "SetupWizard/SetupChecklist.h"  // the checklist rows whose fix the main window runs

#include "Audio/Store/ImportFileTypes.h"
#include "MainWindow/AddMeetingDraft.h"
#include "MainWindow/MainSection.h"
#include "MainWindow/MainToolbarPresentation.h"
#include "MainWindow/Workspaces/UI/ManageWorkspacesModel.h"
#include "MainWindow/Workspaces/UI/WorkspaceEditorModel.h"
#include "Meetings/Operations/WorkspaceSwitcherPresentation.h"
#include "Meetings/Operations/Workspaces.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

class AddMeetingSheetModel;
class MeetingSearchNavigator;
class AppSettings;
class MeetingsStore;
class NotificationBus;
class PipelineController;
class RecordingGateCoordinator;
class ToastCenter;
class WatchingController;

// What the toolbar reads of call detection at one moment.
struct CallDetectionSnapshot {
    std::optional<TranscriberState> state;  // none while idle or off
    bool isWatching = false;
    bool manualRecording = false;
    std::optional<std::string> autoRecordingAppName;  // while a detected call is recorded
    bool canIgnoreAutoRecording = false;
    bool recordingFailed = false;  // the loop watches with an error from its last recording
    friend bool operator==(const CallDetectionSnapshot&, const CallDetectionSnapshot&) = default;
};

// What the main window reaches: the services it observes and the actions the root gives it.
struct MainWindowServices {
    AppSettings* settings = nullptr;
    WorkspacesStore* workspaces = nullptr;
    MeetingsStore* meetings = nullptr;
    WatchingController* watching = nullptr;
    NotificationBus* notifications = nullptr;
    ToastCenter* toasts = nullptr;
    PipelineController* pipeline = nullptr;
    RecordingGateCoordinator* recordingGate = nullptr;
    bool vaultLocked = false;
    bool ffmpegAvailable = false;
    // The Meetings section's model (its QML view takes it as is); null: the section is a placeholder.
    QObject* meetingsSection = nullptr;
    // The People entry's model (PeopleLibraryModel); null: the entry is a placeholder.
    QObject* peopleSection = nullptr;
    // The Home section's model (HomeSectionModel); null: the section is a placeholder.
    QObject* homeSection = nullptr;
    // The Ask page's model (AskSectionModel); null: the section is a placeholder.
    QObject* askSection = nullptr;
    // What the Dictionary and Templates sections are built from (LibraryContext); null: placeholders.
    QObject* library = nullptr;
    QObject* updates = nullptr;  // the update controller, when the build has one
    // Call detection as the toolbar reads it; empty: from `watching` and its loop.
    std::function<CallDetectionSnapshot()> callDetection;
    std::function<std::expected<WorkspaceRecord, WorkspacePersistenceError>(const std::string& name, WorkspaceColor color)>
        createWorkspace;
    std::function<void(const WorkspaceID&)> switchWorkspace;
    std::function<AddMeetingFileInfo(const std::filesystem::path&)> probe;  // empty: the media probe
    MeetingSearchNavigator* searchNavigator = nullptr;  // none: a citation opens without a jump
    // Setup checklist fixes that need other windows or services; any may be empty.
    std::function<void()> checkMicrophoneAccess;
    std::function<void()> downloadSummaryModel;
    std::function<void()> chooseSummaryProvider;  // Settings ▸ Summary at the provider list
    std::function<void()> openTransferCodeSettings;

    // Windows and application actions of the root; any may be empty.
    std::function<void()> openSettings;
    std::function<void()> recordApp;
    std::function<void()> nameSpeakers;
    std::function<void()> manageWorkspaces;
    std::function<void()> showShortcuts;
    std::function<void()> showSetupGuide;
    std::function<void()> showLicenses;
    std::function<void()> showMain;
    std::function<void(const QString& url)> openURL;
    std::function<void()> quit;
    std::string appVersion;
};


// The main window's state and commands: the section, the Meetings selection, the toolbar, the
// workspace rows and editor, the Stop & Ignore question, the Add Meeting request and the drop
// overlay. Main thread; it follows the settings, the workspace store and call detection.
class MainWindowModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the application")
    Q_PROPERTY(QString section READ section NOTIFY sectionChanged)
    Q_PROPERTY(QString windowTitle READ windowTitle NOTIFY sectionChanged)
    Q_PROPERTY(QVariantList sections READ sections CONSTANT)
    Q_PROPERTY(QStringList meetingsSelection READ meetingsSelection WRITE setMeetingsSelection NOTIFY meetingsSelectionChanged)

    Q_PROPERTY(QVariantList workspaceRows READ workspaceRows NOTIFY workspacesChanged)
    Q_PROPERTY(QString activeWorkspaceID READ activeWorkspaceID NOTIFY workspacesChanged)
    Q_PROPERTY(QString activeWorkspaceLabel READ activeWorkspaceLabelText NOTIFY workspacesChanged)
    Q_PROPERTY(QString activeWorkspaceColorCode READ activeWorkspaceColorCode NOTIFY workspacesChanged)
    Q_PROPERTY(QString activeWorkspaceInitials READ activeWorkspaceInitials NOTIFY workspacesChanged)
    Q_PROPERTY(QVariantMap activeWorkspace READ activeWorkspace NOTIFY workspacesChanged)
    Q_PROPERTY(QString meetingCountText READ meetingCountText NOTIFY workspacesChanged)
    Q_PROPERTY(QString nextWorkspaceShortcut READ nextWorkspaceShortcut NOTIFY workspacesChanged)

    Q_PROPERTY(WorkspaceEditorModel* workspaceEditor READ workspaceEditor NOTIFY workspaceEditorChanged)

    Q_PROPERTY(QString pillLabel READ pillLabel NOTIFY toolbarChanged)
    Q_PROPERTY(QString pillTone READ pillTone NOTIFY toolbarChanged)
    Q_PROPERTY(bool recordIsStop READ recordIsStop NOTIFY toolbarChanged)
    Q_PROPERTY(QString recordTitle READ recordTitle NOTIFY toolbarChanged)
    Q_PROPERTY(QString recordSymbol READ recordSymbol NOTIFY toolbarChanged)
    Q_PROPERTY(bool showsStopAndIgnore READ showsStopAndIgnore NOTIFY toolbarChanged)
    Q_PROPERTY(QString stopAndIgnoreTitle READ stopAndIgnoreTitle NOTIFY toolbarChanged)
    Q_PROPERTY(QString stopAndIgnoreButtonText READ stopAndIgnoreButtonText NOTIFY toolbarChanged)
    Q_PROPERTY(bool isWatching READ isWatching NOTIFY toolbarChanged)
    Q_PROPERTY(QString startStopTitle READ startStopTitle NOTIFY toolbarChanged)
    Q_PROPERTY(bool vaultLocked READ vaultLocked CONSTANT)
    Q_PROPERTY(QObject* meetingsSection READ meetingsSection CONSTANT)
    Q_PROPERTY(QObject* peopleSection READ peopleSection CONSTANT)
    Q_PROPERTY(QObject* homeSection READ homeSection CONSTANT)
    Q_PROPERTY(QObject* askSection READ askSection CONSTANT)
    Q_PROPERTY(QObject* library READ library CONSTANT)
    Q_PROPERTY(QObject* updates READ updates CONSTANT)

    Q_PROPERTY(QString pendingStopAndIgnore READ pendingStopAndIgnore NOTIFY pendingStopAndIgnoreChanged)
    Q_PROPERTY(QString stopAndIgnoreMessage READ stopAndIgnoreMessage NOTIFY pendingStopAndIgnoreChanged)

    Q_PROPERTY(AddMeetingSheetModel* addSheet READ addSheet NOTIFY addSheetChanged)

    Q_PROPERTY(bool dropActive READ dropActive NOTIFY dropChanged)
    Q_PROPERTY(bool dropAccepts READ dropAccepts NOTIFY dropChanged)
    Q_PROPERTY(QString dropHeadline READ dropHeadline NOTIFY dropChanged)
    Q_PROPERTY(QString dropDetail READ dropDetail NOTIFY dropChanged)
    Q_PROPERTY(QString dropHint READ dropHint NOTIFY dropChanged)

public:
    explicit MainWindowModel(MainWindowServices services, QObject* parent = nullptr);
    ~MainWindowModel() override;

    QString section() const { return QString::fromUtf8(MainSections::rawValue(m_section)); }
    MainSection currentSection() const noexcept { return m_section; }
    QString windowTitle() const { return QString::fromStdString(MainSections::windowTitle(m_section)); }
    QVariantList sections() const;
    QStringList meetingsSelection() const { return m_meetingsSelection; }
    void setMeetingsSelection(const QStringList& slugs);

    QVariantList workspaceRows() const;
    QString activeWorkspaceID() const;
    QString activeWorkspaceLabelText() const;
    QString activeWorkspaceColorCode() const;
    QString activeWorkspaceInitials() const;
    QVariantMap activeWorkspace() const;
    QString meetingCountText() const;
    QString nextWorkspaceShortcut() const;
    // The rows every workspace menu of this window draws, with the meeting count once known.
    WorkspaceSwitcherPresentation workspacePresentation() const;

    WorkspaceEditorModel* workspaceEditor() const noexcept { return m_workspaceEditor.get(); }
    bool workspaceEditorOpen() const noexcept { return m_workspaceEditor != nullptr; }
    QString workspaceEditorError() const { return m_workspaceEditor ? m_workspaceEditor->error() : QString(); }

    QString pillLabel() const { return QString::fromStdString(m_pill.label); }
    QString pillTone() const;
    bool recordIsStop() const noexcept { return m_record.isStop; }
    QString recordTitle() const { return QString::fromStdString(m_record.title); }
    QString recordSymbol() const { return QString::fromStdString(m_record.systemImage); }
    bool showsStopAndIgnore() const noexcept { return m_ignorableApp.has_value(); }
    QString stopAndIgnoreTitle() const;
    QString stopAndIgnoreButtonText() const;
    bool isWatching() const noexcept { return m_isWatching; }
    QString startStopTitle() const { return QString::fromStdString(MainMenuPresentation::startStopTitle(m_isWatching)); }
    bool vaultLocked() const noexcept { return m_services.vaultLocked; }
    QObject* meetingsSection() const noexcept { return m_services.meetingsSection; }
    QObject* peopleSection() const noexcept { return m_services.peopleSection; }
    QObject* homeSection() const noexcept { return m_services.homeSection; }
    QObject* askSection() const noexcept { return m_services.askSection; }
    QObject* library() const noexcept { return m_services.library; }
    QObject* updates() const noexcept { return m_services.updates; }

    QString pendingStopAndIgnore() const { return m_pendingStopAndIgnore.value_or(QString()); }
    QString stopAndIgnoreMessage() const;

    AddMeetingSheetModel* addSheet() const noexcept { return m_addSheet.get(); }

    bool dropActive() const noexcept { return m_dropVerdict.has_value(); }
    bool dropAccepts() const noexcept { return m_dropVerdict && m_dropVerdict->isAccept(); }
    QString dropHeadline() const;
    QString dropDetail() const;
    QString dropHint() const;

    // Sidebar and sections.
    Q_INVOKABLE void selectSection(const QString& rawValue);
    Q_INVOKABLE void switchWorkspace(const QString& id);
    // The Workspace menu: records that the menu was used first.
    Q_INVOKABLE void switchWorkspaceFromMenu(const QString& id);
    Q_INVOKABLE void beginNewWorkspace();
    void confirmWorkspaceEditor(const WorkspaceDraft& draft);
    void cancelWorkspaceEditor();
    Q_INVOKABLE void manageWorkspaces();

    // Toolbar.
    Q_INVOKABLE void pressRecord();
    Q_INVOKABLE void pressStopAndIgnore();
    Q_INVOKABLE void confirmStopAndIgnore();
    Q_INVOKABLE void cancelStopAndIgnore();
    Q_INVOKABLE void openSettings();

    // Menus.
    Q_INVOKABLE void startStopCallDetection();
    Q_INVOKABLE void recordApp();
    Q_INVOKABLE void nameSpeakers();
    Q_INVOKABLE void addMeetingFromFile();
    Q_INVOKABLE void showShortcuts();
    Q_INVOKABLE void showSetupGuide();
    Q_INVOKABLE void showLicenses();
    Q_INVOKABLE void openDocumentation();
    Q_INVOKABLE void sendFeedback();
    Q_INVOKABLE void quit();

    // Adding meetings: a new empty request (the Meetings list's button), the drop zone.
    Q_INVOKABLE void requestAddMeeting();
    Q_INVOKABLE void hoverDrop(const QList<QUrl>& urls);
    Q_INVOKABLE void exitDrop();
    Q_INVOKABLE void performDrop(const QList<QUrl>& urls);
    // An Ask answer's citation: the meeting is selected in Meetings, its document jumps to the turn.
    Q_INVOKABLE void openCitation(const QString& slug, const QString& quote, int turnIndex);
    // The fix of one setup checklist row.
    void performSetupTask(SetupTask task);
    // Reads call detection again; `watching` reports its own changes.
    void callDetectionChanged();
    // Runs the add of a confirmed draft; the sheet closes first.
    QCoro::Task<> performAdd(AddMeetingDraft draft);

Q_SIGNALS:
    void sectionChanged();
    void meetingsSelectionChanged();
    void workspacesChanged();
    void workspaceEditorChanged();
    void toolbarChanged();
    void pendingStopAndIgnoreChanged();
    void addSheetChanged();
    void dropChanged();

private:
    void setSection(MainSection section);
    void openAddSheet(std::vector<std::filesystem::path> urls);
    void closeAddSheet();
    void setDropVerdict(std::optional<ImportDropPolicy::Verdict> verdict);
    void setPendingStopAndIgnore(std::optional<QString> name);
    void showAddedToast(std::size_t count, const WorkspaceID& workspace);
    void showPlainToast(const QString& message);
    CallDetectionSnapshot readCallDetection() const;

    MainWindowServices m_services;
    MainSection m_section = MainSection::home;
    QStringList m_meetingsSelection;
    std::unique_ptr<WorkspaceEditorModel, DeleteLater> m_workspaceEditor;
    StatusPillPresentation m_pill;
    ToolbarRecordPresentation m_record;
    bool m_isWatching = false;
    std::optional<QString> m_ignorableApp;   // the Stop & Ignore button's application
    std::optional<QString> m_autoAppName;    // the application recorded automatically now
    std::optional<QString> m_pendingStopAndIgnore;
    std::unique_ptr<AddMeetingSheetModel> m_addSheet;
    std::optional<ImportDropPolicy::Verdict> m_dropVerdict;
};
