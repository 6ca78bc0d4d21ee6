#pragma once

#include "Meetings/Database/MeetingRecord.h"
#include "Meetings/Operations/MeetingMoveService.h"
#include "Meetings/Playback/MeetingPlaybackSession.h"
#include "Meetings/UI/MeetingDocumentController.h"
#include "UI/Toast.h"
#include "UI/ToastCenter.h"

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class MeetingAudioPlayer;
class MeetingDetailModel;
class MeetingsStore;
class ToastAnnouncing;
class ToastScheduling;
class VaultKeyProvider;

// What a meeting window works with; the scene builder fills it from the application's services.
struct MeetingWindowServices {
    QPointer<MeetingsStore> store;
    std::filesystem::path exportDir;
    std::filesystem::path home;
    std::shared_ptr<const VaultKeyProvider> keys;
    MeetingPlaybackSession::OutputFactory makeOutput {};  // the default audio output when empty
    std::shared_ptr<ToastScheduling> toastScheduler;
    std::shared_ptr<ToastAnnouncing> toastAnnouncer;
    QPointer<MeetingMoveService> moveService;
    bool recognitionActive = false;
    // The application-wide queue: moves, and deletions whose leftovers outlive the window.
    QPointer<ToastCenter> appToasts;
    std::vector<WorkspaceRecord> workspaces;
    // Brings the mix recording home if it was moved, then writes it into the folder.
    std::function<QCoro::Task<std::expected<std::filesystem::path, std::string>>(std::string slug,
                                                                                std::filesystem::path folder)>
        exportAudio {};
    Toast::Reveal reveal {};
    // The document's services; the window puts in its own toast queue.
    MeetingDocumentServices document;
};

// One meeting's own window: its own content model, player and toast queue, the meeting looked
// up in the shared list on every change, and the export, delete, rename and move flows. It asks
// to close once the list has been scanned and no longer holds its meeting. GUI thread only.
class MeetingWindowController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the scene host")
    Q_PROPERTY(bool hasRecord READ hasRecord NOTIFY recordChanged)
    Q_PROPERTY(QString windowTitle READ windowTitle NOTIFY recordChanged)
    Q_PROPERTY(MeetingDocumentController* document READ document CONSTANT)
    Q_PROPERTY(ToastCenter* toasts READ toasts CONSTANT)
    Q_PROPERTY(QString pendingDeleteTitle READ pendingDeleteTitle NOTIFY flowsChanged)
    Q_PROPERTY(bool deleteDialogPresented READ deleteDialogPresented NOTIFY flowsChanged)
    Q_PROPERTY(QString deleteError READ deleteError NOTIFY flowsChanged)
    Q_PROPERTY(QString renameError READ renameError NOTIFY flowsChanged)
    Q_PROPERTY(QString exportError READ exportError NOTIFY flowsChanged)
    Q_PROPERTY(QString moveError READ moveError NOTIFY flowsChanged)
    Q_PROPERTY(bool movePending READ movePending NOTIFY flowsChanged)
    Q_PROPERTY(QString moveSheetTitle READ moveSheetTitle NOTIFY flowsChanged)

public:
    struct PendingMove {
        std::vector<std::string> slugs;
        WorkspaceID destination;
        MeetingMovePresentation presentation;
    };

    MeetingWindowController(QString slug, MeetingWindowServices services, QObject* parent = nullptr);
    ~MeetingWindowController() override;

    const std::optional<MeetingRecord>& resolvedRecord() const noexcept { return m_record; }
    MeetingDetailModel& detailModel() noexcept { return *m_model; }
    MeetingAudioPlayer& audioPlayer() noexcept { return *m_player; }
    MeetingDocumentController* document() const noexcept { return m_document.get(); }
    ToastCenter* toasts() const noexcept { return m_toasts.get(); }
    const std::optional<PendingMove>& pendingMove() const noexcept { return m_pendingMove; }

    // On appearance: refresh the list, then check once.
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void disappeared();

    // The flows the document asks for.
    void exportMeeting();
    QCoro::Task<void> exportAudio();
    Q_INVOKABLE void requestDelete();
    Q_INVOKABLE void cancelDelete();
    Q_INVOKABLE void confirmDeleteDialog();
    QCoro::Task<void> confirmDelete(MeetingRecord record);
    QCoro::Task<void> rename(QString title);
    QCoro::Task<void> requestMove(WorkspaceID destination);
    Q_INVOKABLE void cancelMove();
    Q_INVOKABLE void confirmMove();
    QCoro::Task<void> performMove(PendingMove move);
    Q_INVOKABLE void dismissErrors();

    bool hasRecord() const noexcept { return m_record.has_value(); }
    QString windowTitle() const;
    QString pendingDeleteTitle() const;
    bool deleteDialogPresented() const noexcept { return m_pendingDelete.has_value(); }
    QString deleteError() const { return QString::fromStdString(m_deleteError.value_or(std::string())); }
    QString renameError() const { return QString::fromStdString(m_renameError.value_or(std::string())); }
    QString exportError() const { return QString::fromStdString(m_exportError.value_or(std::string())); }
    QString moveError() const { return QString::fromStdString(m_moveError.value_or(std::string())); }
    bool movePending() const noexcept { return m_pendingMove.has_value(); }
    QString moveSheetTitle() const;

Q_SIGNALS:
    void recordChanged();
    void flowsChanged();
    // The window should close: its meeting left the scanned list.
    void closeRequested();

private:
    void listChanged();
    void closeIfStale();
    void stopPlaybackOf(const std::string& slug);
    std::string workspaceName(const WorkspaceID& id) const;
    MeetingDocumentHost documentHost();

    QString m_slug;
    MeetingWindowServices m_services;
    std::unique_ptr<MeetingDetailModel> m_model;
    std::unique_ptr<MeetingAudioPlayer> m_player;
    std::unique_ptr<ToastCenter> m_toasts;
    std::unique_ptr<MeetingDocumentController> m_document;
    std::optional<MeetingRecord> m_record;
    std::optional<MeetingRecord> m_pendingDelete;
    std::optional<std::string> m_deleteError;
    std::optional<std::string> m_renameError;
    std::optional<std::string> m_exportError;
    std::optional<std::string> m_moveError;
    std::optional<PendingMove> m_pendingMove;
    bool m_closeRequested = false;
};
