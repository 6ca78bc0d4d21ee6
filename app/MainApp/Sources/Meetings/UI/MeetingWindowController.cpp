#include "Meetings/UI/MeetingWindowController.h"

#include "Meetings/Database/MeetingsStore.h"
#include "Meetings/Operations/MeetingExporter.h"
#include "Meetings/UI/MeetingAudioPlayer.h"
#include "Meetings/UI/MeetingDetailModel.h"
#include "UI/ToastCenter.h"

#include <algorithm>

MeetingWindowController::MeetingWindowController(QString slug, MeetingWindowServices services, QObject* parent)
    : QObject(parent)
    , m_slug(std::move(slug))
    , m_services(std::move(services))
    , m_model(std::make_unique<MeetingDetailModel>())
    , m_player(std::make_unique<MeetingAudioPlayer>(m_services.keys, m_services.makeOutput))
    , m_toasts(std::make_unique<ToastCenter>(m_services.toastScheduler, m_services.toastAnnouncer))
{
    MeetingDocumentServices documentServices = m_services.document;
    documentServices.toasts = m_toasts.get();
    if (m_services.store && !documentServices.db) {
        documentServices.db = m_services.store->db();
    }
    m_document = std::make_unique<MeetingDocumentController>(*m_model, *m_player, std::move(documentServices),
                                                             documentHost());
    if (MeetingsStore* store = m_services.store) {
        connect(store, &MeetingsStore::meetingsChanged, this, &MeetingWindowController::listChanged);
    }
    // The record as the list holds it now; no check before the window appears.
    if (m_services.store) {
        m_record = m_services.store->record(m_slug.toStdString());
        if (m_record) {
            m_document->setRecord(*m_record);
        }
    }
}

MeetingWindowController::~MeetingWindowController()
{
    // The document holds the model and player by pointer: it goes first.
    m_document.reset();
}

MeetingDocumentHost MeetingWindowController::documentHost()
{
    QPointer<MeetingWindowController> self(this);
    MeetingDocumentHost host;
    host.exportMeeting = [self] {
        if (self) {
            self->exportMeeting();
        }
    };
    host.exportAudio = [self] {
        if (self) {
            self->exportAudio();
        }
    };
    host.requestDelete = [self] {
        if (self) {
            self->requestDelete();
        }
    };
    host.rename = [self](const QString& title) {
        if (self) {
            self->rename(title);
        }
    };
    host.moveTargets = m_services.workspaces;
    if (m_services.moveService) {
        host.move = [self](const WorkspaceID& destination) {
            if (self) {
                self->requestMove(destination);
            }
        };
    }
    return host;
}

void MeetingWindowController::appeared()
{
    if (MeetingsStore* store = m_services.store) {
        // Not awaited: the check runs once now, and again at every change the refresh brings.
        store->refresh();
    }
    closeIfStale();
}

void MeetingWindowController::disappeared()
{
    m_player->stop();
}

void MeetingWindowController::listChanged()
{
    std::optional<MeetingRecord> record;
    if (MeetingsStore* store = m_services.store) {
        record = store->record(m_slug.toStdString());
    }
    if (record != m_record) {
        m_record = std::move(record);
        if (m_record) {
            m_document->setRecord(*m_record);
        }
        Q_EMIT recordChanged();
    }
    closeIfStale();
}

void MeetingWindowController::closeIfStale()
{
    MeetingsStore* store = m_services.store;
    // A list not read yet proves nothing about the meeting.
    if (!store || !store->hasScanned() || m_record || m_closeRequested) {
        return;
    }
    m_closeRequested = true;
    m_player->stop();
    Q_EMIT closeRequested();
}

QString MeetingWindowController::windowTitle() const
{
    return m_record ? QString::fromStdString(m_record->title) : QString();
}

void MeetingWindowController::stopPlaybackOf(const std::string& slug)
{
    const auto state = m_player->state();
    if (state != MeetingAudioPlayer::State::idle && m_player->recordID().toStdString() == slug) {
        m_player->stop();
    }
}

std::string MeetingWindowController::workspaceName(const WorkspaceID& id) const
{
    const auto found = std::ranges::find(m_services.workspaces, id, &WorkspaceRecord::id);
    return found == m_services.workspaces.end() ? id.rawValue : found->name;
}

// Export

void MeetingWindowController::exportMeeting()
{
    MeetingsStore* store = m_services.store;
    if (!m_record || !store) {
        return;
    }
    const auto written = MeetingExporter::exportMeeting(m_record->slug, *store->db(), m_services.exportDir);
    if (!written) {
        m_exportError = written.error().userMessage();
        Q_EMIT flowsChanged();
        return;
    }
    m_toasts->show(Toast::exported(*written, m_services.exportDir, m_services.home, m_services.reveal));
}

QCoro::Task<void> MeetingWindowController::exportAudio()
{
    if (!m_record || !m_services.exportAudio) {
        co_return;
    }
    QPointer<MeetingWindowController> self(this);
    auto exporting = m_services.exportAudio(m_record->slug, m_services.exportDir);
    const auto written = co_await exporting;
    if (!self) {
        co_return;
    }
    if (!written) {
        m_exportError = written.error();
        Q_EMIT flowsChanged();
        co_return;
    }
    m_toasts->show(Toast::exported({*written}, m_services.exportDir, m_services.home, m_services.reveal));
}

// Delete

void MeetingWindowController::requestDelete()
{
    if (m_record) {
        m_pendingDelete = m_record;
        Q_EMIT flowsChanged();
    }
}

void MeetingWindowController::cancelDelete()
{
    m_pendingDelete.reset();
    Q_EMIT flowsChanged();
}

QString MeetingWindowController::pendingDeleteTitle() const
{
    const std::string title = m_pendingDelete ? m_pendingDelete->title : std::string();
    return QString::fromStdString("Delete \"" + title + "\" permanently?");
}

void MeetingWindowController::confirmDeleteDialog()
{
    if (!m_pendingDelete) {
        return;
    }
    MeetingRecord record = std::move(*m_pendingDelete);
    m_pendingDelete.reset();
    Q_EMIT flowsChanged();
    confirmDelete(std::move(record));
}

QCoro::Task<void> MeetingWindowController::confirmDelete(MeetingRecord record)
{
    QPointer<MeetingWindowController> self(this);
    QPointer<MeetingsStore> store = m_services.store;
    if (!store) {
        co_return;
    }
    stopPlaybackOf(record.slug);
    m_model->invalidate(QString::fromStdString(record.slug));
    // The window may close while the store works: take what is needed after it now.
    const QPointer<ToastCenter> appToastsAfter = m_services.appToasts;
    auto deleting = store->deleteMeeting(record);
    co_await deleting;
    if (!store || !store->lastError()) {
        co_return;
    }
    const std::string error = *store->lastError();
    if (!store->record(record.slug)) {
        // Gone from the list but files are left: this window closes before an alert could
        // be read, so the application-wide queue says it.
        if (ToastCenter* appToasts = appToastsAfter) {
            appToasts->show(QString::fromStdString(error));
        }
        co_return;
    }
    if (self) {
        self->m_deleteError = error;
        Q_EMIT self->flowsChanged();
    }
}

// Rename

QCoro::Task<void> MeetingWindowController::rename(QString title)
{
    QPointer<MeetingWindowController> self(this);
    QPointer<MeetingsStore> store = m_services.store;
    if (!store || !m_record) {
        co_return;
    }
    auto renaming = store->rename(*m_record, title.toStdString());
    co_await renaming;
    if (self && store && store->lastError()) {
        self->m_renameError = *store->lastError();
        Q_EMIT self->flowsChanged();
    }
}

// Move

QCoro::Task<void> MeetingWindowController::requestMove(WorkspaceID destination)
{
    QPointer<MeetingWindowController> self(this);
    QPointer<MeetingMoveService> service = m_services.moveService;
    if (!service || !m_record) {
        co_return;
    }
    const MeetingRecord record = *m_record;
    auto planning = service->plan({record.slug}, destination);
    const auto plan = co_await planning;
    if (!self || !plan) {
        co_return;  // a plan that cannot be made changes nothing and says nothing
    }
    PendingMove move {plan->slugs, plan->destination,
                      MeetingMovePresentation {{record.title}, workspaceName(record.workspaceID),
                                               workspaceName(plan->destination), plan->reviewedMeetingCount,
                                               plan->peopleLosingLastMeeting}};
    const bool asks = m_services.recognitionActive
        && (plan->reviewedMeetingCount >= 1 || !plan->peopleLosingLastMeeting.empty());
    if (asks) {
        m_pendingMove = std::move(move);
        Q_EMIT flowsChanged();
        co_return;
    }
    auto moving = performMove(std::move(move));
    co_await moving;
}

void MeetingWindowController::cancelMove()
{
    m_pendingMove.reset();
    Q_EMIT flowsChanged();
}

void MeetingWindowController::confirmMove()
{
    if (!m_pendingMove) {
        return;
    }
    PendingMove move = std::move(*m_pendingMove);
    m_pendingMove.reset();
    Q_EMIT flowsChanged();
    performMove(std::move(move));
}

QString MeetingWindowController::moveSheetTitle() const
{
    return m_pendingMove ? QString::fromStdString(m_pendingMove->presentation.title()) : QString();
}

QCoro::Task<void> MeetingWindowController::performMove(PendingMove move)
{
    QPointer<MeetingWindowController> self(this);
    QPointer<MeetingMoveService> service = m_services.moveService;
    if (!service) {
        co_return;
    }
    // Before the attempt, also when it is then refused.
    for (const auto& slug : move.slugs) {
        stopPlaybackOf(slug);
        m_model->invalidate(QString::fromStdString(slug));
    }
    ToastCenter* toasts = m_services.appToasts ? m_services.appToasts.data() : m_toasts.get();
    auto moving = service->move(move.slugs, move.destination, move.presentation, toasts);
    const auto outcome = co_await moving;
    if (!self || !outcome.refused || outcome.refused->kind != MeetingMoveError::Kind::inFlight) {
        co_return;
    }
    const std::string& slug = outcome.refused->slug;
    std::string title = slug;
    if (MeetingsStore* store = m_services.store) {
        if (const auto record = store->record(slug)) {
            title = record->title;
        }
    }
    m_moveError = "\"" + title + "\" is still being processed. Finish or cancel it first.";
    Q_EMIT flowsChanged();
}

void MeetingWindowController::dismissErrors()
{
    m_deleteError.reset();
    m_renameError.reset();
    m_exportError.reset();
    m_moveError.reset();
    Q_EMIT flowsChanged();
}
