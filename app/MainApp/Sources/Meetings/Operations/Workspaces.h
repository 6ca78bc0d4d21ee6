#pragma once

#include "Meetings/Database/Workspace.h"
#include "Support/Database/DatabaseError.h"

#include <qcoro/qcorotask.h>

#include <QObject>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class MeetingsDatabase;

// A workspace write that is refused, or a database failure.
struct WorkspacePersistenceError {
    enum class Kind { emptyName, personalIsUndeletable, database };
    Kind kind = Kind::emptyName;
    std::optional<DatabaseError> database {};  // for `database`

    std::string userMessage() const;
    friend bool operator==(const WorkspacePersistenceError&, const WorkspacePersistenceError&) = default;
};

struct WorkspaceContentCounts {
    std::int64_t meetings = 0;
    std::int64_t people = 0;  // saved voices
    std::int64_t terms = 0;  // dictionary terms
    friend bool operator==(const WorkspaceContentCounts&, const WorkspaceContentCounts&) = default;
};

// The workspace rows of the meetings database. Each call is one transaction on its queue.
namespace Workspaces {

// Trimmed; refused when nothing is left. No length, character or uniqueness rule.
std::expected<std::string, WorkspacePersistenceError> validName(std::string_view name);

// Appended after the last workspace; an identifier already used fails with the constraint.
std::expected<WorkspaceRecord, WorkspacePersistenceError> createWorkspace(MeetingsDatabase& db, std::string_view name,
                                                                           WorkspaceColor color, const WorkspaceID& id,
                                                                           jsonenc::Timestamp now);
// By sort order, then id.
std::expected<std::vector<WorkspaceRecord>, WorkspacePersistenceError> workspaces(MeetingsDatabase& db);
std::expected<WorkspaceContentCounts, WorkspacePersistenceError> contentCounts(MeetingsDatabase& db, const WorkspaceID& id);
// An unknown id changes nothing and is no error.
std::expected<void, WorkspacePersistenceError> updateWorkspace(MeetingsDatabase& db, const WorkspaceID& id, std::string_view name,
                                                               WorkspaceColor color, jsonenc::Timestamp now);
// The requested ids that exist, in that order, then the others in their order, numbered from 0.
std::expected<void, WorkspacePersistenceError> reorderWorkspaces(MeetingsDatabase& db, std::span<const WorkspaceID> order,
                                                                 jsonenc::Timestamp now);

}  // namespace Workspaces

// Every workspace in list order, on the GUI thread; whoever changes a workspace reloads it.
class WorkspacesStore : public QObject {
    Q_OBJECT

public:
    // Starts loading at once; a failed read gives an empty list.
    explicit WorkspacesStore(std::shared_ptr<MeetingsDatabase> database, QObject* parent = nullptr);

    const std::vector<WorkspaceRecord>& workspaces() const noexcept { return m_workspaces; }
    // A list read after every reload started so far: a reload still under way is dropped.
    void setWorkspaces(std::vector<WorkspaceRecord> workspaces);
    std::optional<WorkspaceRecord> workspace(const WorkspaceID& id) const;
    QCoro::Task<> reload();

Q_SIGNALS:
    void workspacesChanged();

private:
    void show(std::vector<WorkspaceRecord> workspaces);

    std::shared_ptr<MeetingsDatabase> m_database;
    std::vector<WorkspaceRecord> m_workspaces;
    std::uint64_t m_generation = 0;  // moves on each reload and each list set from outside
};
