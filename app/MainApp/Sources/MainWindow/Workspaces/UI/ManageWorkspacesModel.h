#pragma once

#include "MainWindow/Workspaces/WorkspaceEditor.h"
#include "MainWindow/Workspaces/WorkspaceManagePresentation.h"
#include "MainWindow/Workspaces/UI/WorkspaceEditorModel.h"
#include "Meetings/Operations/WorkspaceRemoval.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>
#include <map>
#include <memory>

class MeetingsDatabase;
class NotificationBus;
class ToastCenter;

struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

// The Manage Workspaces window: the rows with their counts, the selection, the new-or-rename
// sheet and the removal sheet. Counts, renames and the new order are read and written off the
// GUI thread; the list follows the shared workspace store.
class ManageWorkspacesModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the application")
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
    Q_PROPERTY(QString selection READ selection NOTIFY selectionChanged)
    Q_PROPERTY(bool canDelete READ canDelete NOTIFY selectionChanged)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectionChanged)
    Q_PROPERTY(QString deleteHelp READ deleteHelp NOTIFY selectionChanged)
    Q_PROPERTY(WorkspaceEditorModel* editor READ editor NOTIFY editorChanged)
    Q_PROPERTY(bool removalOpen READ removalOpen NOTIFY removalChanged)
    Q_PROPERTY(QString removalTitle READ removalTitle NOTIFY removalChanged)
    Q_PROPERTY(QString removalSentence READ removalSentence NOTIFY removalChanged)
    Q_PROPERTY(QString removalCaption READ removalCaption NOTIFY removalChanged)
    Q_PROPERTY(QString removalWarning READ removalWarning NOTIFY removalChanged)
    Q_PROPERTY(QString removalBody READ removalBody NOTIFY removalChanged)
    Q_PROPERTY(bool removalConfirmStep READ removalConfirmStep NOTIFY removalChanged)
    Q_PROPERTY(bool removalDeletes READ removalDeletes NOTIFY removalChanged)
    Q_PROPERTY(bool removalConfirmed READ removalConfirmed NOTIFY removalChanged)
    Q_PROPERTY(bool removalRunning READ removalRunning NOTIFY removalChanged)
    Q_PROPERTY(bool canContinueRemoval READ canContinueRemoval NOTIFY removalChanged)
    Q_PROPERTY(bool canDeleteWorkspace READ canDeleteWorkspace NOTIFY removalChanged)
    Q_PROPERTY(QString removalError READ removalError NOTIFY removalChanged)

public:
    struct Services {
        WorkspacesStore* store = nullptr;
        std::shared_ptr<MeetingsDatabase> database;
        WorkspaceRemovalService* removal = nullptr;
        std::function<std::expected<WorkspaceRecord, WorkspacePersistenceError>(const WorkspaceDraft&)> create;
        std::function<void()> workspacesChanged;
        NotificationBus* notifications = nullptr;
        ToastCenter* toasts = nullptr;
    };

    explicit ManageWorkspacesModel(Services services, QObject* parent = nullptr);
    ~ManageWorkspacesModel() override;

    std::vector<WorkspaceManagePresentation::Row> presentationRows() const;
    QVariantList rows() const;
    QString selection() const { return m_selection ? QString::fromStdString(m_selection->rawValue) : QString(); }
    bool hasSelection() const { return selectedRow().has_value(); }
    bool canDelete() const { return ManageWorkspacesFooter::canDelete(selectedRow()); }
    QString deleteHelp() const { return QString::fromStdString(ManageWorkspacesFooter::deleteHelp(selectedRow())); }
    WorkspaceEditorModel* editor() const { return m_editor.get(); }
    bool removalOpen() const { return m_pendingRemoval.has_value(); }
    QString removalTitle() const;
    QString removalSentence() const;
    QString removalCaption() const;
    QString removalWarning() const;
    QString removalBody() const;
    bool removalConfirmStep() const { return m_removal.step == WorkspaceRemovalSheetState::Step::confirmDeletion; }
    bool removalDeletes() const { return m_removal.mode == WorkspaceRemovalMode::deleteEverything; }
    bool removalConfirmed() const { return m_removal.isConfirmed; }
    bool removalRunning() const { return m_removal.isRemoving; }
    bool canContinueRemoval() const { return m_removal.canContinue(); }
    bool canDeleteWorkspace() const { return m_removal.canDelete(); }
    QString removalError() const { return m_removalError; }
    const std::map<WorkspaceID, WorkspaceContentCounts>& counts() const noexcept { return m_counts; }
    bool isLoadingCounts() const noexcept { return m_countsLoading > 0; }

    // The window's content came on screen.
    Q_INVOKABLE void appear();
    Q_INVOKABLE void select(const QString& id);
    Q_INVOKABLE void beginNew();
    Q_INVOKABLE void rename(const QString& id);
    Q_INVOKABLE void requestRemoval(const QString& id);
    // A dragged row dropped before position `to` (one past the end: last).
    Q_INVOKABLE void move(int from, int to);
    Q_INVOKABLE QVariantList commandsFor(const QString& id) const;
    Q_INVOKABLE void setRemovalDeletes(bool deletes);
    Q_INVOKABLE void setRemovalConfirmed(bool confirmed);
    Q_INVOKABLE void continueRemoval();
    Q_INVOKABLE void deleteWorkspace();
    Q_INVOKABLE void cancelRemoval();

    QCoro::Task<> reloadCounts();

Q_SIGNALS:
    void rowsChanged();
    void selectionChanged();
    void editorChanged();
    void removalChanged();
    void countsLoaded();
    void removalFinished();

private:
    std::optional<WorkspaceManagePresentation::Row> selectedRow() const;
    void openEditor(WorkspaceEditorPresentation presentation);
    void closeEditor();
    void confirmEditor(const WorkspaceDraft& draft);
    void startRemoval(WorkspaceRemovalMode mode);
    void removalAnswered(std::optional<WorkspaceRemovalRefusal> refusal);
    void closeRemoval();

    static QCoro::Task<> runCounts(QPointer<ManageWorkspacesModel> self);
    static QCoro::Task<> runSave(QPointer<ManageWorkspacesModel> self, WorkspaceID id, WorkspaceDraft draft);
    static QCoro::Task<> runReorder(QPointer<ManageWorkspacesModel> self, std::vector<WorkspaceID> order);
    static QCoro::Task<> runRemoval(QPointer<ManageWorkspacesModel> self, WorkspaceID id, WorkspaceRemovalMode mode);

    Services m_services;
    std::map<WorkspaceID, WorkspaceContentCounts> m_counts;
    int m_countsLoading = 0;
    std::optional<WorkspaceID> m_selection;
    std::unique_ptr<WorkspaceEditorModel, DeleteLater> m_editor;
    std::optional<WorkspaceRecord> m_pendingRemoval;
    WorkspaceContentCounts m_removalCounts;
    WorkspaceRemovalSheetState m_removal;
    QString m_removalError;
};
