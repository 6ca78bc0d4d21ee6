#include "Protocol/Generation/ProtocolTemplateStore.h"

#include "Meetings/Database/MeetingsDatabase.h"
#include "Support/WorkerThreads.h"

#include <QCoro/QCoroFuture>
#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <chrono>

namespace {

jsonenc::Timestamp now()
{
    return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

// The words of a refusal, else the operation's own fallback.
std::string messageFor(const MeetingsDatabaseError& error, const char* fallback)
{
    if (error.kind != MeetingsDatabaseError::Kind::templateRefused) {
        return fallback;
    }
    switch (error.templateRefusal) {
    case ProtocolTemplatePersistenceError::Kind::emptyName:
        return "Give the template a name.";
    case ProtocolTemplatePersistenceError::Kind::emptyPromptFragment:
        return "Describe the sections the summary should have.";
    case ProtocolTemplatePersistenceError::Kind::notFound:
        return "This template no longer exists.";
    case ProtocolTemplatePersistenceError::Kind::builtInIsReadOnly:
        return "Built-in templates can't be changed. Duplicate this one to edit your own copy.";
    case ProtocolTemplatePersistenceError::Kind::generalMustStayAvailable:
        return "The General template stays available. Every meeting falls back to it.";
    }
    return fallback;
}

constexpr const char* couldNotSave = "Couldn't save this template. Try again.";
constexpr const char* changeFailed = "Change Template Failed";

}  // namespace

ProtocolTemplateStore::ProtocolTemplateStore(std::shared_ptr<MeetingsDatabase> database,
                                             WorkspaceProvider workspaceProvider, QObject* parent)
    : QObject(parent), m_database(std::move(database)), m_workspaceProvider(std::move(workspaceProvider))
{
}

ProtocolTemplateStore::~ProtocolTemplateStore() = default;

void ProtocolTemplateStore::setSearchText(const QString& text)
{
    if (text == m_searchText) {
        return;
    }
    m_searchText = text;
    Q_EMIT searchTextChanged();
    setTemplates(m_templates);
}

void ProtocolTemplateStore::setFailure(std::optional<TemplateFailure> failure)
{
    if (failure == m_failure) {
        return;
    }
    m_failure = std::move(failure);
    Q_EMIT failureChanged();
}

void ProtocolTemplateStore::fail(std::string title, std::string message)
{
    setFailure(TemplateFailure {std::move(title), std::move(message)});
}

void ProtocolTemplateStore::setTemplates(std::vector<ProtocolTemplate> templates)
{
    if (templates != m_templates) {
        m_templates = std::move(templates);
        Q_EMIT templatesChanged();
    }
    auto visible = TemplateFormatting::filter(m_templates, m_searchText.toStdString());
    if (visible != m_visible) {
        m_visible = std::move(visible);
        Q_EMIT visibleTemplatesChanged();
    }
}

void ProtocolTemplateStore::setMutating(bool value)
{
    if (value != m_isMutating) {
        m_isMutating = value;
        Q_EMIT isMutatingChanged();
    }
}

std::optional<ProtocolTemplate> ProtocolTemplateStore::templateWithID(const std::string& id) const
{
    const auto found = std::find_if(m_templates.begin(), m_templates.end(), [&](const auto& t) { return t.id == id; });
    return found == m_templates.end() ? std::nullopt : std::optional(*found);
}

QCoro::Task<void> ProtocolTemplateStore::reload()
{
    if (m_isLoading || m_isMutating) {
        co_return;
    }
    m_isLoading = true;
    Q_EMIT isLoadingChanged();
    const std::string workspace = m_workspaceProvider().rawValue;
    auto pending1 = runOnWorker([database = m_database, workspace] { return database->protocolTemplates(workspace); });
    auto loaded = co_await pending1;
    m_isLoading = false;
    Q_EMIT isLoadingChanged();
    if (!loaded) {
        fail("Load Failed", "Couldn't load the templates. Try again.");
        co_return;
    }
    setTemplates(TemplateFormatting::ordered(std::move(*loaded)));
}

template <class R>
QCoro::Task<R> ProtocolTemplateStore::serialized(std::function<QCoro::Task<R>()> change)
{
    // First asked, first run: each change waits for the turn it took.
    const std::uint64_t ticket = m_nextTicket++;
    while (m_serving != ticket) {
        co_await qCoro(this, &ProtocolTemplateStore::changeFinished);
    }
    setMutating(true);
    auto awaited = change();
    R result = co_await std::move(awaited);
    setMutating(false);
    ++m_serving;
    Q_EMIT changeFinished();
    co_return result;
}

QCoro::Task<std::optional<ProtocolTemplate>> ProtocolTemplateStore::create(TemplateDraft draft)
{
    if (!draft.canSave()) {
        co_return std::nullopt;
    }
    auto awaited2 = serialized<std::optional<ProtocolTemplate>>([this, draft]() -> QCoro::Task<std::optional<ProtocolTemplate>> {
        const std::string workspace = m_workspaceProvider().rawValue;
        auto pending2 = runOnWorker([database = m_database, draft, workspace] {
            return database->insertProtocolTemplate(draft.name, draft.templateDescription, draft.promptFragment,
                                                    workspace, now());
        });
        auto stored = co_await pending2;
        if (!stored) {
            fail("Add Template Failed", messageFor(stored.error(), couldNotSave));
            co_return std::nullopt;
        }
        replaceOrAppend(*stored);
        co_return *stored;
    });
    co_return co_await std::move(awaited2);
}

QCoro::Task<std::optional<ProtocolTemplate>> ProtocolTemplateStore::duplicate(ProtocolTemplate source)
{
    auto awaited3 = serialized<std::optional<ProtocolTemplate>>([this, id = source.id]() -> QCoro::Task<std::optional<ProtocolTemplate>> {
        const std::string workspace = m_workspaceProvider().rawValue;
        auto pending3 = runOnWorker([database = m_database, id, workspace] {
            return database->duplicateProtocolTemplate(id, workspace, now());
        });
        auto copy = co_await pending3;
        if (!copy) {
            fail("Duplicate Failed", messageFor(copy.error(), couldNotSave));
            co_return std::nullopt;
        }
        replaceOrAppend(*copy);
        co_return *copy;
    });
    co_return co_await std::move(awaited3);
}

QCoro::Task<std::optional<ProtocolTemplate>> ProtocolTemplateStore::update(ProtocolTemplate original, TemplateDraft edited,
                                                                           UndoManager* undoManager)
{
    if (!edited.canSave()) {
        co_return std::nullopt;
    }
    auto awaited4 = write(edited.updatedTemplate(original, now()));
    auto stored = co_await std::move(awaited4);
    if (stored && undoManager) {
        registerRestore(TemplateDraft::of(original), original.id, *undoManager);
    }
    co_return stored;
}

QCoro::Task<std::optional<ProtocolTemplate>> ProtocolTemplateStore::write(ProtocolTemplate edited)
{
    auto awaited5 = serialized<std::optional<ProtocolTemplate>>([this, edited]() -> QCoro::Task<std::optional<ProtocolTemplate>> {
        auto pending4 = runOnWorker([database = m_database, edited] {
            return database->updateProtocolTemplate(edited, edited.updatedAt);
        });
        auto stored = co_await pending4;
        if (!stored) {
            fail(changeFailed, messageFor(stored.error(), "Couldn't update this template. Try again."));
            co_return std::nullopt;
        }
        replaceOrAppend(*stored);
        co_return *stored;
    });
    co_return co_await std::move(awaited5);
}

QCoro::Task<bool> ProtocolTemplateStore::remove(ProtocolTemplate doomed)
{
    auto awaited6 = serialized<bool>([this, id = doomed.id]() -> QCoro::Task<bool> {
        auto pending5 = runOnWorker([database = m_database, id] { return database->deleteProtocolTemplate(id); });
        auto deleted = co_await pending5;
        if (!deleted) {
            fail("Delete Failed", messageFor(deleted.error(), couldNotSave));
            co_return false;
        }
        if (!*deleted) {
            fail("Delete Failed", "Couldn't delete this template. Try again.");
            co_return false;
        }
        auto kept = m_templates;
        std::erase_if(kept, [&](const ProtocolTemplate& t) { return t.id == id; });
        setTemplates(std::move(kept));
        co_return true;
    });
    co_return co_await std::move(awaited6);
}

QCoro::Task<bool> ProtocolTemplateStore::setEnabled(std::string id, bool isEnabled, UndoManager* undoManager)
{
    return setFlag(std::move(id), Flag::enabled, isEnabled, undoManager);
}

QCoro::Task<bool> ProtocolTemplateStore::setAutoDetect(std::string id, bool autoDetect, UndoManager* undoManager)
{
    return setFlag(std::move(id), Flag::autoDetect, autoDetect, undoManager);
}

QCoro::Task<bool> ProtocolTemplateStore::setFlag(std::string id, Flag flag, bool value, UndoManager* undoManager)
{
    auto awaited7 = serialized<bool>([this, id, flag, value]() -> QCoro::Task<bool> {
        const jsonenc::Timestamp when = now();
        auto pending6 = runOnWorker([database = m_database, id, flag, value, when] {
            return flag == Flag::enabled ? database->setProtocolTemplateEnabled(value, id, when)
                                         : database->setProtocolTemplateAutoDetect(value, id, when);
        });
        auto changed = co_await pending6;
        if (!changed) {
            fail(changeFailed, messageFor(changed.error(), couldNotSave));
            co_return false;
        }
        if (!*changed) {
            fail(changeFailed, "Couldn't change this template. Try again.");
            co_return false;
        }
        auto templates = m_templates;
        const auto found = std::find_if(templates.begin(), templates.end(), [&](const auto& t) { return t.id == id; });
        if (found == templates.end()) {
            co_await reloadAfterMutation();
            co_return true;
        }
        (flag == Flag::enabled ? found->isEnabled : found->autoDetect) = value;
        found->updatedAt = when;
        setTemplates(std::move(templates));
        co_return true;
    });
    const bool stored = co_await std::move(awaited7);
    if (stored && undoManager) {
        registerFlagUndo(id, flag, !value, *undoManager);
        const bool on = value;
        undoManager->setActionName(flag == Flag::enabled ? (on ? QStringLiteral("Turn On Template") : QStringLiteral("Turn Off Template"))
                                                         : (on ? QStringLiteral("Turn On Auto-detect")
                                                               : QStringLiteral("Turn Off Auto-detect")));
    }
    co_return stored;
}

void ProtocolTemplateStore::replaceOrAppend(const ProtocolTemplate& stored)
{
    auto templates = m_templates;
    const auto found = std::find_if(templates.begin(), templates.end(), [&](const auto& t) { return t.id == stored.id; });
    if (found != templates.end()) {
        *found = stored;
    } else {
        templates.push_back(stored);
    }
    setTemplates(TemplateFormatting::ordered(std::move(templates)));
}

QCoro::Task<void> ProtocolTemplateStore::reloadAfterMutation()
{
    const std::string workspace = m_workspaceProvider().rawValue;
    auto pending7 = runOnWorker([database = m_database, workspace] { return database->protocolTemplates(workspace); });
    auto loaded = co_await pending7;
    if (loaded) {
        setTemplates(TemplateFormatting::ordered(std::move(*loaded)));
    }
}

void ProtocolTemplateStore::registerRestore(TemplateDraft restoring, std::string id, UndoManager& undoManager)
{
    undoManager.registerUndo(this, [restoring, id](ProtocolTemplateStore& store, UndoManager::Filing filing) {
        store.restore(restoring, id, filing);
    });
    undoManager.setActionName(QStringLiteral("Edit Template"));
}

void ProtocolTemplateStore::restore(TemplateDraft restoring, std::string id, UndoManager::Filing filing)
{
    const auto current = templateWithID(id);
    if (!current) {
        return;  // deleted meanwhile: nothing to restore, nothing to redo
    }
    filing.registerUndo(this, [reverse = TemplateDraft::of(*current), id](ProtocolTemplateStore& store,
                                                                          UndoManager::Filing next) {
        store.restore(reverse, id, next);
    });
    // Joins the queue; the handler does not wait for it.
    [[maybe_unused]] auto started = write(restoring.updatedTemplate(*current, now()));
}

void ProtocolTemplateStore::registerFlagUndo(std::string id, Flag flag, bool restoring, UndoManager& undoManager)
{
    undoManager.registerUndo(this, [id, flag, restoring](ProtocolTemplateStore& store, UndoManager::Filing filing) {
        store.flipBack(id, flag, restoring, filing);
    });
}

void ProtocolTemplateStore::flipBack(std::string id, Flag flag, bool restoring, UndoManager::Filing filing)
{
    filing.registerUndo(this, [id, flag, restoring](ProtocolTemplateStore& store, UndoManager::Filing next) {
        store.flipBack(id, flag, !restoring, next);
    });
    [[maybe_unused]] auto started = setFlag(id, flag, restoring, nullptr);
}
