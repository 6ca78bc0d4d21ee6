#include "Meetings/Database/MeetingsStore.h"

#include "Meetings/Database/MeetingQueries.h"
#include "Meetings/Database/MeetingRecordMapping.h"
#include "Meetings/Database/MeetingStageLadder.h"
#include "Meetings/Database/TextTrimming.h"
#include "Ops/OpsDatabase.h"
#include "Support/Logging.h"
#include "Support/Platform/AppNotificationName.h"
#include "Support/Platform/NotificationBus.h"
#include "Support/SerialQueue.h"

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <QPointer>

#include <chrono>

namespace {

TALLYHOLLOW_LOG(meetingsStoreLog, "MeetingsStore")

jsonenc::Timestamp timestampNow()
{
    return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

// What one load pass reads on the GUI thread before it leaves it.
struct LoadInputs {
    std::filesystem::path outputDir;
    std::map<std::string, MeetingLiveState> live;
    ProcessingDepth depth = ProcessingDepth::protocolFull;
    WorkspaceID workspace;
    std::set<std::string> regenerating;
};

template <class T, class E>
T valueOr(std::expected<T, E> result, T fallback = {})
{
    return result ? std::move(*result) : std::move(fallback);
}

std::set<std::string> incompleteImports(Connection& connection)
{
    const auto records = MeetingsDatabase::imports(connection);
    std::set<std::string> ids;
    if (records) {
        for (const MeetingImport& record : *records) {
            if (!record.ready) {
                ids.insert(record.meetingID);
            }
        }
    }
    return ids;
}

// The file rows of every meeting in `workspace` by meeting id, in the primary key's order, which
// is also the order of the one-meeting read: one statement for the list, not one per meeting.
std::expected<std::map<std::string, std::vector<ArtifactRow>>, DatabaseError> artifactsOfWorkspace(
    Connection& connection, const WorkspaceID& workspace)
{
    const SqlValue args[] = {workspace.rawValue};
    std::map<std::string, std::vector<ArtifactRow>> byMeeting;
    const auto read = meetingqueries::forEachRow(
        connection,
        "SELECT * FROM artifact WHERE meeting_id IN (SELECT id FROM meeting WHERE workspace_id = ?) "
        "ORDER BY meeting_id, kind, rel_path",
        args, [&](const Row& row) -> std::expected<void, DatabaseError> {
            auto artifact = ArtifactRow::read(row);
            if (!artifact) {
                return std::unexpected(artifact.error());
            }
            std::vector<ArtifactRow>& files = byMeeting[artifact->meetingID];
            files.push_back(std::move(*artifact));
            return {};
        });
    if (!read) {
        return std::unexpected(read.error());
    }
    return byMeeting;
}

// Runs on the database queue. Every read that fails leaves its part empty; the next load
// tries again.
std::vector<MeetingRecord> buildRecords(Connection& connection, OpsDatabase* ops, const LoadInputs& in)
{
    const std::vector<MeetingRow> rows = valueOr(MeetingsDatabase::allMeetings(connection, in.workspace));
    MeetingRecordMapping::LadderFacts facts;
    facts.incompleteImportIDs = incompleteImports(connection);
    facts.meetingIDsWithDiarization = valueOr(MeetingsDatabase::meetingIDsWithDiarization(connection));
    facts.slugsAwaitingSpeakerNames = valueOr(MeetingsDatabase::slugsAwaitingSpeakerNames(connection));
    facts.meetingIDsWithSpeakersReviewedElsewhere =
        valueOr(MeetingsDatabase::meetingIDsWithSpeakersReviewedElsewhere(connection));
    facts.meetingIDsNamedFromSavedVoices = valueOr(MeetingsDatabase::meetingIDsNamedFromSavedVoices(connection));
    const std::map<std::string, MeetingStageRuntimes> runtimes =
        ops ? valueOr(ops->stageRuntimeByMeeting()) : std::map<std::string, MeetingStageRuntimes> {};
    const std::map<std::string, std::vector<ArtifactRow>> filesByMeeting =
        valueOr(artifactsOfWorkspace(connection, in.workspace));
    const std::vector<ArtifactRow> noFiles;

    std::vector<MeetingRecord> records;
    records.reserve(rows.size());
    for (const MeetingRow& row : rows) {
        const auto files = filesByMeeting.find(row.id);
        MeetingRecord record = MeetingRecordMapping::record(row, files == filesByMeeting.end() ? noFiles : files->second,
                                                            in.outputDir, facts);

        if (const auto live = in.live.find(row.slug); live != in.live.end()) {
            record.liveStage = live->second.stage;
            record.liveHold = live->second.hold;
            record.liveAwaitingNames = live->second.awaitingNames;
        }
        MeetingStageRuntimes runtime;
        if (row.opsKey) {
            if (const auto stored = runtimes.find(*row.opsKey); stored != runtimes.end()) {
                runtime = stored->second;
            }
        }
        if (in.regenerating.contains(row.slug)) {
            // A regeneration counts as the summary stage running, whatever the journal says.
            runtime.insert_or_assign(MeetingStage::protocolDoc, MeetingStageRuntime::running());
            record.summaryUpdateRunning = record.hasProtocol;
        }
        const MeetingStageInputs inputs = record.stageInputs();
        record.ladder = MeetingStageState::ladder(inputs, in.depth, runtime);
        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace

MeetingsStore::MeetingsStore(std::shared_ptr<MeetingsDatabase> db, Providers providers,
                             std::shared_ptr<OpsDatabase> opsDB, MeetingFileRemover remove, MeetingPurgeFunction purge,
                             NotificationBus& center, QObject* parent)
    : QObject(parent)
    , m_db(std::move(db))
    , m_providers(std::move(providers))
    , m_opsDB(std::move(opsDB))
    , m_remove(std::move(remove))
    , m_purge(std::move(purge))
    , m_worker(std::make_unique<SerialQueue>("com.tallyhollow.meetings-store"))
{
    // Before the first load completes, change notifications are ignored: the views ask for
    // that load themselves.
    const auto reloadAfterChange = [this](const NotificationUserInfo&) {
        if (m_hasScanned) {
            refresh();
        }
    };
    center.observe(AppNotificationName::meetingsDidChange, this, reloadAfterChange);
    center.observe(AppNotificationName::meetingStagesDidChange, this, reloadAfterChange);
}

MeetingsStore::~MeetingsStore() = default;

QCoro::Task<> MeetingsStore::refresh()
{
    if (m_isScanning) {
        // However many requests arrive during one load, they cost one more pass.
        m_rescanQueued = true;
        qCInfo(meetingsStoreLog).noquote() << logging::Line("meetings_refresh").field("coalesced", 1);
        co_return;
    }
    setScanning(true);
    const QPointer<MeetingsStore> self(this);
    // Requests made in the same turn of the event loop join this load. A read that is already done
    // when awaited resumes without suspending, so without this wait the load could finish before
    // them and each would start a load of its own.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self) {
        co_return;
    }
    do {
        m_rescanQueued = false;
        LoadInputs inputs {
            .outputDir = m_providers.outputDir ? m_providers.outputDir() : std::filesystem::path {},
            .live = m_providers.activeStages ? m_providers.activeStages() : std::map<std::string, MeetingLiveState> {},
            .depth = m_providers.depth ? m_providers.depth() : ProcessingDepth::protocolFull,
            .workspace = m_providers.workspace ? m_providers.workspace() : WorkspaceID::personal(),
            .regenerating = m_providers.regeneratingSlugs ? m_providers.regeneratingSlugs() : std::set<std::string> {},
        };
        const std::size_t liveCount = inputs.live.size();
        // Made before the co_await: GCC 12 destroys temporaries of a co_await expression twice.
        // Handed over behind a pointer: the future gives its result back as a copy, and a copy of
        // thousands of records is a stall on the GUI thread.
        auto loaded = m_db->queue().readAsync([ops = m_opsDB, inputs = std::move(inputs)](Connection& connection) {
            return std::make_shared<std::vector<MeetingRecord>>(buildRecords(connection, ops.get(), inputs));
        });
        const std::shared_ptr<std::vector<MeetingRecord>> built = co_await loaded;
        std::vector<MeetingRecord> records = std::move(*built);
        if (!self) {
            co_return;  // the store went away while the load ran
        }
        qCInfo(meetingsStoreLog).noquote() << logging::Line("meetings_refresh")
                                                  .field("loaded", records.size())
                                                  .field("live", liveCount)
                                                  .field("cancelled", 0);
        setMeetings(std::move(records));
        if (!m_hasScanned) {
            m_hasScanned = true;
            Q_EMIT hasScannedChanged();
        }
    } while (m_rescanQueued);
    setScanning(false);
}

QCoro::Task<> MeetingsStore::ensureLoaded()
{
    if (m_hasScanned) {
        qCDebug(meetingsStoreLog).noquote() << logging::Line("meetings_ensure_loaded").field("skipped", "already_scanned");
        co_return;
    }
    qCInfo(meetingsStoreLog).noquote() << logging::Line("meetings_ensure_loaded").note("starting_first_scan");
    co_await refresh();
}

std::optional<MeetingRecord> MeetingsStore::record(std::string_view slug) const
{
    for (const MeetingRecord& record : m_meetings) {
        if (record.slug == slug) {
            return record;
        }
    }
    return std::nullopt;
}

QCoro::Task<> MeetingsStore::deleteMeeting(MeetingRecord record)
{
    const auto live = m_providers.activeStages ? m_providers.activeStages() : std::map<std::string, MeetingLiveState> {};
    if (live.contains(record.slug)) {
        setLastError("\"" + record.title + "\" is still being processed. Try again when it finishes.");
        co_return;
    }
    MeetingPurgeRequest request {
        .slug = record.slug,
        .db = m_db,
        .ops = m_opsDB,
        .outputDir = m_providers.outputDir ? m_providers.outputDir() : std::filesystem::path {},
        .stagingPaths = {},
        .remove = m_remove,
        .now = timestampNow(),
    };
    const QPointer<MeetingsStore> self(this);
    auto purged = m_worker->submit([purge = m_purge, request = std::move(request)] { return purge(request); });
    const MeetingPurgeOutcome outcome = co_await purged;
    if (!self) {
        co_return;
    }
    if (outcome.registryUnreadable) {
        setLastError("Couldn't read this meeting's file list. Nothing was deleted.");
        qCCritical(meetingsStoreLog).noquote() << logging::Line("meeting_delete_registry_unreadable");
    } else if (outcome.meetingNotRemoved) {
        setLastError("Couldn't delete this meeting. Nothing was removed.");
        qCCritical(meetingsStoreLog).noquote() << logging::Line("meeting_delete_cascade_failed");
    } else if (outcome.failed > 0) {
        setLastError("Deleted, but " + std::to_string(outcome.failed) + " file(s) couldn't be removed yet. "
                     + "Tallyhollow will retry them.");
        qCCritical(meetingsStoreLog).noquote()
            << logging::Line("meeting_delete_files_pending").field("count", outcome.failed);
    } else {
        qCInfo(meetingsStoreLog).noquote()
            << logging::Line("meeting_delete").field("files", outcome.attempted).field("failed", 0);
        setLastError(std::nullopt);
    }
    co_await refresh();
}

QCoro::Task<> MeetingsStore::rename(MeetingRecord record, std::string title)
{
    const std::string trimmed(texttrim::trimWhitespaceAndNewlines(title));
    if (trimmed.empty()) {
        co_return;
    }
    const QPointer<MeetingsStore> self(this);
    auto written = m_worker->submit([db = m_db, slug = record.slug, trimmed, at = timestampNow()] {
        const auto changed = db->updateTitle(slug, trimmed, at);
        return changed && *changed;  // an error counts as not renamed
    });
    const bool renamed = co_await written;
    if (!self) {
        co_return;
    }
    if (!renamed) {
        setLastError("Couldn't rename the meeting. Try again.");
        qCCritical(meetingsStoreLog).noquote() << logging::Line("meeting_rename_failed");
        co_return;
    }
    setLastError(std::nullopt);
    co_await refresh();
}

std::expected<std::vector<std::filesystem::path>, MeetingsDatabaseError> MeetingsStore::registeredFiles(
    std::string_view slug, MeetingsDatabase& db, const std::filesystem::path& outputDir)
{
    const auto meeting = db.meetingBySlug(slug);
    if (!meeting) {
        return std::unexpected(meeting.error());
    }
    if (!*meeting) {
        return std::vector<std::filesystem::path> {};
    }
    const auto files = db.artifacts((*meeting)->id);
    if (!files) {
        return std::unexpected(files.error());
    }
    std::vector<std::filesystem::path> urls;
    std::set<std::string> seen;
    for (const ArtifactRow& file : *files) {
        std::filesystem::path url = outputDir / file.relPath;
        if (seen.insert(url.lexically_normal().string()).second) {
            urls.push_back(std::move(url));  // as resolved, not normalised
        }
    }
    return urls;
}

void MeetingsStore::setMeetings(std::vector<MeetingRecord> records)
{
    if (records == m_meetings) {
        return;  // an unchanged list is not published again
    }
    m_meetings = std::move(records);
    Q_EMIT meetingsChanged();
}

void MeetingsStore::setScanning(bool scanning)
{
    if (m_isScanning == scanning) {
        return;
    }
    m_isScanning = scanning;
    Q_EMIT isScanningChanged();
}

void MeetingsStore::setLastError(std::optional<std::string> error)
{
    if (m_lastError == error) {
        return;
    }
    m_lastError = std::move(error);
    Q_EMIT lastErrorChanged();
}
