#include "MainWindow/Library/UI/DictionarySectionModel.h"

#include "Cleanup/DictionaryFormatting.h"
#include "Cleanup/TerminologyStore.h"
#include "MainWindow/Library/UI/LibraryContext.h"
#include "Support/Platform/AppNotificationName.h"
#include "Support/UndoManager.h"

#include <QLocale>

namespace {

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

QVariantMap rowMap(const TerminologyEntryRow& row)
{
    QStringList spellings;
    for (const auto& variant : row.entry.variants) spellings << qs(variant.text);
    return {{QStringLiteral("id"), qs(row.entry.id)},
            {QStringLiteral("canonicalText"), qs(row.entry.canonicalText)},
            {QStringLiteral("variants"), spellings},
            {QStringLiteral("isEnabled"), row.isEnabled},
            {QStringLiteral("a11yLabel"), qs(DictionarySectionPresentation::termAccessibilityLabel(row))},
            {QStringLiteral("chipsLabel"), QStringLiteral("Recognized as ") + QLocale().createSeparatedList(spellings)}};
}

const std::vector<TerminologyEntryRow> noEntries;

}  // namespace

DictionarySectionModel::DictionarySectionModel(QObject* parent)
    : QObject(parent)
    , m_rows(this)
{
}

DictionarySectionModel::~DictionarySectionModel()
{
    // A store still reading or writing finishes first: its work resumes into it.
    m_rows.follow(nullptr);
    if (m_store && (m_store->isLoading() || m_store->isMutating())) {
        TerminologyStore* busy = m_store.release();
        busy->disconnect(this);
        const auto settle = [busy] {
            if (!busy->isLoading() && !busy->isMutating()) busy->deleteLater();
        };
        connect(busy, &TerminologyStore::isLoadingChanged, busy, settle);
        connect(busy, &TerminologyStore::isMutatingChanged, busy, settle);
    }
}

void DictionarySectionModel::componentComplete()
{
    m_completed = true;
    build();
}

void DictionarySectionModel::setContext(LibraryContext* context)
{
    if (m_context == context) return;
    m_context = context;
    Q_EMIT contextChanged();
    build();
}

void DictionarySectionModel::setUndoManager(UndoManager* manager)
{
    if (m_undoManager == manager) return;
    m_undoManager = manager;
    Q_EMIT undoManagerChanged();
}

// One store for the life of the section, made once the view has set the context.
void DictionarySectionModel::build()
{
    if (!m_completed || !m_context || m_store) return;
    m_store = std::make_unique<TerminologyStore>(m_context->database(), m_context->workspaceProvider());
    m_rows.follow(m_store.get());  // before the section hears of a change, so the table is current
    connect(m_store.get(), &TerminologyStore::visibleEntriesChanged, this, &DictionarySectionModel::visibleEntriesChanged);
    connect(m_store.get(), &TerminologyStore::entriesChanged, this, &DictionarySectionModel::entriesChanged);
    connect(m_store.get(), &TerminologyStore::searchTextChanged, this, &DictionarySectionModel::listChanged);
    connect(m_store.get(), &TerminologyStore::isLoadingChanged, this, [this] {
        Q_EMIT busyChanged();
        Q_EMIT listChanged();
        Q_EMIT footerChanged();
    });
    connect(m_store.get(), &TerminologyStore::isMutatingChanged, this, [this] {
        Q_EMIT busyChanged();
        Q_EMIT footerChanged();
    });
    connect(m_store.get(), &TerminologyStore::failureChanged, this, &DictionarySectionModel::failureChanged);
    if (auto* bus = m_context->notifications()) {
        bus->observe(AppNotificationName::meetingsDidChange, this, [this](const NotificationUserInfo&) { reload(); });
    }
    m_context->attachDictionary(this);
    if (auto request = m_context->takeDictionaryRequest()) showTerm(*request);
    reload();
}

void DictionarySectionModel::apply(DictionarySectionState next)
{
    if (next == m_state) return;
    const bool editorMoved = next.editor != m_state.editor;
    m_state = std::move(next);
    Q_EMIT stateChanged();
    Q_EMIT footerChanged();
    if (editorMoved) Q_EMIT editorChanged();
}

const std::vector<TerminologyEntryRow>& DictionarySectionModel::loadedEntries() const
{
    return m_store ? m_store->entries() : noEntries;
}

void DictionarySectionModel::visibleEntriesChanged()
{
    Q_EMIT listChanged();
    auto next = m_state;
    next.visibleEntriesChanged(m_store->visibleEntries(), m_store->entries());
    apply(std::move(next));
}

void DictionarySectionModel::entriesChanged()
{
    Q_EMIT listChanged();
    Q_EMIT footerChanged();
    auto next = m_state;
    next.entriesChanged(m_store->entries());
    apply(std::move(next));
}

QString DictionarySectionModel::searchText() const
{
    return m_store ? qs(m_store->searchText()) : QString();
}

void DictionarySectionModel::setSearchText(const QString& text)
{
    if (m_store) m_store->setSearchText(text.toStdString());
}

QString DictionarySectionModel::summary() const
{
    return qs(DictionaryFormatting::summary(loadedEntries()));
}

QVariantList DictionarySectionModel::allEntries() const
{
    QVariantList list;
    for (const auto& row : loadedEntries()) list << rowMap(row);
    return list;
}

QString DictionarySectionModel::contentKind() const
{
    if (m_store && !m_store->visibleEntries().empty()) return QStringLiteral("table");
    if (!m_store || m_store->isLoading()) return QStringLiteral("loading");
    return QStringLiteral("empty");
}

QString DictionarySectionModel::emptyTitle() const
{
    return qs(DictionarySectionPresentation::emptyState(m_store ? m_store->searchText() : std::string()).title);
}

QString DictionarySectionModel::emptySymbol() const
{
    return qs(DictionarySectionPresentation::emptyState(m_store ? m_store->searchText() : std::string()).systemImage);
}

QString DictionarySectionModel::emptyMessage() const
{
    return qs(DictionarySectionPresentation::emptyState(m_store ? m_store->searchText() : std::string()).message);
}

bool DictionarySectionModel::isLoading() const
{
    return m_store && m_store->isLoading();
}

bool DictionarySectionModel::isMutating() const
{
    return m_store && m_store->isMutating();
}

QString DictionarySectionModel::editorKind() const
{
    if (!m_state.editor) return {};
    return m_state.editor->editing ? QStringLiteral("edit") : QStringLiteral("add");
}

QString DictionarySectionModel::editorID() const
{
    return m_state.editor && m_state.editor->editing ? qs(m_state.editor->editing->entry.id) : QString();
}

bool DictionarySectionModel::canAddTerm() const
{
    return m_store && !m_store->isLoading() && !m_store->isMutating();
}

bool DictionarySectionModel::canDeleteTerm() const
{
    return canAddTerm() && m_state.selectedEntry(loadedEntries()).has_value();
}

QString DictionarySectionModel::deleteHelp() const
{
    return qs(DictionarySectionPresentation::removeHelp(m_state.selectedEntry(loadedEntries()).has_value()));
}

QString DictionarySectionModel::deletionTitle() const
{
    return qs(DictionarySectionPresentation::deleteTitle(m_state.deletionTarget));
}

bool DictionarySectionModel::failurePresented() const
{
    return m_store && m_store->failure().has_value();
}

QString DictionarySectionModel::failureTitle() const
{
    return m_store && m_store->failure() ? qs(m_store->failure()->title) : QString();
}

QString DictionarySectionModel::failureMessage() const
{
    return m_store && m_store->failure() ? qs(m_store->failure()->message) : QString();
}

std::optional<TerminologyEntryRow> DictionarySectionModel::visibleRow(const QString& id) const
{
    if (!m_store) return std::nullopt;
    const auto* row = m_store->visibleEntries().find(id.toStdString());
    return row ? std::optional<TerminologyEntryRow>(*row) : std::nullopt;
}

void DictionarySectionModel::selectRow(const QString& id)
{
    auto next = m_state;
    next.selectInTable(id.isEmpty() ? std::nullopt : std::optional<std::string>(id.toStdString()), loadedEntries());
    apply(std::move(next));
}

void DictionarySectionModel::closeInspector()
{
    auto next = m_state;
    next.closeInspector();
    apply(std::move(next));
}

void DictionarySectionModel::beginAdd()
{
    auto next = m_state;
    next.beginAdd();
    apply(std::move(next));
}

void DictionarySectionModel::cancelAdd()
{
    auto next = m_state;
    next.cancelAdd();
    apply(std::move(next));
}

void DictionarySectionModel::togglePause(const QString& id)
{
    if (const auto row = visibleRow(id)) runSetEnabled(this, row->entry.id, !row->isEnabled);
}

QString DictionarySectionModel::pauseTitle(const QString& id) const
{
    const auto row = visibleRow(id);
    if (!row) return {};
    return row->isEnabled ? QStringLiteral("Pause") : QStringLiteral("Resume");
}

void DictionarySectionModel::requestDelete(const QString& id)
{
    const auto row = id.isEmpty() ? m_state.selectedEntry(loadedEntries()) : visibleRow(id);
    if (!row) return;
    auto next = m_state;
    next.requestDelete(*row);
    apply(std::move(next));
}

void DictionarySectionModel::confirmDelete()
{
    auto next = m_state;
    const auto target = next.confirmDelete();
    apply(std::move(next));
    if (target) runDelete(this, *target);
}

void DictionarySectionModel::dismissDelete()
{
    auto next = m_state;
    next.dismissDelete();
    apply(std::move(next));
}

void DictionarySectionModel::dismissFailure()
{
    if (m_store) m_store->clearFailure();
}

void DictionarySectionModel::reload()
{
    if (m_store) runReload(this);
}

void DictionarySectionModel::commit(DictionaryCommitRequest request)
{
    runCommit(this, std::move(request));
}

void DictionarySectionModel::setEnabledOfShown(bool flag)
{
    if (m_state.editor && m_state.editor->editing) runSetEnabled(this, m_state.editor->editing->entry.id, flag);
}

void DictionarySectionModel::add(DictionaryEntryDraft draft)
{
    runAdd(this, std::move(draft));
}

void DictionarySectionModel::showTerm(const NotificationUserInfo& info)
{
    const auto id = info.find(QStringLiteral("terminologyEntryID"));
    if (id == info.end() || !m_store) return;
    m_store->setSearchText(info.value(QStringLiteral("searchQuery")).toStdString());
    auto next = m_state;
    next.deepLink(id->toStdString(), m_store->visibleEntries(), m_store->entries());
    apply(std::move(next));
}

QCoro::Task<> DictionarySectionModel::runReload(QPointer<DictionarySectionModel> self)
{
    co_await self->m_store->reload();
}

QCoro::Task<> DictionarySectionModel::runSetEnabled(QPointer<DictionarySectionModel> self, std::string id, bool flag)
{
    co_await self->m_store->setEnabled(std::move(id), flag, self->m_undoManager.data());
}

QCoro::Task<> DictionarySectionModel::runCommit(QPointer<DictionarySectionModel> self, DictionaryCommitRequest request)
{
    const auto& entries = self->m_store->entries();
    const auto current = DictionarySectionState::find(entries, request.owner);
    if (!current) co_return;
    const auto stored = DictionaryEntryDraft::of(*current);
    const auto result = DictionaryDraftValidation::commit(request.draft, stored, request.fields, request.owner, entries);
    if (!result) co_return;
    co_await self->m_store->update(*current, *result, self->m_undoManager.data());
}

QCoro::Task<> DictionarySectionModel::runAdd(QPointer<DictionarySectionModel> self, DictionaryEntryDraft draft)
{
    if (!DictionaryDraftValidation::problems(draft, std::nullopt, self->m_store->entries()).empty()) co_return;
    const auto created = co_await self->m_store->create(std::move(draft));
    if (!self || !created) co_return;
    auto next = self->m_state;
    next.added(*created);
    self->apply(std::move(next));
}

QCoro::Task<> DictionarySectionModel::runDelete(QPointer<DictionarySectionModel> self, TerminologyEntryRow row)
{
    const bool deleted = co_await self->m_store->remove(row);
    if (!self) co_return;
    auto next = self->m_state;
    next.deleted(row, deleted);
    self->apply(std::move(next));
}
