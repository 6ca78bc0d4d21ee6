#include "Offload/Engine/OffloadCoordinator.h"

#include "Meetings/Database/MeetingsDatabase.h"
#include "Offload/Engine/AudioTransferQueue.h"
#include "Support/WorkerThreads.h"

#include <QPointer>

#include <algorithm>

namespace {

DestinationPtr buildDestination(const OffloadPlayback& playback, const std::string& id)
{
    if (!playback.destinations) return {};
    auto built = playback.destinations(id);
    return built ? *built : DestinationPtr();
}

}  // namespace

OffloadCoordinator::OffloadCoordinator(OffloadPlayback playback, ActiveID activeDestinationID, Toast toast,
                                       ExportAudio exportAudio, QObject* parent)
    : QObject(parent),
      m_playback(std::move(playback)),
      m_activeID(std::move(activeDestinationID)),
      m_toast(std::move(toast)),
      m_exportAudio(std::move(exportAudio))
{
}

OffloadCoordinator::~OffloadCoordinator()
{
    for (auto& [slug, token] : m_moves) token.cancel();
    for (auto& [slug, token] : m_downloads) token.cancel();
    if (m_recovery) m_recovery->cancel();
}

std::optional<OffloadCoordinator::Activity> OffloadCoordinator::activity(const std::string& slug) const
{
    const auto found = m_activity.find(slug);
    if (found == m_activity.end()) return std::nullopt;
    return found->second;
}

void OffloadCoordinator::setActivity(const std::string& slug, std::optional<Activity> activity)
{
    const auto found = m_activity.find(slug);
    if (!activity) {
        if (found == m_activity.end()) return;
        m_activity.erase(found);
    } else {
        if (found != m_activity.end() && found->second == *activity) return;
        m_activity[slug] = *activity;
    }
    Q_EMIT activityChanged();
}

OffloadCoordinator::RecordingMenu OffloadCoordinator::menuFor(const MeetingRecord& record, const MenuFacts& facts)
{
    RecordingMenu menu;
    const auto localChoices = [&] {
        menu.canMove = facts.activeDestinationName.has_value();
        menu.destinationName = facts.activeDestinationName;
        menu.needsDestination = !facts.activeDestinationName;
    };
    switch (record.audioLocation.kind()) {
    case MeetingAudioLocation::Kind::absent:
        break;
    case MeetingAudioLocation::Kind::local:
        localChoices();
        menu.canExport = true;
        break;
    case MeetingAudioLocation::Kind::offloaded:
        menu.canDownload = !facts.destinationReadsInPlace.value_or(false);
        menu.canExport = true;
        break;
    }
    if (facts.hasLocalAudio) localChoices();
    return menu;
}

std::string OffloadCoordinator::moveSummary(int moved, int incomplete, int canceled,
                                            const std::optional<std::string>& message)
{
    return "Moved: " + std::to_string(moved) + " meetings. Incomplete: " + std::to_string(incomplete) +
           ". Canceled: " + std::to_string(canceled) + ". " + message.value_or("");
}

std::optional<std::string> OffloadCoordinator::activeDestinationName(const OffloadPlayback& playback,
                                                                    const std::optional<std::string>& id)
{
    if (!id) return std::nullopt;
    const auto row = playback.db->offloadDestination(*id);
    if (!row || !*row) return std::nullopt;
    const auto summary = OffloadDestinationStore::summaryOf(**row);
    if (!summary) return std::nullopt;
    return summary->displayName;
}

OffloadCoordinator::MenuFacts OffloadCoordinator::menuFacts(const OffloadPlayback& playback,
                                                            const std::optional<std::string>& activeID,
                                                            const MeetingRecord& record)
{
    MenuFacts facts;
    facts.activeDestinationName = activeDestinationName(playback, activeID);
    const auto meeting = playback.db->meetingBySlug(record.slug);
    if (meeting && *meeting) {
        const auto local = playback.db->localAudioArtifacts((*meeting)->id);
        facts.hasLocalAudio = local && !local->empty();
    } else {
        facts.hasLocalAudio = record.audioLocation.kind() == MeetingAudioLocation::Kind::local;
    }
    if (record.audioLocation.kind() == MeetingAudioLocation::Kind::offloaded) {
        const auto row = playback.db->offloadDestination(record.audioLocation.destinationID());
        if (row && *row) {
            if (const auto summary = OffloadDestinationStore::summaryOf(**row)) {
                facts.destinationReadsInPlace = summary->capabilities.canReadInPlace;
            }
        }
    }
    return facts;
}

QCoro::Task<OffloadCoordinator::RecordingMenu> OffloadCoordinator::recordingMenu(MeetingRecord record)
{
    auto read = [record, playback = m_playback, activeID = m_activeID()] { return menuFacts(playback, activeID, record); };
    auto reading = awaitOnWorker(std::move(read));
    const MenuFacts facts = co_await std::move(reading);
    co_return menuFor(record, facts);
}

void OffloadCoordinator::moveNow(std::vector<MeetingRecord> records)
{
    std::erase_if(m_tasks, [](const QCoro::Task<>& task) { return task.isReady(); });
    // Claimed now, so a second request before the first's reads end skips these meetings.
    std::vector<std::string> slugs;
    for (const MeetingRecord& record : records) {
        if (!m_activity.contains(record.slug) &&
            std::ranges::find(slugs, record.slug) == slugs.end()) {
            slugs.push_back(record.slug);
        }
    }
    const std::optional<std::string> id = m_activeID();
    QPointer<OffloadCoordinator> self(this);
    auto start = [](QPointer<OffloadCoordinator> self, std::vector<MeetingRecord> records,
                    std::vector<std::string> slugs, std::optional<std::string> id) -> QCoro::Task<> {
        const OffloadPlayback playback = self->m_playback;
        struct Read {
            DestinationPtr destination;
            std::optional<std::string> name;
            std::vector<std::string> local;
        };
        auto read = [playback, records, slugs, id] {
            Read result;
            if (!id) return result;
            result.destination = buildDestination(playback, *id);
            result.name = activeDestinationName(playback, id);
            for (const MeetingRecord& record : records) {
                if (std::ranges::find(slugs, record.slug) == slugs.end()) continue;
                if (menuFacts(playback, id, record).hasLocalAudio) result.local.push_back(record.slug);
            }
            return result;
        };
        auto reading = awaitOnWorker(std::move(read));
        Read found = co_await std::move(reading);
        if (!self) co_return;
        if (!found.destination || !found.name) {
            for (const std::string& slug : slugs) {
                const auto claim = self->activity(slug);
                if (claim && claim->kind == Activity::Kind::moving && claim->destinationName.empty()) {
                    self->setActivity(slug, std::nullopt);
                }
            }
            self->m_toast("Connect a destination in Settings before moving recordings.");
            Q_EMIT self->moveSummaryShown();
            co_return;
        }
        auto running = self->runMoves(std::move(slugs), std::move(found.local), found.destination, *found.name);
        co_await std::move(running);
    };
    for (const std::string& slug : slugs) {
        // Held until the reads decide; a meeting with no local files leaves again.
        m_activity.emplace(slug, Activity {Activity::Kind::moving, {}});
    }
    auto task = start(self, std::move(records), slugs, id);
    m_tasks.push_back(std::move(task));
    Q_EMIT activityChanged();
}

QCoro::Task<> OffloadCoordinator::runMoves(std::vector<std::string> claimed, std::vector<std::string> slugs,
                                           DestinationPtr destination, std::string name)
{
    QPointer<OffloadCoordinator> self(this);
    // This request's claims on meetings that turned out to have nothing here are let go.
    for (const std::string& slug : claimed) {
        if (std::ranges::find(slugs, slug) == slugs.end()) m_activity.erase(slug);
    }
    std::vector<std::pair<std::string, QCoro::Task<MeetingAudioOffload::Outcome>>> started;
    for (const std::string& slug : slugs) {
        m_activity[slug] = Activity {Activity::Kind::moving, name};
        const CancellationToken cancel;
        m_moves[slug] = cancel;
        m_moveDestinations[slug] = destination->id();
        auto move = [](OffloadPlayback playback, std::string slug, DestinationPtr destination,
                       MeetingAudioOffload::FileRemover remove, CancellationToken cancel)
            -> QCoro::Task<MeetingAudioOffload::Outcome> {
            auto db = playback.db;
            auto findID = [db, slug]() -> std::optional<std::string> {
                const auto meeting = db->meetingBySlug(slug);
                if (!meeting || !*meeting) return std::nullopt;
                return (*meeting)->id;
            };
            auto finding = awaitOnWorker(std::move(findID));
            const auto meetingID = co_await std::move(finding);
            if (!meetingID || !playback.queue) co_return MeetingAudioOffload::Outcome {0, 1, false, 0, false, std::nullopt};
            MeetingAudioOffload::Request request;
            request.meetingID = *meetingID;
            request.db = db;
            request.storeDir = playback.storeDir;
            request.destination = destination;
            request.now = playback.now();
            request.foreground = true;
            request.keyProvider = playback.keyProvider;
            request.remove = remove;
            request.cancel = cancel;
            auto moving = MeetingAudioOffload::offload(std::move(request), *playback.queue);
            co_return co_await std::move(moving);
        };
        started.emplace_back(slug, move(m_playback, slug, destination, remove, cancel));
    }
    Q_EMIT activityChanged();

    int moved = 0;
    int incomplete = 0;
    int canceled = 0;
    std::optional<std::string> message;
    for (auto& [slug, task] : started) {
        const MeetingAudioOffload::Outcome outcome = co_await std::move(task);
        if (!self) co_return;
        self->m_moves.erase(slug);
        self->m_moveDestinations.erase(slug);
        self->setActivity(slug, std::nullopt);
        if (outcome.cancelled) {
            ++canceled;
        } else if (outcome.failed >= 1 || outcome.registryUnreadable || outcome.cleanupPending >= 1) {
            ++incomplete;
        } else if (outcome.moved >= 1) {
            ++moved;
        }
        if (outcome.failureMessage) message = outcome.failureMessage;
    }
    meetingsDidChange();
    m_toast(moveSummary(moved, incomplete, canceled, message));
    Q_EMIT moveSummaryShown();
}

void OffloadCoordinator::download(const MeetingRecord& record)
{
    std::erase_if(m_tasks, [](const QCoro::Task<>& task) { return task.isReady(); });
    m_tasks.push_back(fetch(record, false));
}

void OffloadCoordinator::exportRecording(const MeetingRecord& record)
{
    std::erase_if(m_tasks, [](const QCoro::Task<>& task) { return task.isReady(); });
    m_tasks.push_back(fetch(record, true));
}

QCoro::Task<> OffloadCoordinator::fetch(MeetingRecord record, bool thenExport)
{
    if (m_activity.contains(record.slug)) co_return;
    QPointer<OffloadCoordinator> self(this);
    const std::string slug = record.slug;
    setActivity(slug, Activity {Activity::Kind::downloading, {}});
    const CancellationToken cancel;
    m_downloads[slug] = cancel;
    auto fetching = m_playback.downloadBack(slug, {ArtifactKind::mix}, cancel);
    const auto fetched = co_await std::move(fetching);
    if (!self) co_return;
    if (fetched) {
        if (thenExport && m_exportAudio) {
            auto exporting = m_exportAudio(record);
            co_await std::move(exporting);
            if (!self) co_return;
        } else if (!thenExport) {
            m_toast("Downloaded. The local copy expires 6 hours after its last use.");
        }
    } else if (fetched.error().kind == DestinationError::Kind::cancelled) {
        m_toast("Download canceled.");
    } else {
        m_toast(fetched.error().userMessage());
    }
    m_downloads.erase(slug);
    setActivity(slug, std::nullopt);
    Q_EMIT downloadFinished(QString::fromStdString(slug));
}

void OffloadCoordinator::cancel(const MeetingRecord& record)
{
    if (m_recovered.contains(record.slug) && m_recovery) m_recovery->cancel();
    if (const auto move = m_moves.find(record.slug); move != m_moves.end()) move->second.cancel();
    if (const auto download = m_downloads.find(record.slug); download != m_downloads.end()) download->second.cancel();
}

void OffloadCoordinator::disconnect(const std::string& destinationID)
{
    if (m_recovery) m_recovery->cancel();
    for (const auto& [slug, id] : m_moveDestinations) {
        if (id == destinationID) {
            if (const auto move = m_moves.find(slug); move != m_moves.end()) move->second.cancel();
        }
    }
    for (auto& [slug, token] : m_downloads) token.cancel();
}

void OffloadCoordinator::resumePendingTransfers()
{
    if (m_recovery) return;
    m_recovery = CancellationToken();
    std::erase_if(m_tasks, [](const QCoro::Task<>& task) { return task.isReady(); });
    m_tasks.push_back(resume());
}

QCoro::Task<> OffloadCoordinator::resume()
{
    QPointer<OffloadCoordinator> self(this);
    const CancellationToken cancel = *m_recovery;
    auto db = m_playback.db;
    auto peek = [db] { return db->pendingAudioTransfers(); };
    auto peeking = awaitOnWorker(std::move(peek));
    const auto pending = co_await std::move(peeking);
    if (!self) co_return;
    if (!pending || pending->empty()) {
        m_recovery.reset();
        Q_EMIT resumeFinished();
        co_return;
    }
    auto activity = [self](const std::string& slug, const std::optional<std::string>& name, bool started) {
        if (!self) return;
        if (started) {
            self->m_recovered.insert(slug);
            self->setActivity(slug, name ? Activity {Activity::Kind::moving, *name}
                                         : Activity {Activity::Kind::downloading, {}});
        } else {
            self->m_recovered.erase(slug);
            self->setActivity(slug, std::nullopt);
        }
    };
    auto resuming = OffloadCacheSweeper::resumeTransfers(m_playback, activity, cancel, remove);
    co_await std::move(resuming);
    if (!self) co_return;
    auto again = [db] { return db->pendingAudioTransfers(); };
    auto reading = awaitOnWorker(std::move(again));
    const auto left = co_await std::move(reading);
    if (!self) co_return;
    if (left && !left->empty()) {
        m_toast("Unfinished moves: " + std::to_string(left->size()) +
                ". Check the destination and retry from the meeting\u2019s Recording menu.");
    }
    m_recovery.reset();
    Q_EMIT resumeFinished();
}
