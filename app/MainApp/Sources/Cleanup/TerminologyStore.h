#pragma once

#include "Cleanup/DictionaryDraft.h"
#include "Cleanup/DictionaryFormatting.h"
#include "Meetings/Database/TerminologyRows.h"
#include "Meetings/Database/Workspace.h"

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class MeetingsDatabase;
struct MeetingsDatabaseError;
class UndoManager;

// An alert of the Dictionary section.
struct DictionaryFailure {
    std::string title;
    std::string message;
    friend bool operator==(const DictionaryFailure&, const DictionaryFailure&) = default;
};

// The model of the Dictionary section: the active workspace's terms, filtered by the search
// field, and the section's edits. Lives on the GUI thread; database work runs on workers and
// writes run one at a time, in the order asked.
class TerminologyStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString searchText READ searchTextQt WRITE setSearchTextQt NOTIFY searchTextChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool isMutating READ isMutating NOTIFY isMutatingChanged)
    Q_PROPERTY(bool hasFailure READ hasFailure NOTIFY failureChanged)
    Q_PROPERTY(QString failureTitle READ failureTitle NOTIFY failureChanged)
    Q_PROPERTY(QString failureMessage READ failureMessage NOTIFY failureChanged)
    Q_PROPERTY(QString summary READ summaryQt NOTIFY entriesChanged)

public:
    using WorkspaceProvider = std::function<WorkspaceID()>;
    using Clock = std::function<jsonenc::Timestamp()>;

    TerminologyStore(std::shared_ptr<MeetingsDatabase> database, WorkspaceProvider workspaceProvider,
                     QObject* parent = nullptr, Clock clock = {});
    ~TerminologyStore() override;

    const std::vector<TerminologyEntryRow>& entries() const noexcept { return m_entries; }
    // The entries the search text keeps, read in place; valid until the next change.
    VisibleTerms visibleEntries() const noexcept { return {m_entries, m_visibleIndices}; }
    const std::vector<std::size_t>& visibleIndices() const noexcept { return m_visibleIndices; }
    const std::string& searchText() const noexcept { return m_searchText; }
    void setSearchText(std::string text);
    bool isLoading() const noexcept { return m_isLoading; }
    bool isMutating() const noexcept { return m_isMutating; }
    const std::optional<DictionaryFailure>& failure() const noexcept { return m_failure; }
    Q_INVOKABLE void clearFailure();

    std::optional<TerminologyEntryRow> entry(std::string_view id) const;

    QCoro::Task<> reload();
    QCoro::Task<std::optional<TerminologyEntryRow>> create(DictionaryEntryDraft draft);
    QCoro::Task<std::optional<TerminologyEntryRow>> update(TerminologyEntryRow original, DictionaryEntryDraft draft,
                                                           UndoManager* undoManager);
    QCoro::Task<bool> setEnabled(std::string id, bool isEnabled, UndoManager* undoManager);
    QCoro::Task<bool> remove(TerminologyEntryRow row);

    // The alert text of a refused or failed write.
    static std::string persistenceMessage(const MeetingsDatabaseError& error, bool updating);

Q_SIGNALS:
    void entriesChanged();
    void visibleEntriesChanged();
    void searchTextChanged();
    void isLoadingChanged();
    void isMutatingChanged();
    void failureChanged();

private:
    class WriteSlot;

    QString searchTextQt() const { return QString::fromStdString(m_searchText); }
    void setSearchTextQt(const QString& text) { setSearchText(text.toStdString()); }
    bool hasFailure() const noexcept { return m_failure.has_value(); }
    QString failureTitle() const { return m_failure ? QString::fromStdString(m_failure->title) : QString(); }
    QString failureMessage() const { return m_failure ? QString::fromStdString(m_failure->message) : QString(); }
    QString summaryQt() const;

    void setEntries(std::vector<TerminologyEntryRow> entries);
    void refilter();
    void setLoading(bool loading);
    void setMutating(bool mutating);
    void setFailure(std::optional<DictionaryFailure> failure);
    void replaceOrAppend(TerminologyEntryRow row);

    QCoro::Task<std::optional<std::vector<TerminologyEntryRow>>> readEntries();
    QCoro::Task<> reloadAfterMutation();
    QCoro::Task<> waitForWrites();
    // Runs `operation` after every earlier write has finished.
    template <class R>
    QCoro::Task<R> serialized(std::function<QCoro::Task<R>()> operation);
    QCoro::Task<bool> write(TerminologyEntryRow row);
    QCoro::Task<bool> applyEnabled(std::string id, bool isEnabled);
    void registerRestore(TerminologyEntryRow restore, TerminologyEntryRow replacing, const QString& actionName,
                         UndoManager* undoManager);
    void registerEnabledUndo(std::string id, bool restoring, const QString& actionName, UndoManager* undoManager);

    std::vector<TerminologyEntryRow> m_entries;
    std::string m_searchText;
    std::vector<std::size_t> m_visibleIndices;  // positions in m_entries
    bool m_isLoading = false;
    bool m_isMutating = false;
    std::optional<DictionaryFailure> m_failure;
    std::shared_ptr<MeetingsDatabase> m_database;
    WorkspaceProvider m_workspaceProvider;
    Clock m_clock;
    std::shared_ptr<WriteSlot> m_lastWrite;
};
