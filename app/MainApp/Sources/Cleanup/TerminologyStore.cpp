#include "Cleanup/TerminologyStore.h"

#include "Cleanup/DictionaryFormatting.h"
#include "Cleanup/LocalizedText.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Support/UndoManager.h"
#include "Support/WorkerThreads.h"

#include <qcoro/qcorofuture.h>

#include <QFuture>
#include <QPointer>
#include <QPromise>

#include <algorithm>
#include <chrono>

namespace {

using TermRow = TerminologyEntryRow;
using OptionalRow = std::optional<TerminologyEntryRow>;

const DictionaryFailure loadFailed {"Load Failed", "Couldn't load the Dictionary. Try again."};
constexpr const char* couldNotUpdate = "Couldn't update this term. Try again.";

jsonenc::Timestamp systemNow()
{
    return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

QString changeActionName(const DictionaryEntryDraft& draft, const TermRow& original)
{
    const bool sameForm = draft.canonicalText == original.entry.canonicalText;
    const bool sameSpellings = DictionaryFormatting::variants(DictionaryFormatting::editorText(original.entry.variants))
        == DictionaryFormatting::variants(draft.variantsText);
    if (sameForm && !sameSpellings) {
        return QStringLiteral("Change Recognized Spellings");
    }
    if (!sameForm && sameSpellings) {
        return QStringLiteral("Change Correct Form");
    }
    return QStringLiteral("Change Term");
}

}  // namespace

// The end of one queued write: later writes wait for it.
class TerminologyStore::WriteSlot {
public:
    WriteSlot() { m_promise.start(); }
    ~WriteSlot() { finish(); }
    WriteSlot(const WriteSlot&) = delete;
    WriteSlot& operator=(const WriteSlot&) = delete;

    QFuture<void> finished() { return m_promise.future(); }
    void finish()
    {
        if (!m_done) {
            m_done = true;
            m_promise.finish();
        }
    }

private:
    QPromise<void> m_promise;
    bool m_done = false;
};

TerminologyStore::TerminologyStore(std::shared_ptr<MeetingsDatabase> database, WorkspaceProvider workspaceProvider,
                                   QObject* parent, Clock clock)
    : QObject(parent)
    , m_database(std::move(database))
    , m_workspaceProvider(std::move(workspaceProvider))
    , m_clock(clock ? std::move(clock) : Clock(systemNow))
{
}

TerminologyStore::~TerminologyStore() = default;

void TerminologyStore::setSearchText(std::string text)
{
    if (text != m_searchText) {
        m_searchText = std::move(text);
        Q_EMIT searchTextChanged();
    }
    refilter();
}

void TerminologyStore::clearFailure()
{
    setFailure(std::nullopt);
}

std::optional<TerminologyEntryRow> TerminologyStore::entry(std::string_view id) const
{
    const auto found = std::find_if(m_entries.begin(), m_entries.end(), [id](const TermRow& row) { return row.entry.id == id; });
    return found == m_entries.end() ? std::nullopt : OptionalRow(*found);
}

QString TerminologyStore::summaryQt() const
{
    return QString::fromStdString(DictionaryFormatting::summary(m_entries));
}

void TerminologyStore::setEntries(std::vector<TerminologyEntryRow> entries)
{
    if (entries == m_entries) {
        refilter();
        return;
    }
    // The kept positions are brought up to date before anyone hears of the new list, so that
    // no reader meets positions into the old one.
    std::vector<std::size_t> visible = DictionaryFormatting::matching(entries, m_searchText);
    const bool visibleMoved = VisibleTerms(m_entries, m_visibleIndices) != VisibleTerms(entries, visible);
    m_entries = std::move(entries);
    m_visibleIndices = std::move(visible);
    Q_EMIT entriesChanged();
    if (visibleMoved) Q_EMIT visibleEntriesChanged();
}

void TerminologyStore::refilter()
{
    std::vector<std::size_t> visible = DictionaryFormatting::matching(m_entries, m_searchText);
    if (visible != m_visibleIndices) {
        m_visibleIndices = std::move(visible);
        Q_EMIT visibleEntriesChanged();
    }
}

void TerminologyStore::setLoading(bool loading)
{
    if (loading != m_isLoading) {
        m_isLoading = loading;
        Q_EMIT isLoadingChanged();
    }
}

void TerminologyStore::setMutating(bool mutating)
{
    if (mutating != m_isMutating) {
        m_isMutating = mutating;
        Q_EMIT isMutatingChanged();
    }
}

void TerminologyStore::setFailure(std::optional<DictionaryFailure> failure)
{
    if (failure != m_failure) {
        m_failure = std::move(failure);
        Q_EMIT failureChanged();
    }
}

void TerminologyStore::replaceOrAppend(TerminologyEntryRow row)
{
    std::vector<TermRow> entries = m_entries;
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const TermRow& r) { return r.entry.id == row.entry.id; });
    if (found != entries.end()) {
        *found = std::move(row);
    } else {
        entries.push_back(std::move(row));
    }
    std::stable_sort(entries.begin(), entries.end(), [](const TermRow& a, const TermRow& b) {
        const int order = localizedtext::compareIgnoringCase(a.entry.canonicalText, b.entry.canonicalText);
        return order != 0 ? order < 0 : a.entry.id < b.entry.id;
    });
    setEntries(std::move(entries));
}

std::string TerminologyStore::persistenceMessage(const MeetingsDatabaseError& error, bool updating)
{
    if (error.kind == MeetingsDatabaseError::Kind::terminologyRefused) {
        const TerminologyPersistenceError& refusal = error.terminologyRefusal;
        switch (refusal.kind) {
        case TerminologyPersistenceError::Kind::duplicateCanonicalText:
            return refusal.existingCanonicalText + " is already in the Dictionary.";
        case TerminologyPersistenceError::Kind::variantConflict:
            return "\xE2\x80\x9C" + refusal.variantText + "\xE2\x80\x9D is already recognized as "
                + refusal.existingCanonicalText + ".";
        case TerminologyPersistenceError::Kind::emptyCanonicalText:
        case TerminologyPersistenceError::Kind::emptyVariantText:
        case TerminologyPersistenceError::Kind::duplicateVariant:
        case TerminologyPersistenceError::Kind::invalidRememberedCorrection:
            break;
        }
    }
    return updating ? couldNotUpdate : "Couldn't save this term. Try again.";
}

QCoro::Task<std::optional<std::vector<TerminologyEntryRow>>> TerminologyStore::readEntries()
{
    const WorkspaceID workspace = m_workspaceProvider();
    auto database = m_database;
    auto reading = runOnWorker([database, workspace]() -> std::optional<std::vector<TermRow>> {
        auto rows = database->terminologyEntries(workspace);
        return rows ? std::optional(std::move(*rows)) : std::nullopt;
    });
    co_return co_await reading;
}

QCoro::Task<> TerminologyStore::waitForWrites()
{
    // A load reads after the writes asked for before it, so it never brings back an older list.
    while (auto last = m_lastWrite) {
        auto finished = last->finished();
        co_await finished;
        if (m_lastWrite == last) {
            co_return;
        }
    }
}

QCoro::Task<> TerminologyStore::reload()
{
    if (m_isLoading || m_isMutating) {
        co_return;
    }
    QPointer<TerminologyStore> self(this);
    setLoading(true);
    std::optional<std::vector<TermRow>> rows;
    for (;;) {
        auto waiting = waitForWrites();
        co_await std::move(waiting);
        if (!self) {
            co_return;
        }
        const auto writeBefore = m_lastWrite;
        auto reading = readEntries();
        rows = co_await std::move(reading);
        if (!self) {
            co_return;
        }
        if (m_lastWrite == writeBefore) {
            break;  // no write started while reading
        }
    }
    setLoading(false);
    if (rows) {
        setEntries(std::move(*rows));
    } else {
        setFailure(loadFailed);
    }
}

QCoro::Task<> TerminologyStore::reloadAfterMutation()
{
    QPointer<TerminologyStore> self(this);
    auto reading = readEntries();
    auto rows = co_await std::move(reading);
    if (self && rows) {
        setEntries(std::move(*rows));
    }
}

template <class R>
QCoro::Task<R> TerminologyStore::serialized(std::function<QCoro::Task<R>()> operation)
{
    QPointer<TerminologyStore> self(this);
    const auto predecessor = m_lastWrite;
    const auto mine = std::make_shared<WriteSlot>();
    m_lastWrite = mine;
    struct FinishOnExit {
        std::shared_ptr<WriteSlot> slot;
        ~FinishOnExit() { slot->finish(); }
    } finishOnExit {mine};
    if (predecessor) {
        auto finished = predecessor->finished();
        co_await finished;
        if (!self) {
            co_return R {};
        }
    }
    setMutating(true);
    auto running = operation();
    R result = co_await std::move(running);
    if (self) {
        setMutating(false);
    }
    co_return result;
}

QCoro::Task<std::optional<TerminologyEntryRow>> TerminologyStore::create(DictionaryEntryDraft draft)
{
    if (!draft.canSave()) {
        co_return std::nullopt;
    }
    QPointer<TerminologyStore> self(this);
    auto operation = [this, self, draft]() -> QCoro::Task<OptionalRow> {
        const std::string canonical = terminologytext::trimmed(draft.canonicalText);
        const std::vector<std::string> spellings = DictionaryFormatting::variants(draft.variantsText);
        const WorkspaceID workspace = m_workspaceProvider();
        const bool enabled = draft.isEnabled;
        const jsonenc::Timestamp now = m_clock();
        auto database = m_database;
        auto saving = runOnWorker([database, canonical, spellings, workspace, enabled, now] {
            return database->createOrMergeTerminologyEntry(canonical, spellings, workspace, enabled, now);
        });
        return [](QPointer<TerminologyStore> store, QFuture<std::expected<TermRow, MeetingsDatabaseError>> saving)
                   -> QCoro::Task<OptionalRow> {
            auto saved = co_await saving;
            if (!store) {
                co_return std::nullopt;
            }
            if (!saved) {
                store->setFailure(DictionaryFailure {"Add Term Failed", persistenceMessage(saved.error(), false)});
                co_return std::nullopt;
            }
            store->replaceOrAppend(*saved);
            co_return *saved;
        }(self, std::move(saving));
    };
    auto queued = serialized<OptionalRow>(std::move(operation));
    co_return co_await std::move(queued);
}

QCoro::Task<bool> TerminologyStore::write(TerminologyEntryRow row)
{
    QPointer<TerminologyStore> self(this);
    auto operation = [this, self, row]() -> QCoro::Task<bool> {
        auto database = m_database;
        auto saving = runOnWorker([database, row] { return database->updateTerminologyEntry(row, row.updatedAt); });
        return [](QPointer<TerminologyStore> store, QFuture<std::expected<bool, MeetingsDatabaseError>> saving,
                  TermRow row) -> QCoro::Task<bool> {
            auto saved = co_await saving;
            if (!store) {
                co_return false;
            }
            if (!saved) {
                store->setFailure(DictionaryFailure {"Change Term Failed", persistenceMessage(saved.error(), true)});
                co_return false;
            }
            if (!*saved) {
                store->setFailure(DictionaryFailure {"Change Term Failed", couldNotUpdate});
                co_return false;
            }
            store->replaceOrAppend(std::move(row));
            co_return true;
        }(self, std::move(saving), row);
    };
    auto queued = serialized<bool>(std::move(operation));
    co_return co_await std::move(queued);
}

QCoro::Task<std::optional<TerminologyEntryRow>> TerminologyStore::update(TerminologyEntryRow original,
                                                                         DictionaryEntryDraft draft,
                                                                         UndoManager* undoManager)
{
    if (!draft.canSave()) {
        co_return std::nullopt;
    }
    QPointer<TerminologyStore> self(this);
    QPointer<UndoManager> undo(undoManager);
    TermRow row = draft.updatedEntry(original, m_clock());
    auto writing = write(row);
    const bool saved = co_await std::move(writing);
    if (!saved || !self) {
        co_return std::nullopt;
    }
    if (undo) {
        registerRestore(original, row, changeActionName(draft, original), undo);
    }
    co_return row;
}

void TerminologyStore::registerRestore(TerminologyEntryRow restore, TerminologyEntryRow replacing,
                                       const QString& actionName, UndoManager* undoManager)
{
    // Each run files its own reverse first, so undo registers the redo and redo the next undo.
    struct Restore {
        TermRow restore;
        TermRow replacing;
        void operator()(TerminologyStore& store, UndoManager::Filing filing) const
        {
            filing.registerUndo(&store, Restore {replacing, restore});
            TermRow copy = restore;
            copy.updatedAt = store.m_clock();
            store.write(std::move(copy));  // nobody waits: a failure shows as the store's alert
        }
    };
    undoManager->registerUndo(this, Restore {std::move(restore), std::move(replacing)});
    undoManager->setActionName(actionName);
}

QCoro::Task<bool> TerminologyStore::applyEnabled(std::string id, bool isEnabled)
{
    QPointer<TerminologyStore> self(this);
    auto operation = [this, self, id, isEnabled]() -> QCoro::Task<bool> {
        const jsonenc::Timestamp now = m_clock();
        auto database = m_database;
        auto saving = runOnWorker([database, id, isEnabled, now] {
            const auto changed = database->setTerminologyEntryEnabled(id, isEnabled, now);
            return changed && *changed;
        });
        return [](QPointer<TerminologyStore> store, QFuture<bool> saving, std::string id, bool isEnabled,
                  jsonenc::Timestamp now) -> QCoro::Task<bool> {
            const bool changed = co_await saving;
            if (!store) {
                co_return false;
            }
            if (!changed) {
                store->setFailure(DictionaryFailure {isEnabled ? "Resume Failed" : "Pause Failed",
                                                     "Couldn't change this term's status. Try again."});
                co_return false;
            }
            std::vector<TermRow> entries = store->m_entries;
            const auto found =
                std::find_if(entries.begin(), entries.end(), [&](const TermRow& row) { return row.entry.id == id; });
            if (found == entries.end()) {
                auto reloading = store->reloadAfterMutation();
                co_await std::move(reloading);
                co_return true;
            }
            found->isEnabled = isEnabled;
            found->updatedAt = now;
            store->setEntries(std::move(entries));
            co_return true;
        }(self, std::move(saving), id, isEnabled, now);
    };
    auto queued = serialized<bool>(std::move(operation));
    co_return co_await std::move(queued);
}

QCoro::Task<bool> TerminologyStore::setEnabled(std::string id, bool isEnabled, UndoManager* undoManager)
{
    QPointer<TerminologyStore> self(this);
    QPointer<UndoManager> undo(undoManager);
    auto applying = applyEnabled(id, isEnabled);
    const bool changed = co_await std::move(applying);
    if (changed && self && undo) {
        registerEnabledUndo(id, !isEnabled, isEnabled ? QStringLiteral("Resume Term") : QStringLiteral("Pause Term"), undo);
    }
    co_return changed;
}

void TerminologyStore::registerEnabledUndo(std::string id, bool restoring, const QString& actionName,
                                           UndoManager* undoManager)
{
    struct Toggle {
        std::string id;
        bool restoring;
        void operator()(TerminologyStore& store, UndoManager::Filing filing) const
        {
            filing.registerUndo(&store, Toggle {id, !restoring});
            store.applyEnabled(id, restoring);  // nobody waits
        }
    };
    undoManager->registerUndo(this, Toggle {std::move(id), restoring});
    undoManager->setActionName(actionName);
}

QCoro::Task<bool> TerminologyStore::remove(TerminologyEntryRow row)
{
    QPointer<TerminologyStore> self(this);
    auto operation = [this, self, id = row.entry.id]() -> QCoro::Task<bool> {
        auto database = m_database;
        auto deleting = runOnWorker([database, id] {
            const auto deleted = database->deleteTerminologyEntry(id);
            return deleted && *deleted;
        });
        return [](QPointer<TerminologyStore> store, QFuture<bool> deleting, std::string id) -> QCoro::Task<bool> {
            const bool deleted = co_await deleting;
            if (!store) {
                co_return false;
            }
            if (!deleted) {
                store->setFailure(DictionaryFailure {"Delete Failed", "Couldn't delete this term. Try again."});
                co_return false;
            }
            std::vector<TermRow> entries = store->m_entries;
            std::erase_if(entries, [&](const TermRow& r) { return r.entry.id == id; });
            store->setEntries(std::move(entries));
            co_return true;
        }(self, std::move(deleting), id);
    };
    auto queued = serialized<bool>(std::move(operation));
    co_return co_await std::move(queued);
}
