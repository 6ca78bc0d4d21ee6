#include "Meetings/Operations/WorkspaceRemoval.h"

#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/Database/RowCoding.h"
#include "Meetings/Operations/MeetingPurge.h"
#include "Meetings/People/SpeakerProfiles.h"
#include "Support/Logging.h"
#include "Support/Platform/AppNotificationName.h"
#include "Support/Platform/NotificationBus.h"
#include "Support/WorkerThreads.h"

#include <array>
#include <set>
#include <string_view>

TALLYHOLLOW_LOG(workspaceRemovalLog, "WorkspaceRemovalService")

namespace {

jsonenc::Timestamp currentTime()
{
    return std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

WorkspacePersistenceError databaseFailure(DatabaseError error)
{
    return WorkspacePersistenceError {WorkspacePersistenceError::Kind::database, std::move(error)};
}

std::string counted(std::int64_t count, std::string_view noun)
{
    return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

std::expected<void, DatabaseError> runAll(Connection& connection, std::string_view prefix,
                                          std::span<const std::string_view> tables, std::string_view suffix,
                                          SqlBindings bindings)
{
    for (const std::string_view table : tables) {
        const std::string sql = std::string(prefix) + std::string(table) + std::string(suffix);
        if (const auto done = connection.run(sql, bindings); !done) {
            return std::unexpected(done.error());
        }
    }
    return {};
}

// The source's spellings that the destination already has stay with the destination's term;
// a source term left without spellings goes. Terms are never merged by their correct form.
std::expected<void, DatabaseError> moveTerminology(Connection& connection, const WorkspaceID& from, const WorkspaceID& to)
{
    auto statement = connection.prepare(
        "DELETE FROM terminology_variant WHERE workspace_id = :source AND normalized_text IN "
        "(SELECT normalized_text FROM terminology_variant WHERE workspace_id = :destination)");
    if (!statement) {
        return std::unexpected(statement.error());
    }
    statement->bind(":source", from.rawValue).bind(":destination", to.rawValue);
    if (const auto done = statement->run(); !done) {
        return done;
    }
    if (const auto done = connection.run("DELETE FROM terminology_entry WHERE workspace_id = ? AND id NOT IN "
                                         "(SELECT entry_id FROM terminology_variant)",
                                         {from.rawValue});
        !done) {
        return std::unexpected(done.error());
    }
    constexpr std::array<std::string_view, 2> tables {"terminology_variant", "terminology_entry"};
    return runAll(connection, "UPDATE ", tables, " SET workspace_id = ? WHERE workspace_id = ?",
                  {to.rawValue, from.rawValue});
}

// The source's saved voices join the destination's, a name the destination already has
// becoming "Name (Source)"; each keeps its person, which moves with it.
std::expected<void, DatabaseError> movePeople(Connection& connection, const WorkspaceID& from, const WorkspaceID& to,
                                              const std::optional<std::string>& sourceName, jsonenc::Timestamp now)
{
    auto moving = people::readProfiles(from, connection);
    if (!moving) {
        return std::unexpected(moving.error());
    }
    if (moving->empty()) {
        return {};
    }
    auto speakers = people::readProfiles(to, connection);
    if (!speakers) {
        return std::unexpected(speakers.error());
    }
    std::set<std::string> avoiding;
    for (const StoredSpeaker& speaker : *speakers) {
        avoiding.insert(speaker.name);
    }
    for (StoredSpeaker& speaker : *moving) {
        if (avoiding.contains(speaker.name)) {
            speaker.name = disambiguatedVoiceName(speaker.name, sourceName, avoiding);
        }
        avoiding.insert(speaker.name);
        speakers->push_back(std::move(speaker));
    }
    const SpeakerProfileWriteContext context {{}, std::nullopt, {}, now, std::nullopt};
    if (const auto written = people::writeProfiles(*speakers, to, connection, context); !written) {
        return written;
    }
    return people::writeProfiles({}, from, connection, context);
}

}  // namespace

std::string WorkspaceRemovalRefusal::message() const
{
    switch (kind) {
    case Kind::personalWorkspace:
        return "Personal can't be deleted.";
    case Kind::busy:
        return counted(count, "recording") + " from this workspace " + (count == 1 ? "is" : "are")
            + " still processing. Try again when the queue is empty.";
    case Kind::filesPending:
        return "Workspace deleted. " + counted(count, "file") + " couldn't be removed yet. Tallyhollow will retry.";
    case Kind::failed:
        switch (partial) {
        case Partial::nothing:
            return "Couldn't delete the workspace. Nothing was changed.";
        case Partial::contentMoved:
            return "Couldn't delete the workspace. Its content was moved to Personal.";
        case Partial::someMeetingsDeleted:
            return "Couldn't delete the workspace. Some of its meetings were deleted; the rest are still there.";
        }
    }
    return {};
}

namespace Workspaces {

std::expected<void, WorkspacePersistenceError> moveWorkspaceContent(MeetingsDatabase& db, const WorkspaceID& from,
                                                                    const WorkspaceID& to, jsonenc::Timestamp now)
{
    if (from == to) {
        return {};
    }
    const auto moved = db.queue().write([&](Connection& connection) -> std::expected<void, DatabaseError> {
        const auto sourceName = connection.scalar("SELECT name FROM workspace WHERE id = ?", {from.rawValue});
        if (!sourceName) {
            return std::unexpected(sourceName.error());
        }
        std::optional<std::string> name;
        if (*sourceName) {
            if (const auto* text = std::get_if<std::string>(&**sourceName)) {
                name = *text;
            }
        }
        if (const auto done = movePeople(connection, from, to, name, now); !done) {
            return done;
        }
        if (const auto done = moveTerminology(connection, from, to); !done) {
            return done;
        }
        constexpr std::array<std::string_view, 4> tables {"meeting", "protocol_template", "recognition_event", "job_meta"};
        if (const auto done = runAll(connection, "UPDATE ", tables, " SET workspace_id = ? WHERE workspace_id = ?",
                                     {to.rawValue, from.rawValue});
            !done) {
            return done;
        }
        const auto touched = connection.run("UPDATE workspace SET updated_at = ? WHERE id = ?",
                                            {rowcoding::date(now), to.rawValue});
        if (!touched) {
            return std::unexpected(touched.error());
        }
        return {};
    });
    if (!moved) {
        return std::unexpected(databaseFailure(moved.error()));
    }
    return {};
}

std::expected<void, WorkspacePersistenceError> deleteWorkspace(MeetingsDatabase& db, const WorkspaceID& id,
                                                               jsonenc::Timestamp now)
{
    if (id == WorkspaceID::personal()) {
        return std::unexpected(WorkspacePersistenceError {WorkspacePersistenceError::Kind::personalIsUndeletable});
    }
    const auto deleted = db.queue().write([&](Connection& connection) -> std::expected<void, DatabaseError> {
        // The search index has no foreign key: its rows go by their meetings' rowid blocks.
        if (const auto done = MeetingsDatabase::deleteWorkspaceSearchIndex(connection, id); !done) {
            return done;
        }
        if (const auto done = connection.run("DELETE FROM meeting WHERE workspace_id = ?", {id.rawValue}); !done) {
            return std::unexpected(done.error());
        }
        constexpr std::array<std::string_view, 8> tables {
            "speaker_confirmation", "speaker_recent_sample", "speaker_profile",   "terminology_variant",
            "terminology_entry",    "recognition_event",     "protocol_template", "job_meta"};
        if (const auto done = runAll(connection, "DELETE FROM ", tables, " WHERE workspace_id = ?", {id.rawValue}); !done) {
            return done;
        }
        if (const auto marked = MeetingsDatabase::tombstoneUnreferencedPersons(
                connection, PersonDeletionReason::workspaceDeleted, now);
            !marked) {
            return std::unexpected(marked.error());
        }
        // Last: the other tables refer to it.
        if (const auto done = connection.run("DELETE FROM workspace WHERE id = ?", {id.rawValue}); !done) {
            return std::unexpected(done.error());
        }
        return {};
    });
    if (!deleted) {
        return std::unexpected(databaseFailure(deleted.error()));
    }
    return {};
}

}  // namespace Workspaces

WorkspaceRemovalService::WorkspaceRemovalService(std::shared_ptr<MeetingsDatabase> database,
                                                 OutputDirProvider outputDir, UnfinishedJobsProvider unfinishedJobs,
                                                 MeetingFileRemover remove, std::shared_ptr<OpsDatabase> ops,
                                                 NotificationBus* notifications, QObject* parent)
    : QObject(parent)
    , m_database(std::move(database))
    , m_outputDir(std::move(outputDir))
    , m_unfinishedJobs(std::move(unfinishedJobs))
    , m_remove(std::move(remove))
    , m_ops(std::move(ops))
    , m_notifications(notifications)
{
}

QCoro::Task<std::optional<WorkspaceRemovalRefusal>> WorkspaceRemovalService::remove(WorkspaceID id,
                                                                                    WorkspaceRemovalMode mode)
{
    using Refusal = WorkspaceRemovalRefusal;
    if (id == WorkspaceID::personal()) {
        co_return Refusal {Refusal::Kind::personalWorkspace};
    }
    const auto jobs = m_unfinishedJobs();
    if (const auto found = jobs.find(id); found != jobs.end() && found->second > 0) {
        qCInfo(workspaceRemovalLog).noquote()
            << logging::Line("workspace_removal_refused").field("reason", "busy").field("jobs", found->second);
        co_return Refusal {Refusal::Kind::busy, found->second};
    }
    std::optional<Refusal> result;
    if (mode == WorkspaceRemovalMode::deleteEverything) {
        result = co_await deleteEverything(id);
    } else {
        result = co_await moveToPersonal(id);
    }
    if (!result && m_notifications) {
        m_notifications->post(AppNotificationName::meetingsDidChange);
    }
    co_return result;
}

QCoro::Task<std::optional<WorkspaceRemovalRefusal>> WorkspaceRemovalService::moveToPersonal(WorkspaceID id)
{
    enum class Step { nothing, moved, deleted };
    // GCC 12 mis-copies a coroutine parameter captured by a lambda: capture a local instead.
    const WorkspaceID workspace = id;
    // Named, not temporaries: GCC 12 destroys a temporary of a co_await expression wrongly.
    auto work = [db = m_database, workspace] {
        if (!Workspaces::moveWorkspaceContent(*db, workspace, WorkspaceID::personal(), currentTime())) {
            return Step::nothing;
        }
        // Two transactions: a failed deletion leaves the content in Personal and the empty workspace.
        return Workspaces::deleteWorkspace(*db, workspace, currentTime()) ? Step::deleted : Step::moved;
    };
    auto onWorker = awaitOnWorker(std::move(work));
    const Step reached = co_await std::move(onWorker);
    if (reached == Step::deleted) {
        qCInfo(workspaceRemovalLog).noquote() << logging::Line("workspace_moved_to_personal");
        co_return std::nullopt;
    }
    qCCritical(workspaceRemovalLog).noquote() << logging::Line("workspace_move_failed");
    co_return WorkspaceRemovalRefusal {
        WorkspaceRemovalRefusal::Kind::failed, 0,
        reached == Step::moved ? WorkspaceRemovalRefusal::Partial::contentMoved : WorkspaceRemovalRefusal::Partial::nothing};
}

QCoro::Task<std::optional<WorkspaceRemovalRefusal>> WorkspaceRemovalService::deleteEverything(WorkspaceID id)
{
    struct Result {
        bool completed = false;
        std::int64_t pending = 0;
        std::int64_t purged = 0;  // meetings deleted before a failure
    };
    const std::filesystem::path outputDir = m_outputDir();
    const WorkspaceID workspace = id;  // a local, not the parameter (see moveToPersonal)
    // Named, not temporaries: GCC 12 destroys a temporary of a co_await expression wrongly.
    auto work2 = [db = m_database, ops = m_ops, remove = m_remove, workspace, outputDir] {
        Result progress;
        const auto meetings = db->allMeetings(workspace);
        if (!meetings) {
            return progress;
        }
        for (const MeetingRow& meeting : *meetings) {
            const MeetingPurgeOutcome outcome =
                MeetingPurge::purge(MeetingPurgeRequest {meeting.slug, db, ops, outputDir, {}, remove, currentTime()});
            if (outcome.registryUnreadable || outcome.meetingNotRemoved) {
                return progress;
            }
            progress.pending += outcome.failed;
            ++progress.purged;
        }
        progress.completed = bool(Workspaces::deleteWorkspace(*db, workspace, currentTime()));
        return progress;
    };
    auto onWorker2 = awaitOnWorker(std::move(work2));
    const Result result = co_await std::move(onWorker2);
    if (!result.completed) {
        qCCritical(workspaceRemovalLog).noquote() << logging::Line("workspace_delete_failed");
        co_return WorkspaceRemovalRefusal {WorkspaceRemovalRefusal::Kind::failed, 0,
                                           result.purged > 0 ? WorkspaceRemovalRefusal::Partial::someMeetingsDeleted
                                                             : WorkspaceRemovalRefusal::Partial::nothing};
    }
    if (result.pending < 1) {
        qCInfo(workspaceRemovalLog).noquote() << logging::Line("workspace_deleted");
        co_return std::nullopt;
    }
    qCCritical(workspaceRemovalLog).noquote() << logging::Line("workspace_delete_files_pending").field("count", result.pending);
    co_return WorkspaceRemovalRefusal {WorkspaceRemovalRefusal::Kind::filesPending, result.pending};
}
