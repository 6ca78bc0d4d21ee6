#include "Meetings/Operations/MeetingMoveService.h"

#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/Purge/SavedVoicePrune.h"
#include "Support/Logging.h"
#include "Support/Platform/AppNotificationName.h"
#include "Support/Platform/NotificationBus.h"
#include "Support/WorkerThreads.h"
#include "UI/ToastCenter.h"
#include "UI/ToastPresentation.h"

#include <QPointer>

TALLYHOLLOW_LOG(meetingMoveLog, "MeetingMoveService")

namespace {

jsonenc::Timestamp meetingMoveServiceCurrentTime()
{
    return std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

}  // namespace

// --- Wording ------------------------------------------------------------------------------------

std::string MeetingMovePresentation::title() const
{
    if (titles.size() == 1) {
        return "Move \u201C" + titles.front() + "\u201D to " + destinationName + "?";
    }
    return "Move " + std::to_string(titles.size()) + " meetings to " + destinationName + "?";
}

std::string MeetingMovePresentation::confirmTitle() const
{
    if (titles.size() == 1) {
        return "Move to " + destinationName;
    }
    return "Move " + std::to_string(titles.size()) + " Meetings";
}

std::vector<std::string> MeetingMovePresentation::lines() const
{
    std::vector<std::string> result {titles.size() == 1 ? "Speaker names and the summary stay as they are."
                                                        : "Speaker names and summaries stay as they are.",
                                     voicesLine()};
    if (!peopleLosingLastMeeting.empty()) {
        result.push_back(peopleLine());
    }
    return result;
}

std::string MeetingMovePresentation::voicesLine() const
{
    if (titles.size() == 1) {
        std::string line = "Voices saved from this meeting leave " + sourceName + ".";
        if (reviewedMeetingCount >= 1) {
            line += " In " + destinationName + ", the meeting will ask you to review its speakers.";
        }
        return line;
    }
    std::string line = "Voices saved from these meetings leave " + sourceName + ".";
    if (reviewedMeetingCount == 1) {
        line += " 1 of the meetings will ask you to review its speakers in " + destinationName + ".";
    } else if (reviewedMeetingCount > 1) {
        line += " " + std::to_string(reviewedMeetingCount) + " of the meetings will ask you to review their speakers in "
            + destinationName + ".";
    }
    return line;
}

std::string MeetingMovePresentation::peopleLine() const
{
    return joinedNames(peopleLosingLastMeeting) + " won't be recognized in " + sourceName + " anymore."
        + (titles.size() == 1 ? " This was their only meeting there." : " These were the only meetings with that voice.");
}

std::string MeetingMovePresentation::joinedNames(const std::vector<std::string>& names)
{
    switch (names.size()) {
    case 0:
        return {};
    case 1:
        return names.front();
    case 2:
        return names[0] + " and " + names[1];
    default:
        break;
    }
    std::string joined;
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        joined += names[i] + ", ";
    }
    return joined + "and " + names.back();
}

// --- Service ------------------------------------------------------------------------------------

MeetingMoveService::MeetingMoveService(std::shared_ptr<MeetingsDatabase> database, ActiveSlugsProvider activeSlugs,
                                       NotificationBus* notifications, QObject* parent)
    : QObject(parent)
    , m_database(std::move(database))
    , m_activeSlugs(std::move(activeSlugs))
    , m_notifications(notifications)
{
}

void MeetingMoveService::postChange()
{
    if (m_notifications) {
        m_notifications->post(AppNotificationName::meetingsDidChange);
    }
}

QCoro::Task<std::expected<MeetingMovePlan, MeetingMoveError>> MeetingMoveService::plan(std::vector<std::string> slugs,
                                                                                       WorkspaceID to)
{
    // GCC 12 mis-copies coroutine parameters captured by a lambda: capture locals instead.
    std::vector<std::string> requested = std::move(slugs);
    const WorkspaceID destination = to;
    // Named, not temporaries: GCC 12 destroys a temporary of a co_await expression wrongly.
    auto work = [db = m_database, requested, destination] {
        return db->meetingMovePlan(requested, destination);
    };
    auto onWorker = awaitOnWorker(std::move(work));
    co_return co_await std::move(onWorker);
}

QCoro::Task<MeetingMoveOutcome> MeetingMoveService::move(std::vector<std::string> slugs, WorkspaceID to,
                                                         MeetingMovePresentation presentation, ToastCenter* toasts)
{
    std::vector<std::string> requested = std::move(slugs);  // locals for the lambdas (see plan)
    const WorkspaceID destination = to;
    const MeetingMovePresentation wording = std::move(presentation);
    const std::set<std::string> active = m_activeSlugs();
    for (const auto& slug : requested) {
        if (active.contains(slug)) {
            co_return MeetingMoveOutcome {std::nullopt, MeetingMoveError {MeetingMoveError::Kind::inFlight, slug}};
        }
    }
    const QPointer<ToastCenter> toastCenter(toasts);
    // Named, not temporaries: GCC 12 destroys a temporary of a co_await expression wrongly.
    auto work2 = [db = m_database, requested, destination] {
        return db->moveMeetings(requested, destination, meetingMoveServiceCurrentTime());
    };
    auto onWorker2 = awaitOnWorker(std::move(work2));
    auto written = co_await std::move(onWorker2);
    if (!written) {
        // A failing statement stays a database failure, so the user is not told the workspace is gone.
        if (written.error().kind == MeetingMoveError::Kind::database) {
            qCCritical(meetingMoveLog).noquote() << logging::Line("meeting_move_write_failed");
        }
        co_return MeetingMoveOutcome {std::nullopt, written.error()};
    }
    std::vector<std::string> moved;
    for (const auto& [slug, from] : *written) {
        moved.push_back(slug);
    }
    const MeetingMoveToken token {QUuid::createUuid(), sortedCanonically(std::move(moved)), destination};
    postChange();
    m_pending.emplace(token, std::move(*written));

    if (toastCenter) {
        Toast toast;
        toast.message = QString::fromStdString(
            ToastPresentation::moved(int(wording.titles.size()), wording.destinationName));
        const QPointer<MeetingMoveService> self(this);
        toast.action = ToastAction {QStringLiteral("Undo"), [self, token, toastCenter] {
                                        if (!self) {
                                            return;
                                        }
                                        [](QPointer<MeetingMoveService> service, MeetingMoveToken token,
                                           QPointer<ToastCenter> toasts) -> QCoro::Task<> {
                                            const bool undone = co_await service->undo(token);
                                            if (!undone && toasts) {
                                                Toast failed;
                                                failed.message = QStringLiteral("Couldn't move back");
                                                toasts->show(std::move(failed));
                                            }
                                        }(self, token, toastCenter);
                                    }};
        toast.onDismiss = [self, token] {
            if (self) {
                self->commit(token);  // runs on by itself; nothing waits for the prune
            }
        };
        toastCenter->show(std::move(toast));
    }
    co_return MeetingMoveOutcome {token, std::nullopt};
}

QCoro::Task<> MeetingMoveService::commit(MeetingMoveToken token)
{
    if (m_pending.erase(token) == 0) {
        co_return;  // undone, or final already
    }
    const QPointer<MeetingMoveService> self(this);
    // Named, not temporaries: GCC 12 destroys a temporary of a co_await expression wrongly.
    auto work3 = [db = m_database] { return savedvoices::pruneOrphanedSpeakerConfirmations(*db, meetingMoveServiceCurrentTime()); };
    auto onWorker3 = awaitOnWorker(std::move(work3));
    const auto pruned = co_await std::move(onWorker3);
    if (!pruned) {
        qCCritical(meetingMoveLog).noquote() << logging::Line("meeting_move_sweep_failed");
    }
    if (self) {
        postChange();
    }
}

QCoro::Task<bool> MeetingMoveService::undo(MeetingMoveToken requested)
{
    const MeetingMoveToken token = requested;
    const auto found = m_pending.find(token);
    if (found == m_pending.end()) {
        co_return false;
    }
    const std::set<std::string> active = m_activeSlugs();
    for (const auto& slug : token.slugs) {
        if (active.contains(slug)) {
            co_return false;  // stays pending; final when its toast goes
        }
    }
    std::map<WorkspaceID, std::vector<std::string>> groups;
    for (const auto& [slug, from] : found->second) {
        groups[from].push_back(slug);
    }
    m_pending.erase(found);
    const QPointer<MeetingMoveService> self(this);
    // Named, not temporaries: GCC 12 destroys a temporary of a co_await expression wrongly.
    auto work4 = [db = m_database, groups = std::move(groups)] {
        bool ok = true;
        for (const auto& [workspace, slugs] : groups) {
            // One write per former workspace: a group that fails leaves the others going back.
            if (!db->moveMeetings(sortedCanonically(slugs), workspace, meetingMoveServiceCurrentTime())) {
                qCCritical(meetingMoveLog).noquote() << logging::Line("meeting_move_undo_failed");
                ok = false;
            }
        }
        return ok;
    };
    auto onWorker4 = awaitOnWorker(std::move(work4));
    const bool allBack = co_await std::move(onWorker4);
    if (self) {
        postChange();
    }
    co_return allBack;
}
