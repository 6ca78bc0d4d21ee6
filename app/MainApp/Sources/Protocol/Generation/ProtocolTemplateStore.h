#pragma once

#include "Meetings/Database/ProtocolTemplate.h"
#include "Meetings/Database/Workspace.h"
#include "Protocol/Generation/TemplateDrafts.h"
#include "Support/UndoManager.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class MeetingsDatabase;

// An alert of the Templates section.
struct TemplateFailure {
    std::string title;
    std::string message;
    friend bool operator==(const TemplateFailure&, const TemplateFailure&) = default;
};

// The templates behind the Templates section: the built-ins and the active workspace's own,
// the search, and every change the section offers. Changes reach the database one at a time
// in the order asked for, update the list in place and, for edits and switches, can be undone.
// Lives on the GUI thread; database work runs on worker threads.
class ProtocolTemplateStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool isMutating READ isMutating NOTIFY isMutatingChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)

public:
    using WorkspaceProvider = std::function<WorkspaceID()>;

    ProtocolTemplateStore(std::shared_ptr<MeetingsDatabase> database, WorkspaceProvider workspaceProvider,
                          QObject* parent = nullptr);
    ~ProtocolTemplateStore() override;

    const std::vector<ProtocolTemplate>& templates() const noexcept { return m_templates; }
    const std::vector<ProtocolTemplate>& visibleTemplates() const noexcept { return m_visible; }
    bool isLoading() const noexcept { return m_isLoading; }
    bool isMutating() const noexcept { return m_isMutating; }
    QString searchText() const { return m_searchText; }
    void setSearchText(const QString& text);
    const std::optional<TemplateFailure>& failure() const noexcept { return m_failure; }
    void setFailure(std::optional<TemplateFailure> failure);

    // Skipped while a load or a change runs.
    QCoro::Task<void> reload();
    std::optional<ProtocolTemplate> templateWithID(const std::string& id) const;
    QCoro::Task<std::optional<ProtocolTemplate>> create(TemplateDraft draft);
    QCoro::Task<std::optional<ProtocolTemplate>> duplicate(ProtocolTemplate source);
    QCoro::Task<std::optional<ProtocolTemplate>> update(ProtocolTemplate original, TemplateDraft edited,
                                                        UndoManager* undoManager);
    QCoro::Task<bool> remove(ProtocolTemplate doomed);
    QCoro::Task<bool> setEnabled(std::string id, bool isEnabled, UndoManager* undoManager);
    QCoro::Task<bool> setAutoDetect(std::string id, bool autoDetect, UndoManager* undoManager);

Q_SIGNALS:
    void templatesChanged();
    void visibleTemplatesChanged();
    void isLoadingChanged();
    void isMutatingChanged();
    void searchTextChanged();
    void failureChanged();
    // A queued change finished; the next may start.
    void changeFinished();

private:
    enum class Flag { enabled, autoDetect };

    template <class R>
    QCoro::Task<R> serialized(std::function<QCoro::Task<R>()> change);
    QCoro::Task<std::optional<ProtocolTemplate>> write(ProtocolTemplate edited);
    QCoro::Task<bool> setFlag(std::string id, Flag flag, bool value, UndoManager* undoManager);
    void replaceOrAppend(const ProtocolTemplate& stored);
    QCoro::Task<void> reloadAfterMutation();
    void registerRestore(TemplateDraft restoring, std::string id, UndoManager& undoManager);
    void restore(TemplateDraft restoring, std::string id, UndoManager::Filing filing);
    void registerFlagUndo(std::string id, Flag flag, bool restoring, UndoManager& undoManager);
    void flipBack(std::string id, Flag flag, bool restoring, UndoManager::Filing filing);
    void setTemplates(std::vector<ProtocolTemplate> templates);
    void setMutating(bool value);
    void fail(std::string title, std::string message);

    std::shared_ptr<MeetingsDatabase> m_database;
    WorkspaceProvider m_workspaceProvider;
    std::vector<ProtocolTemplate> m_templates;
    std::vector<ProtocolTemplate> m_visible;
    QString m_searchText;
    bool m_isLoading = false;
    bool m_isMutating = false;
    std::optional<TemplateFailure> m_failure;
    std::uint64_t m_nextTicket = 0;  // the turn the next change gets
    std::uint64_t m_serving = 0;  // the turn that may run now
};
