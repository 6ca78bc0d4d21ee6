#pragma once

#include "Meetings/Database/MeetingPurgeOutcome.h"
#include "Meetings/Operations/Workspaces.h"

#include <qcoro/qcorotask.h>

#include <QObject>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class MeetingsDatabase;
class NotificationBus;
class OpsDatabase;

enum class WorkspaceRemovalMode { moveToPersonal, deleteEverything };

// A removal that was refused, failed or only partly done; none means the workspace is gone.
struct WorkspaceRemovalRefusal {
    enum class Kind { personalWorkspace, busy, filesPending, failed };
    // What a failure had already changed, so the user is not told "nothing was changed" wrongly.
    enum class Partial { nothing, contentMoved, someMeetingsDeleted };
    Kind kind = Kind::failed;
    std::int64_t count = 0;  // busy: unfinished jobs; filesPending: files not removed yet
    Partial partial = Partial::nothing;  // failed

    std::string message() const;
    friend bool operator==(const WorkspaceRemovalRefusal&, const WorkspaceRemovalRefusal&) = default;
};

namespace Workspaces {

// Moves every row of `from` into `to` in one write: saved voices (each keeps its person; a
// name `to` already has becomes "Name (Source)"), dictionary spellings (the destination keeps a spelling both
// have; a term left without spellings goes), meetings, templates, recognition events and job
// rows. Equal ids do nothing.
std::expected<void, WorkspacePersistenceError> moveWorkspaceContent(MeetingsDatabase& db, const WorkspaceID& from,
                                                                    const WorkspaceID& to, jsonenc::Timestamp now);
// Deletes the workspace's rows and then the workspace in one write; persons no saved voice
// refers to any more are marked deleted. Files are not touched. Personal is refused.
std::expected<void, WorkspacePersistenceError> deleteWorkspace(MeetingsDatabase& db, const WorkspaceID& id,
                                                               jsonenc::Timestamp now);

}  // namespace Workspaces

// Removes workspaces for the workspace manager: checks on the GUI thread, the work on a
// worker thread, then a change notification when nothing was refused.
class WorkspaceRemovalService : public QObject {
    Q_OBJECT

public:
    using OutputDirProvider = std::function<std::filesystem::path()>;
    using UnfinishedJobsProvider = std::function<std::map<WorkspaceID, std::int64_t>()>;

    WorkspaceRemovalService(std::shared_ptr<MeetingsDatabase> database, OutputDirProvider outputDir,
                            UnfinishedJobsProvider unfinishedJobs, MeetingFileRemover remove,
                            std::shared_ptr<OpsDatabase> ops, NotificationBus* notifications,
                            QObject* parent = nullptr);

    QCoro::Task<std::optional<WorkspaceRemovalRefusal>> remove(WorkspaceID id, WorkspaceRemovalMode mode);

private:
    QCoro::Task<std::optional<WorkspaceRemovalRefusal>> moveToPersonal(WorkspaceID id);
    QCoro::Task<std::optional<WorkspaceRemovalRefusal>> deleteEverything(WorkspaceID id);

    std::shared_ptr<MeetingsDatabase> m_database;
    OutputDirProvider m_outputDir;
    UnfinishedJobsProvider m_unfinishedJobs;
    MeetingFileRemover m_remove;
    std::shared_ptr<OpsDatabase> m_ops;
    NotificationBus* m_notifications = nullptr;
};
