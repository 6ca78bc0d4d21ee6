#include "MainWindow/Workspaces/UI/ManageWorkspacesModel.h"

#include "MainWindow/Workspaces/UI/WorkspaceRows.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Support/Platform/AppNotificationName.h"
#include "Support/Platform/NotificationBus.h"
#include "Support/WorkerThreads.h"
#include "UI/ToastCenter.h"

#include <qcoro/qcorofuture.h>

#include <algorithm>

namespace {

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

jsonenc::Timestamp now()
{
    return std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

}  // namespace

ManageWorkspacesModel::ManageWorkspacesModel(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    // The list follows the store at once; counts of new rows read "Empty" until reloaded.
    connect(m_services.store, &WorkspacesStore::workspacesChanged, this, [this] {
        Q_EMIT rowsChanged();
        Q_EMIT selectionChanged();
    });
}

ManageWorkspacesModel::~ManageWorkspacesModel() = default;

std::vector<WorkspaceManagePresentation::Row> ManageWorkspacesModel::presentationRows() const
{
    return WorkspaceManagePresentation::rows(m_services.store->workspaces(), m_counts);
}

QVariantList ManageWorkspacesModel::rows() const
{
    QVariantList list;
    for (const auto& row : presentationRows()) {
        list << QVariantMap {{QStringLiteral("id"), qs(row.id.rawValue)},
                             {QStringLiteral("name"), qs(row.name)},
                             {QStringLiteral("initials"), qs(row.initials)},
                             {QStringLiteral("colorCode"), WorkspaceRows::colorCode(row.color)},
                             {QStringLiteral("counts"), qs(row.counts)},
                             {QStringLiteral("shortcut"), qs(row.shortcut.value_or(""))},
                             {QStringLiteral("isDefault"), row.isDefault}};
    }
    return list;
}

std::optional<WorkspaceManagePresentation::Row> ManageWorkspacesModel::selectedRow() const
{
    if (!m_selection) return std::nullopt;
    for (auto& row : presentationRows()) {
        if (row.id == *m_selection) return row;
    }
    return std::nullopt;
}

void ManageWorkspacesModel::appear()
{
    // Each showing starts fresh: no selection, no sheet.
    select({});
    closeEditor();
    closeRemoval();
    runCounts(this);
}

QCoro::Task<> ManageWorkspacesModel::reloadCounts()
{
    co_await runCounts(this);
}

QCoro::Task<> ManageWorkspacesModel::runCounts(QPointer<ManageWorkspacesModel> self)
{
    std::vector<WorkspaceID> ids;
    for (const auto& w : self->m_services.store->workspaces()) ids.push_back(w.id);
    auto database = self->m_services.database;
    ++self->m_countsLoading;
    auto reading = runOnWorker([database, ids = std::move(ids)] {
        std::map<WorkspaceID, WorkspaceContentCounts> counts;
        for (const auto& id : ids) {
            // A failed read shows the row as "Empty"; nothing is reported.
            counts[id] = Workspaces::contentCounts(*database, id).value_or(WorkspaceContentCounts {});
        }
        return counts;
    });
    auto counts = co_await reading;
    if (!self) co_return;
    --self->m_countsLoading;
    if (counts != self->m_counts) {
        self->m_counts = std::move(counts);
        Q_EMIT self->rowsChanged();
        Q_EMIT self->selectionChanged();
    }
    Q_EMIT self->countsLoaded();
}

void ManageWorkspacesModel::select(const QString& id)
{
    std::optional<WorkspaceID> next;
    if (!id.isEmpty()) next = WorkspaceID {id.toStdString()};
    if (next == m_selection) return;
    m_selection = std::move(next);
    Q_EMIT selectionChanged();
}

void ManageWorkspacesModel::openEditor(WorkspaceEditorPresentation presentation)
{
    if (m_editor) {
        m_editor->setError({});
        m_editor->present(std::move(presentation));
        return;
    }
    // Closed from inside its own confirm or cancel: deleted once that call has returned.
    m_editor = std::unique_ptr<WorkspaceEditorModel, DeleteLater>(
        std::make_unique<WorkspaceEditorModel>(
            std::move(presentation), [this](const WorkspaceDraft& draft) { confirmEditor(draft); }, [this] { closeEditor(); })
            .release());
    Q_EMIT editorChanged();
}

void ManageWorkspacesModel::closeEditor()
{
    if (!m_editor) return;
    m_editor.reset();
    Q_EMIT editorChanged();
}

void ManageWorkspacesModel::beginNew()
{
    openEditor(WorkspaceEditorPresentation::add(WorkspaceShortcutText::nextShortcut(m_services.store->workspaces().size())));
}

void ManageWorkspacesModel::rename(const QString& id)
{
    const WorkspaceID wanted {id.toStdString()};
    const auto record = m_services.store->workspace(wanted);
    if (!record) return;
    const auto& list = m_services.store->workspaces();
    const auto it = std::ranges::find(list, wanted, &WorkspaceRecord::id);
    const auto shortcut = it == list.end() ? std::nullopt
                                           : WorkspaceShortcutText::forPosition(std::size_t(it - list.begin()));
    openEditor(WorkspaceEditorPresentation::edit(*record, shortcut));
}

void ManageWorkspacesModel::confirmEditor(const WorkspaceDraft& draft)
{
    if (!m_editor) return;
    if (const auto& editing = m_editor->presentation().editing) {
        runSave(this, editing->id, draft);
        return;
    }
    const auto created = m_services.create ? m_services.create(draft)
                                            : std::unexpected(WorkspacePersistenceError {WorkspacePersistenceError::Kind::database});
    if (!created) {
        m_editor->setError(qs(created.error().userMessage()));
        return;
    }
    closeEditor();
    runCounts(this);
}

QCoro::Task<> ManageWorkspacesModel::runSave(QPointer<ManageWorkspacesModel> self, WorkspaceID id, WorkspaceDraft draft)
{
    const auto name = Workspaces::validName(draft.name);
    if (!name) {
        if (self->m_editor) self->m_editor->setError(qs(name.error().userMessage()));
        co_return;
    }
    auto database = self->m_services.database;
    auto writing = runOnWorker([database, id, name = *name, color = draft.color] {
        return Workspaces::updateWorkspace(*database, id, name, color, now());
    });
    const auto written = co_await writing;
    if (!self) co_return;
    if (!written) {
        if (self->m_editor) self->m_editor->setError(qs(written.error().userMessage()));
        co_return;
    }
    co_await self->m_services.store->reload();
    if (!self) co_return;
    self->closeEditor();
    if (self->m_services.workspacesChanged) self->m_services.workspacesChanged();
}

void ManageWorkspacesModel::move(int from, int to)
{
    std::vector<WorkspaceID> ids;
    for (const auto& w : m_services.store->workspaces()) ids.push_back(w.id);
    if (from < 0 || to < 0) return;
    auto order = movedWorkspaceOrder(ids, std::size_t(from), std::size_t(to));
    if (order == ids) return;
    runReorder(this, std::move(order));
}

QCoro::Task<> ManageWorkspacesModel::runReorder(QPointer<ManageWorkspacesModel> self, std::vector<WorkspaceID> order)
{
    auto database = self->m_services.database;
    // A failed write is not reported: the reload shows the stored order again.
    auto writing = runOnWorker([database, order = std::move(order)] {
        (void)Workspaces::reorderWorkspaces(*database, order, now());
        return true;
    });
    co_await writing;
    if (!self) co_return;
    co_await self->m_services.store->reload();
    if (!self) co_return;
    if (self->m_services.workspacesChanged) self->m_services.workspacesChanged();
}

QVariantList ManageWorkspacesModel::commandsFor(const QString& id) const
{
    QVariantList list;
    for (const auto& row : presentationRows()) {
        if (row.id.rawValue != id.toStdString()) continue;
        for (const auto& command : ManageWorkspaceCommands::groups(row)) {
            list << QVariantMap {{QStringLiteral("action"), command.action == ManageWorkspaceCommand::Action::rename
                                                                ? QStringLiteral("rename")
                                                                : QStringLiteral("delete")},
                                 {QStringLiteral("group"), command.group},
                                 {QStringLiteral("title"), qs(command.title)},
                                 {QStringLiteral("symbol"), qs(command.systemImage)},
                                 {QStringLiteral("destructive"), command.isDestructive},
                                 {QStringLiteral("enabled"), command.isEnabled},
                                 {QStringLiteral("help"), qs(command.help.value_or(""))},
                                 {QStringLiteral("a11yID"), qs(command.a11yID)}};
        }
        break;
    }
    return list;
}

void ManageWorkspacesModel::requestRemoval(const QString& id)
{
    const WorkspaceID wanted {id.toStdString()};
    const auto rows = presentationRows();
    const auto row = std::ranges::find(rows, wanted, &WorkspaceManagePresentation::Row::id);
    if (row == rows.end() || row->isDefault) return;
    m_pendingRemoval = m_services.store->workspace(wanted);
    if (!m_pendingRemoval) return;
    m_removal = {};
    m_removalError.clear();
    if (const auto known = m_counts.find(wanted); known != m_counts.end()) {
        m_removalCounts = known->second;
    } else {
        m_removalCounts = {};
        QPointer<ManageWorkspacesModel> self(this);
        auto database = m_services.database;
        [](QPointer<ManageWorkspacesModel> self, std::shared_ptr<MeetingsDatabase> database, WorkspaceID id) -> QCoro::Task<> {
            auto reading = runOnWorker([database, id] {
                return Workspaces::contentCounts(*database, id).value_or(WorkspaceContentCounts {});
            });
            const auto counts = co_await reading;
            if (!self || !self->m_pendingRemoval || self->m_pendingRemoval->id != id) co_return;
            self->m_removalCounts = counts;
            Q_EMIT self->removalChanged();
        }(self, database, wanted);
    }
    Q_EMIT removalChanged();
}

QString ManageWorkspacesModel::removalTitle() const
{
    return m_pendingRemoval ? qs(WorkspaceRemovalText::title(m_pendingRemoval->name)) : QString();
}

QString ManageWorkspacesModel::removalSentence() const
{
    return qs(WorkspaceManagePresentation::deletionSentence(m_removalCounts));
}

QString ManageWorkspacesModel::removalCaption() const
{
    return m_pendingRemoval ? qs(WorkspaceRemovalText::duplicateCaption(m_pendingRemoval->name)) : QString();
}

QString ManageWorkspacesModel::removalWarning() const
{
    return m_pendingRemoval ? qs(WorkspaceRemovalText::warning(m_pendingRemoval->name)) : QString();
}

QString ManageWorkspacesModel::removalBody() const
{
    return qs(WorkspaceRemovalText::confirmationBody(m_removalCounts));
}

void ManageWorkspacesModel::setRemovalDeletes(bool deletes)
{
    const auto mode = deletes ? WorkspaceRemovalMode::deleteEverything : WorkspaceRemovalMode::moveToPersonal;
    if (m_removal.mode == mode || m_removal.step != WorkspaceRemovalSheetState::Step::choose) return;
    m_removal.mode = mode;
    Q_EMIT removalChanged();
}

void ManageWorkspacesModel::setRemovalConfirmed(bool confirmed)
{
    if (m_removal.isConfirmed == confirmed) return;
    m_removal.isConfirmed = confirmed;
    Q_EMIT removalChanged();
}

void ManageWorkspacesModel::continueRemoval()
{
    const auto before = m_removal;
    const auto mode = m_removal.pressContinue();
    if (m_removal != before) Q_EMIT removalChanged();
    if (mode) startRemoval(*mode);
}

void ManageWorkspacesModel::deleteWorkspace()
{
    if (const auto mode = m_removal.pressDelete()) {
        Q_EMIT removalChanged();
        startRemoval(*mode);
    }
}

void ManageWorkspacesModel::cancelRemoval()
{
    closeRemoval();
}

void ManageWorkspacesModel::closeRemoval()
{
    if (!m_pendingRemoval && m_removalError.isEmpty()) return;
    m_pendingRemoval.reset();
    m_removal = {};
    m_removalError.clear();
    Q_EMIT removalChanged();
}

void ManageWorkspacesModel::startRemoval(WorkspaceRemovalMode mode)
{
    if (!m_pendingRemoval || !m_services.removal) return;
    runRemoval(this, m_pendingRemoval->id, mode);
}

QCoro::Task<> ManageWorkspacesModel::runRemoval(QPointer<ManageWorkspacesModel> self, WorkspaceID id, WorkspaceRemovalMode mode)
{
    auto removing = self->m_services.removal->remove(std::move(id), mode);
    const auto refusal = co_await std::move(removing);
    if (!self) co_return;
    self->removalAnswered(refusal);
}

void ManageWorkspacesModel::removalAnswered(std::optional<WorkspaceRemovalRefusal> refusal)
{
    // Files left behind are retried later; the workspace itself is gone, so it counts as done.
    const bool partial = refusal && refusal->kind == WorkspaceRemovalRefusal::Kind::filesPending;
    if (refusal && !partial) {
        m_removal.isRemoving = false;
        m_removalError = qs(refusal->message());
        Q_EMIT removalChanged();
        return;
    }
    closeRemoval();
    select({});
    if (partial) {
        if (m_services.notifications) m_services.notifications->post(AppNotificationName::meetingsDidChange);
        if (m_services.toasts) m_services.toasts->show(qs(refusal->message()));
    }
    QPointer<ManageWorkspacesModel> self(this);
    [](QPointer<ManageWorkspacesModel> self) -> QCoro::Task<> {
        co_await self->m_services.store->reload();
        if (!self) co_return;
        co_await runCounts(self);
        if (!self) co_return;
        if (self->m_services.workspacesChanged) self->m_services.workspacesChanged();
        Q_EMIT self->removalFinished();
    }(self);
}
