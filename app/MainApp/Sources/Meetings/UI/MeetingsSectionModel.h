#pragma once

#include "Meetings/Database/MeetingRecord.h"
#include "Meetings/Database/MeetingSearch.h"
#include "Meetings/Operations/MeetingMoveService.h"
#include "Meetings/Playback/MeetingPlaybackSession.h"
#include "Meetings/UI/MeetingDocumentController.h"
#include "Meetings/UI/MeetingsListPresentation.h"
#include "UI/ObjectCommandsModel.h"
#include "UI/Toast.h"

#include <qcoro/qcorotask.h>

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class MeetingAudioPlayer;
class MeetingDetailModel;
class MeetingsStore;
class ToastCenter;
class UndoManager;
class VaultKeyProvider;
class WorkspacesStore;

// What the Meetings section works with; the composition root fills it from the application's
// services. An empty function or a null pointer is a service this build does not have.
struct MeetingsSectionServices {
    QPointer<MeetingsStore> store;
    QPointer<WorkspacesStore> workspaces;
    std::function<std::filesystem::path()> exportDir;
    std::filesystem::path home;
    std::shared_ptr<const VaultKeyProvider> keys;
    MeetingPlaybackSession::OutputFactory makeOutput {};  // the default audio output when empty
    QPointer<MeetingMoveService> moveService;
    std::function<bool()> recognitionActive;
    QPointer<ToastCenter> toasts;
    // Brings the mix recording home if it was moved, then writes it into the folder.
    std::function<QCoro::Task<std::expected<std::filesystem::path, std::string>>(std::string slug,
                                                                                std::filesystem::path folder)>
        exportAudio {};
    Toast::Reveal reveal {};
    std::function<void(const QString& slug)> openDetailWindow {};
    std::function<void()> addFromFile {};
    // The full-text search of titles, summaries and transcripts; without it the filter matches
    // titles only. None is a failed search.
    std::function<QCoro::Task<std::optional<std::vector<MeetingSearchResult>>>(std::string text, WorkspaceID workspace)>
        contentSearch {};
    // Asks the document to open a search hit.
    std::function<void(const std::string& slug, const std::string& query, const MeetingSearchTarget& target)>
        openSearchHit {};
    MeetingDocumentServices document;
};

// The rows of the meetings list. A row's lines are worded when a view first asks for them and
// kept until the meeting changes, so a keystroke in the filter words only the rows on screen.
class MeetingsListRowsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the Meetings section")

public:
    enum Roles { SlugRole = Qt::UserRole + 1, TitleRole, LineRole, DotRole, SelectedRole };

    explicit MeetingsListRowsModel(QObject* parent = nullptr);

    // True when the slugs or their order changed.
    bool setRows(std::vector<MeetingRecord> rows);
    void setSelection(const std::set<std::string>* selection);
    const std::vector<MeetingRecord>& rows() const noexcept { return m_rows; }
    const std::vector<std::string>& slugs() const noexcept { return m_slugs; }
    const MeetingRowPresentation& presentation(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    std::vector<MeetingRecord> m_rows;
    std::vector<std::string> m_slugs;
    mutable std::map<std::string, std::pair<MeetingRecord, MeetingRowPresentation>> m_worded;
    const std::set<std::string>* m_selection = nullptr;
};

// The Meetings section: the list of the active workspace's meetings beside the chosen
// meeting's document, a summary of a multiple selection or an empty state, and the delete,
// rename, export and move flows. The selection survives leaving the section; a change of the
// active workspace empties it and starts the rest afresh. GUI thread only.
class MeetingsSectionModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built by the application")
    Q_PROPERTY(MeetingsListRowsModel* rows READ rows CONSTANT)
    Q_PROPERTY(ToastCenter* toasts READ toasts CONSTANT)
    Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY filterChanged)
    Q_PROPERTY(QString filterCountLabel READ filterCountLabel NOTIFY rowsChanged)
    Q_PROPERTY(bool showsNoMatches READ showsNoMatches NOTIFY rowsChanged)
    Q_PROPERTY(int selectionCount READ selectionCount NOTIFY selectionChanged)
    Q_PROPERTY(bool deleteEnabled READ deleteEnabled NOTIFY selectionChanged)
    Q_PROPERTY(QString deleteHelp READ deleteHelp NOTIFY selectionChanged)
    Q_PROPERTY(bool canAddFromFile READ canAddFromFile CONSTANT)
    Q_PROPERTY(int detail READ detailValue NOTIFY detailChanged)
    Q_PROPERTY(MeetingDocumentController* document READ document NOTIFY detailChanged)
    Q_PROPERTY(QString summaryTitle READ summaryTitle NOTIFY detailChanged)
    Q_PROPERTY(QString summaryMessage READ summaryMessage NOTIFY detailChanged)
    Q_PROPERTY(QVariantList moveTargets READ moveTargets NOTIFY workspacesChanged)
    Q_PROPERTY(int workspaceGeneration READ workspaceGeneration NOTIFY workspaceGenerationChanged)
    Q_PROPERTY(bool deleteDialogPresented READ deleteDialogPresented NOTIFY flowsChanged)
    Q_PROPERTY(QString deleteTitle READ deleteTitle NOTIFY flowsChanged)
    Q_PROPERTY(QString deleteMessage READ deleteMessage CONSTANT)
    Q_PROPERTY(QString alertTitle READ alertTitle NOTIFY flowsChanged)
    Q_PROPERTY(QString alertMessage READ alertMessage NOTIFY flowsChanged)
    Q_PROPERTY(bool movePending READ movePending NOTIFY flowsChanged)
    Q_PROPERTY(QVariantMap moveSheet READ moveSheet NOTIFY flowsChanged)
    Q_PROPERTY(UndoManager* undoManager READ undoManager WRITE setUndoManager NOTIFY undoManagerChanged)

public:
    enum class Detail { Empty, Document, Summary };  // capitalised for QML
    Q_ENUM(Detail)
    enum class Click { Only, Toggle, Range };
    Q_ENUM(Click)

    struct PendingMove {
        std::vector<std::string> slugs;
        WorkspaceID destination;
        MeetingMovePresentation presentation;
    };

    MeetingsSectionModel(MeetingsSectionServices services, QObject* parent = nullptr);
    ~MeetingsSectionModel() override;

    // State.
    const std::set<std::string>& selection() const noexcept { return m_selection; }
    void setSelection(std::set<std::string> selection);
    const std::vector<MeetingRecord>& visibleRows() const noexcept { return m_rows->rows(); }
    Detail detail() const noexcept { return m_detail; }
    MeetingDetailModel& detailModel() noexcept { return *m_model; }
    MeetingAudioPlayer& audioPlayer() noexcept { return *m_player; }
    const std::optional<MeetingRecord>& pendingDelete() const noexcept { return m_pendingDelete; }
    const std::optional<PendingMove>& pendingMove() const noexcept { return m_pendingMove; }
    const std::optional<std::map<std::string, MeetingSearchResult>>& contentMatches() const noexcept
    {
        return m_contentMatches;
    }
    // The commands of one meeting's row.
    MeetingCommandActions rowActions(const MeetingRecord& record);

    // The main window: show this meeting (the section may not be on screen).
    Q_INVOKABLE void showMeeting(const QString& slug);
    // The active workspace changed: empty selection and filter, and everything of the section
    // made anew.
    Q_INVOKABLE void workspaceDidChange();
    // The section came on screen, or left it.
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void disappeared();

    // The list.
    Q_INVOKABLE void click(int row, int click);
    // The arrow keys: the next or previous row alone, or the range to it (Shift). The row
    // reached, for the view to scroll to.
    Q_INVOKABLE int step(int delta, bool extend);
    Q_INVOKABLE void openRow(int row);
    // The context menu for a row: its commands, or, within a selection of several, the move
    // menu for all of them. Owned by the section, valid until the next call.
    Q_INVOKABLE ObjectCommandsModel* contextMenu(int row);
    Q_INVOKABLE void addFromFile();
    Q_INVOKABLE void requestDeleteSelected();
    Q_INVOKABLE void moveSelection(const QString& workspaceID);

    // The flows.
    QCoro::Task<void> exportMeeting(std::string slug);
    QCoro::Task<void> exportAudio(std::string slug);
    void requestDelete(const std::string& slug);
    Q_INVOKABLE void cancelDelete();
    Q_INVOKABLE void confirmDeleteDialog();
    QCoro::Task<void> confirmDelete(MeetingRecord record);
    QCoro::Task<void> rename(MeetingRecord record, QString title);
    QCoro::Task<void> requestMove(std::vector<std::string> slugs, WorkspaceID destination);
    Q_INVOKABLE void cancelMove();
    Q_INVOKABLE void confirmMove();
    QCoro::Task<void> performMove(PendingMove move);
    Q_INVOKABLE void dismissAlert();

    // For QML.
    MeetingsListRowsModel* rows() const noexcept { return m_rows.get(); }
    ToastCenter* toasts() const;
    QString filter() const { return m_filter; }
    void setFilter(const QString& filter);
    QString filterCountLabel() const;
    bool showsNoMatches() const;
    int selectionCount() const noexcept { return int(m_selection.size()); }
    bool deleteEnabled() const;
    QString deleteHelp() const;
    bool canAddFromFile() const { return bool(m_services.addFromFile); }
    int detailValue() const noexcept { return int(m_detail); }
    MeetingDocumentController* document() const noexcept { return m_document.get(); }
    QString summaryTitle() const;
    QString summaryMessage() const;
    QVariantList moveTargets() const;
    int workspaceGeneration() const noexcept { return m_workspaceGeneration; }
    bool deleteDialogPresented() const noexcept { return m_pendingDelete.has_value(); }
    QString deleteTitle() const;
    QString deleteMessage() const;
    QString alertTitle() const;
    QString alertMessage() const;
    bool movePending() const noexcept { return m_pendingMove.has_value(); }
    QVariantMap moveSheet() const;
    UndoManager* undoManager() const;
    void setUndoManager(UndoManager* undoManager);

Q_SIGNALS:
    void filterChanged();
    void rowsChanged();
    void selectionChanged();
    void detailChanged();
    void workspacesChanged();
    void workspaceGenerationChanged();
    void flowsChanged();
    void undoManagerChanged();

private:
    struct DeleteLater {
        void operator()(QObject* object) const { object->deleteLater(); }
    };

    void storeChanged();
    void updateRows();
    void updateDetail();
    void selectionDidChange();
    void armSearchDeepLink();
    void startContentSearch();
    void stopPlaybackOf(const std::string& slug);
    void selectOnly(const std::string& slug);
    void runStage(const MeetingRecord& record, MeetingStage stage);
    MeetingDocumentHost documentHost();
    std::vector<WorkspaceRecord> workspaceList() const;
    WorkspaceID activeWorkspace() const;
    const std::vector<MeetingRecord>& storeMeetings() const;
    void makeDetailState();
    static QCoro::Task<void> contentSearchTask(QPointer<MeetingsSectionModel> self, std::uint64_t generation,
                                               std::string text, WorkspaceID workspace);

    MeetingsSectionServices m_services;
    std::unique_ptr<MeetingsListRowsModel> m_rows;
    std::unique_ptr<MeetingDetailModel, DeleteLater> m_model;
    std::unique_ptr<MeetingAudioPlayer, DeleteLater> m_player;
    std::unique_ptr<MeetingDocumentController, DeleteLater> m_document;
    std::unique_ptr<ObjectCommandsModel> m_contextMenu;
    std::uint64_t m_contextMenuGeneration = 0;
    QPointer<UndoManager> m_undoManager;

    std::set<std::string> m_selection;
    std::optional<std::size_t> m_anchor;  // the row a Shift-click extends from
    std::optional<std::size_t> m_cursor;  // the row the arrow keys move from
    QString m_filter;
    std::optional<std::map<std::string, MeetingSearchResult>> m_contentMatches;
    MeetingsSearchDebounce m_debounce;
    QTimer m_searchTimer;
    Detail m_detail = Detail::Empty;
    int m_workspaceGeneration = 0;

    std::optional<MeetingRecord> m_pendingDelete;
    std::optional<std::string> m_deleteError;
    std::optional<std::string> m_renameError;
    std::optional<std::string> m_exportError;
    std::optional<MeetingsMoveAlert> m_moveAlert;
    std::optional<PendingMove> m_pendingMove;
};
