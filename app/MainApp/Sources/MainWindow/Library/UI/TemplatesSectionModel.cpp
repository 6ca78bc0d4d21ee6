#include "MainWindow/Library/UI/TemplatesSectionModel.h"

#include "MainWindow/Library/UI/LibraryContext.h"
#include "Protocol/Generation/ProtocolTemplateStore.h"

namespace {

QString toQ(const std::string& text)
{
    return QString::fromStdString(text);
}

const std::vector<ProtocolTemplate> noTemplates;
const std::string noPrompt;

QVariantMap templateMap(const ProtocolTemplate& t)
{
    using K = TemplateSwitchCell::Kind;
    return {{QStringLiteral("id"), toQ(t.id)},
            {QStringLiteral("name"), toQ(t.name)},
            {QStringLiteral("description"), toQ(t.templateDescription)},
            {QStringLiteral("isBuiltIn"), t.isBuiltIn},
            {QStringLiteral("isEnabled"), t.isEnabled},
            {QStringLiteral("a11yLabel"), toQ(TemplateRowPresentation::nameAccessibilityLabel(t))},
            {QStringLiteral("enabledOn"), TemplateSwitchCell::isOn(t, K::enabled)},
            {QStringLiteral("enabledLocked"), TemplateSwitchCell::isDisabled(t, K::enabled)},
            {QStringLiteral("enabledHelp"), toQ(TemplateSwitchCell::help(t, K::enabled))},
            {QStringLiteral("enabledLabel"), toQ(TemplateSwitchCell::a11yLabel(t, K::enabled))},
            {QStringLiteral("autoOn"), TemplateSwitchCell::isOn(t, K::autoDetect)},
            {QStringLiteral("autoLocked"), TemplateSwitchCell::isDisabled(t, K::autoDetect)},
            {QStringLiteral("autoHelp"), toQ(TemplateSwitchCell::help(t, K::autoDetect))},
            {QStringLiteral("autoLabel"), toQ(TemplateSwitchCell::a11yLabel(t, K::autoDetect))}};
}

}  // namespace

TemplatesSectionModel::TemplatesSectionModel(QObject* parent)
    : QObject(parent)
{
}

TemplatesSectionModel::~TemplatesSectionModel()
{
    // A store still reading or writing finishes first: its work resumes into it.
    if (m_store && (m_store->isLoading() || m_store->isMutating())) {
        ProtocolTemplateStore* busy = m_store.release();
        busy->disconnect(this);
        const auto settle = [busy] {
            if (!busy->isLoading() && !busy->isMutating()) busy->deleteLater();
        };
        connect(busy, &ProtocolTemplateStore::isLoadingChanged, busy, settle);
        connect(busy, &ProtocolTemplateStore::isMutatingChanged, busy, settle);
    }
}

void TemplatesSectionModel::componentComplete()
{
    m_completed = true;
    build();
}

void TemplatesSectionModel::setContext(LibraryContext* context)
{
    if (m_context == context) return;
    m_context = context;
    Q_EMIT contextChanged();
    build();
}

void TemplatesSectionModel::setUndoManager(UndoManager* manager)
{
    if (m_undoManager == manager) return;
    m_undoManager = manager;
    Q_EMIT undoManagerChanged();
}

void TemplatesSectionModel::build()
{
    if (!m_completed || !m_context || m_store) return;
    m_store = std::make_unique<ProtocolTemplateStore>(m_context->database(), m_context->workspaceProvider());
    connect(m_store.get(), &ProtocolTemplateStore::visibleTemplatesChanged, this, [this] {
        Q_EMIT listChanged();
        auto next = m_state;
        next.visibleTemplatesChanged(m_store->visibleTemplates());
        apply(std::move(next));
    });
    connect(m_store.get(), &ProtocolTemplateStore::templatesChanged, this, [this] {
        Q_EMIT listChanged();
        Q_EMIT footerChanged();
        auto next = m_state;
        next.templatesChanged(m_store->templates());
        apply(std::move(next));
    });
    connect(m_store.get(), &ProtocolTemplateStore::searchTextChanged, this, &TemplatesSectionModel::listChanged);
    for (auto signal : {&ProtocolTemplateStore::isLoadingChanged, &ProtocolTemplateStore::isMutatingChanged}) {
        connect(m_store.get(), signal, this, [this] {
            Q_EMIT busyChanged();
            Q_EMIT listChanged();
            Q_EMIT footerChanged();
        });
    }
    connect(m_store.get(), &ProtocolTemplateStore::failureChanged, this, &TemplatesSectionModel::failureChanged);
    runReload(this);
}

void TemplatesSectionModel::apply(TemplatesSectionState next)
{
    if (next == m_state) return;
    const bool editorMoved = next.editor != m_state.editor;
    m_state = std::move(next);
    Q_EMIT stateChanged();
    Q_EMIT footerChanged();
    if (editorMoved) Q_EMIT editorChanged();
}

const std::vector<ProtocolTemplate>& TemplatesSectionModel::loadedTemplates() const
{
    return m_store ? m_store->templates() : noTemplates;
}

const std::string& TemplatesSectionModel::basePrompt() const
{
    return m_context ? m_context->basePrompt() : noPrompt;
}

QString TemplatesSectionModel::searchText() const
{
    return m_store ? m_store->searchText() : QString();
}

void TemplatesSectionModel::setSearchText(const QString& text)
{
    if (m_store) m_store->setSearchText(text);
}

QString TemplatesSectionModel::summary() const
{
    return toQ(TemplateFormatting::summary(loadedTemplates()));
}

QVariantList TemplatesSectionModel::rows() const
{
    QVariantList list;
    if (!m_store) return list;
    for (const auto& t : m_store->visibleTemplates()) list << templateMap(t);
    return list;
}

QString TemplatesSectionModel::contentKind() const
{
    if (!m_store || (m_store->isLoading() && m_store->visibleTemplates().empty())) return QStringLiteral("loading");
    return m_store->visibleTemplates().empty() ? QStringLiteral("empty") : QStringLiteral("table");
}

QString TemplatesSectionModel::emptyTitle() const
{
    return toQ(TemplatesSectionPresentation::emptyState(searchText().toStdString()).title);
}

QString TemplatesSectionModel::emptySymbol() const
{
    return toQ(TemplatesSectionPresentation::emptyState(searchText().toStdString()).systemImage);
}

QString TemplatesSectionModel::emptyMessage() const
{
    return toQ(TemplatesSectionPresentation::emptyState(searchText().toStdString()).message);
}

bool TemplatesSectionModel::isMutating() const
{
    return m_store && m_store->isMutating();
}

bool TemplatesSectionModel::notBusy() const
{
    return m_store && !m_store->isLoading() && !m_store->isMutating();
}

QString TemplatesSectionModel::editorKind() const
{
    if (!m_state.editor) return {};
    return m_state.editor->editing ? QStringLiteral("edit") : QStringLiteral("add");
}

bool TemplatesSectionModel::canDelete() const
{
    return TemplatesSectionPresentation::canDelete(m_state.selectedTemplate(loadedTemplates()), !notBusy());
}

bool TemplatesSectionModel::canDuplicate() const
{
    return notBusy() && m_state.selectedTemplate(loadedTemplates()).has_value();
}

QString TemplatesSectionModel::deleteHelp() const
{
    return toQ(TemplateRowPresentation::deleteHelp(m_state.selectedTemplate(loadedTemplates())));
}

QString TemplatesSectionModel::duplicateHelp() const
{
    return toQ(TemplatesSectionPresentation::duplicateHelp(m_state.selection.has_value()));
}

QString TemplatesSectionModel::deletionTitle() const
{
    return toQ(TemplatesSectionPresentation::deleteTitle(m_state.deletionTarget));
}

bool TemplatesSectionModel::failurePresented() const
{
    return m_store && m_store->failure().has_value();
}

QString TemplatesSectionModel::failureTitle() const
{
    return m_store && m_store->failure() ? toQ(m_store->failure()->title) : QString();
}

QString TemplatesSectionModel::failureMessage() const
{
    return m_store && m_store->failure() ? toQ(m_store->failure()->message) : QString();
}

std::optional<ProtocolTemplate> TemplatesSectionModel::visibleTemplate(const QString& id) const
{
    if (!m_store) return std::nullopt;
    return TemplatesSectionState::find(m_store->visibleTemplates(), id.toStdString());
}

bool TemplatesSectionModel::isBuiltIn(const QString& id) const
{
    const auto t = visibleTemplate(id);
    return t && t->isBuiltIn;
}

void TemplatesSectionModel::selectRow(const QString& id)
{
    auto next = m_state;
    next.selectInTable(id.isEmpty() ? std::nullopt : std::optional<std::string>(id.toStdString()), loadedTemplates());
    apply(std::move(next));
}

void TemplatesSectionModel::closeInspector()
{
    auto next = m_state;
    next.closeInspector();
    apply(std::move(next));
}

void TemplatesSectionModel::beginAdd()
{
    auto next = m_state;
    next.beginAdd();
    apply(std::move(next));
}

void TemplatesSectionModel::cancelAdd()
{
    auto next = m_state;
    next.cancelAdd();
    apply(std::move(next));
}

void TemplatesSectionModel::duplicate(const QString& id)
{
    const auto source = id.isEmpty() ? m_state.selectedTemplate(loadedTemplates()) : visibleTemplate(id);
    if (source) runDuplicate(this, *source);
}

void TemplatesSectionModel::duplicateShown()
{
    if (m_state.editor && m_state.editor->editing) runDuplicate(this, *m_state.editor->editing);
}

void TemplatesSectionModel::toggleEnabled(const QString& id)
{
    if (const auto t = visibleTemplate(id)) runFlag(this, *t, true);
}

void TemplatesSectionModel::toggleAutoDetect(const QString& id)
{
    if (const auto t = visibleTemplate(id)) runFlag(this, *t, false);
}

void TemplatesSectionModel::requestDelete(const QString& id)
{
    const auto target = id.isEmpty() ? m_state.selectedTemplate(loadedTemplates()) : visibleTemplate(id);
    if (!target) return;
    auto next = m_state;
    next.requestDelete(*target);
    apply(std::move(next));
}

void TemplatesSectionModel::confirmDelete()
{
    auto next = m_state;
    const auto target = next.confirmDelete();
    apply(std::move(next));
    if (target) runDelete(this, *target);
}

void TemplatesSectionModel::dismissDelete()
{
    auto next = m_state;
    next.dismissDelete();
    apply(std::move(next));
}

void TemplatesSectionModel::dismissFailure()
{
    if (m_store) m_store->setFailure(std::nullopt);
}

void TemplatesSectionModel::commit(TemplateCommitRequest request)
{
    runCommit(this, std::move(request));
}

void TemplatesSectionModel::add(TemplateDraft draft)
{
    runAdd(this, std::move(draft));
}

QCoro::Task<> TemplatesSectionModel::runReload(QPointer<TemplatesSectionModel> self)
{
    co_await self->m_store->reload();
}

QCoro::Task<> TemplatesSectionModel::runDuplicate(QPointer<TemplatesSectionModel> self, ProtocolTemplate source)
{
    const auto copy = co_await self->m_store->duplicate(std::move(source));
    if (!self || !copy) co_return;
    auto next = self->m_state;
    next.opened(*copy);
    self->apply(std::move(next));
}

QCoro::Task<> TemplatesSectionModel::runFlag(QPointer<TemplatesSectionModel> self, ProtocolTemplate t, bool enabledSwitch)
{
    // The opposite of the row as clicked, not of whatever is stored when the write runs.
    if (enabledSwitch) {
        co_await self->m_store->setEnabled(t.id, !t.isEnabled, self->m_undoManager.data());
    } else {
        co_await self->m_store->setAutoDetect(t.id, !t.autoDetect, self->m_undoManager.data());
    }
}

QCoro::Task<> TemplatesSectionModel::runCommit(QPointer<TemplatesSectionModel> self, TemplateCommitRequest request)
{
    const auto stored = self->m_store->templateWithID(request.owner);
    // Built-in templates are never changed from here.
    if (!stored || stored->isBuiltIn) co_return;
    const auto merged = TemplateDraftValidation::commit(request.draft, TemplateDraft::of(*stored), request.fields);
    if (!merged) co_return;
    co_await self->m_store->update(*stored, *merged, self->m_undoManager.data());
}

QCoro::Task<> TemplatesSectionModel::runAdd(QPointer<TemplatesSectionModel> self, TemplateDraft draft)
{
    if (!TemplateDraftValidation::problems(draft).empty()) co_return;
    const auto created = co_await self->m_store->create(std::move(draft));
    if (!self || !created) co_return;
    auto next = self->m_state;
    next.opened(*created);
    self->apply(std::move(next));
}

QCoro::Task<> TemplatesSectionModel::runDelete(QPointer<TemplatesSectionModel> self, ProtocolTemplate target)
{
    co_await self->m_store->remove(std::move(target));
}
