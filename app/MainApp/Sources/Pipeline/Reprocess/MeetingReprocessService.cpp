#include "Pipeline/Reprocess/MeetingReprocessService.h"

#include "Capture/CaptureEvidence.h"
#include "Offload/OffloadError.h"
#include "Support/JsonEncoding.h"
#include "Support/Logging.h"

#include <QUuid>

#include <algorithm>
#include <cctype>

TALLYHOLLOW_LOG(reprocessLog, "MeetingReprocessService")

namespace {

bool isTrackKind(ArtifactKind kind)
{
    return kind == ArtifactKind::mix || kind == ArtifactKind::app || kind == ArtifactKind::mic;
}

std::optional<MeetingRow> rowBySlug(MeetingsDatabase& database, const std::string& slug)
{
    auto row = database.meetingBySlug(slug);
    return row ? std::move(*row) : std::nullopt;  // a read error counts as no row
}

std::string shortJobID(const QUuid& id)
{
    std::string text = id.toString(QUuid::WithoutBraces).left(8).toStdString();
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

}  // namespace

std::vector<ArtifactKind> reprocessSourceKinds(const std::vector<ArtifactRow>& artifacts)
{
    const auto has = [&](ArtifactKind kind) {
        return std::ranges::any_of(artifacts, [kind](const ArtifactRow& row) { return row.kind == kind; });
    };
    if (has(ArtifactKind::app) && has(ArtifactKind::mic)) {
        return {ArtifactKind::app, ArtifactKind::mic};
    }
    return {ArtifactKind::mix};
}

MeetingReprocessService::MeetingReprocessService(Dependencies dependencies, QObject* parent)
    : QObject(parent), m_deps(std::move(dependencies))
{
    m_poll.setInterval(std::chrono::seconds(1));
    m_poll.setTimerType(Qt::PreciseTimer);
    connect(&m_poll, &QTimer::timeout, this, &MeetingReprocessService::releaseFinished);
}

MeetingReprocessService::~MeetingReprocessService()
{
    *m_alive = false;
}

void MeetingReprocessService::setPollInterval(std::chrono::milliseconds interval)
{
    m_poll.setInterval(interval);
}

bool MeetingReprocessService::holdsLeases(const std::string& slug) const
{
    return std::ranges::any_of(m_held, [&](const Held& held) { return held.slug == slug; });
}

std::optional<MeetingReprocessRefusal> MeetingReprocessService::reprocess(const MeetingRecord& record)
{
    MeetingsDatabase& database = *m_deps.database;
    const std::string& slug = record.slug;

    if (const auto pending = database.pendingImport(slug); pending && *pending && !(*pending)->ready) {
        return MeetingReprocessRefusal::audioMissing;
    }
    if (m_fetching.contains(slug) || m_deps.activeSlugs().contains(slug)) {
        return MeetingReprocessRefusal::alreadyQueued;
    }

    if (const auto row = rowBySlug(database, slug)) {
        const auto moved = database.offloadedAudioArtifacts(row->id);
        const bool fetch =
            moved && std::ranges::any_of(*moved, [](const ArtifactRow& artifact) { return isTrackKind(artifact.kind); });
        if (fetch) {
            if (!m_deps.acquireAudio) {
                qCWarning(reprocessLog).noquote() << logging::Line("meeting_reprocess_fetch_unavailable");
                return MeetingReprocessRefusal::audioMissing;
            }
            m_fetching.insert(slug);
            fetchAndEnqueue(record);
            return std::nullopt;
        }
    }

    const auto row = rowBySlug(database, slug);
    if (!row) {
        return MeetingReprocessRefusal::audioMissing;
    }
    const auto artifacts = database.artifacts(row->id);
    if (!artifacts) {
        return MeetingReprocessRefusal::audioMissing;
    }
    const auto kinds = reprocessSourceKinds(*artifacts);
    const std::filesystem::path outputDir = m_deps.outputDir();
    Leases leases;
    for (const ArtifactRow& artifact : *artifacts) {
        if (std::ranges::find(kinds, artifact.kind) != kinds.end()) {
            leases.push_back(std::make_unique<AudioFileUse::Lease>(outputDir / artifact.relPath));
        }
    }
    if (const auto refused = enqueueLocal(record)) {
        return refused;  // the leases go with this scope
    }
    hold(slug, std::move(leases), false);
    return std::nullopt;
}

QCoro::Task<void> MeetingReprocessService::fetchAndEnqueue(MeetingRecord record)
{
    const std::weak_ptr<bool> alive = m_alive;
    const std::string slug = record.slug;
    const auto row = m_deps.database->meetingBySlug(slug);
    auto artifacts = row ? (*row ? m_deps.database->artifacts((*row)->id)
                                 : std::expected<std::vector<ArtifactRow>, MeetingsDatabaseError> {})
                         : std::unexpected(row.error());
    if (!artifacts || !*row) {
        m_fetching.erase(slug);
        m_deps.onFailure(artifacts ? OffloadError {OffloadError::Kind::missingFile}.userMessage()
                                   : artifacts.error().userMessage());
        co_return;
    }
    const auto kinds = reprocessSourceKinds(*artifacts);
    auto acquired = co_await m_deps.acquireAudio(slug, kinds);
    if (alive.expired() || !*alive.lock()) {
        co_return;
    }
    if (!acquired) {
        m_fetching.erase(slug);
        m_deps.onFailure(acquired.error());
        co_return;
    }
    if (enqueueLocal(record)) {
        m_fetching.erase(slug);
        m_deps.onFailure(OffloadError {OffloadError::Kind::missingFile}.userMessage());
        co_return;  // the leases go with this frame
    }
    hold(slug, std::move(*acquired), true);
}

std::optional<MeetingReprocessRefusal> MeetingReprocessService::enqueueLocal(const MeetingRecord& record)
{
    const auto tracks = resolveAudio(record.slug);
    if (!tracks) {
        return MeetingReprocessRefusal::audioMissing;
    }
    const auto row = rowBySlug(*m_deps.database, record.slug);
    const auto evidence = row ? CaptureEvidenceCodec::decode(row->captureEvidenceJSON) : std::nullopt;

    PipelineJob job;
    job.id = QUuid::createUuid();
    job.meetingTitle = record.title;
    job.appName = record.appName.value_or("");
    job.mixPath = tracks->mix;
    job.appPath = tracks->app;
    job.micPath = tracks->mic;
    job.micDelay = evidence ? evidence->micDelaySeconds.value_or(0) : 0;
    job.captureEvidence = evidence;
    job.enqueuedAt = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
    job.meetingStartTime = record.startedAt;
    job.state = JobState::waiting;
    job.namingSlug = record.slug;
    job.opsKey = PipelineJob::newOpsKey();
    job.workspaceID = record.workspaceID;
    if (const auto again = rowBySlug(*m_deps.database, record.slug); again && again->opsKey) {
        job.opsKey = *again->opsKey;
    }
    qCInfo(reprocessLog).noquote() << logging::Line("meeting_reprocess_enqueued").field("job", shortJobID(job.id));
    m_deps.enqueue(std::move(job));
    return std::nullopt;
}

std::optional<MeetingReprocessService::Tracks> MeetingReprocessService::resolveAudio(const std::string& slug) const
{
    const std::filesystem::path outputDir = m_deps.outputDir();
    const auto row = m_deps.database->meetingBySlug(slug);
    if (!row) {
        qCCritical(reprocessLog).noquote() << logging::Line("meeting_reprocess_registry_unreadable");
        return std::nullopt;
    }
    if (!*row) {
        return std::nullopt;
    }
    const auto artifacts = m_deps.database->artifacts((*row)->id);
    if (!artifacts) {
        qCCritical(reprocessLog).noquote() << logging::Line("meeting_reprocess_registry_unreadable");
        return std::nullopt;
    }
    // Only the first row of each kind counts, even when its file is gone and a later one exists.
    const auto track = [&](ArtifactKind kind) -> std::optional<std::filesystem::path> {
        const auto it = std::ranges::find(*artifacts, kind, &ArtifactRow::kind);
        if (it == artifacts->end()) {
            return std::nullopt;
        }
        std::filesystem::path path = outputDir / it->relPath;
        std::error_code error;
        return std::filesystem::exists(path, error) ? std::optional(std::move(path)) : std::nullopt;
    };
    Tracks tracks {track(ArtifactKind::mix), track(ArtifactKind::app), track(ArtifactKind::mic)};
    if (!tracks.mix && !tracks.app && !tracks.mic) {
        return std::nullopt;
    }
    return tracks;
}

void MeetingReprocessService::hold(std::string slug, Leases leases, bool fetched)
{
    m_held.push_back(Held {std::move(slug), std::move(leases), fetched});
    if (!m_poll.isActive()) {
        m_poll.start();
    }
}

void MeetingReprocessService::releaseFinished()
{
    const auto active = m_deps.activeSlugs();
    std::erase_if(m_held, [&](const Held& held) {
        if (active.contains(held.slug)) {
            return false;
        }
        if (held.fetched) {
            m_fetching.erase(held.slug);
        }
        return true;  // the leases are released as the entry goes
    });
    if (m_held.empty()) {
        m_poll.stop();
    }
}
