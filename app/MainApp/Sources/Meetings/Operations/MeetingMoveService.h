#pragma once

#include "Meetings/Database/MeetingMove.h"
#include "Meetings/Database/MeetingMovePlan.h"

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QUuid>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

class MeetingsDatabase;
class NotificationBus;
class ToastCenter;

// The wording of a move's confirmation sheet, filled by the caller from the plan.
struct MeetingMovePresentation {
    std::vector<std::string> titles;  // their number picks singular or plural, here and in the toast
    std::string sourceName;
    std::string destinationName;
    std::int64_t reviewedMeetingCount = 0;
    std::vector<std::string> peopleLosingLastMeeting;  // already in display order

    std::string title() const;
    std::vector<std::string> lines() const;
    std::string confirmTitle() const;
    // "", "A", "A and B", "A, B, and C".
    static std::string joinedNames(const std::vector<std::string>& names);

    friend bool operator==(const MeetingMovePresentation&, const MeetingMovePresentation&) = default;

private:
    std::string voicesLine() const;
    std::string peopleLine() const;
};

// One move that can still be undone.
struct MeetingMoveToken {
    QUuid id;
    std::vector<std::string> slugs;  // those that really moved, sorted
    WorkspaceID destination;
    friend bool operator==(const MeetingMoveToken&, const MeetingMoveToken&) = default;
    friend bool operator<(const MeetingMoveToken& a, const MeetingMoveToken& b)
    {
        return std::tie(a.id, a.slugs, a.destination) < std::tie(b.id, b.slugs, b.destination);
    }
};

struct MeetingMoveOutcome {
    std::optional<MeetingMoveToken> moved;
    std::optional<MeetingMoveError> refused;  // a refusal, or the database failing (never both)
    friend bool operator==(const MeetingMoveOutcome&, const MeetingMoveOutcome&) = default;
};

// Moves meetings between workspaces with an Undo toast; the move becomes final, and the saved
// voices the meetings left are pruned, when the toast goes. GUI thread only; the database work
// runs on worker threads.
class MeetingMoveService : public QObject {
    Q_OBJECT

public:
    // Slugs the pipeline is working on at the moment of the call.
    using ActiveSlugsProvider = std::function<std::set<std::string>()>;

    MeetingMoveService(std::shared_ptr<MeetingsDatabase> database, ActiveSlugsProvider activeSlugs,
                       NotificationBus* notifications, QObject* parent = nullptr);

    QCoro::Task<std::expected<MeetingMovePlan, MeetingMoveError>> plan(std::vector<std::string> slugs, WorkspaceID to);
    QCoro::Task<MeetingMoveOutcome> move(std::vector<std::string> slugs, WorkspaceID to,
                                         MeetingMovePresentation presentation, ToastCenter* toasts);
    // False when the move is final already, a moved meeting is being processed (the move then
    // stays pending), or a group could not go back (the others still do).
    QCoro::Task<bool> undo(MeetingMoveToken token);

    bool isPending(const MeetingMoveToken& token) const { return m_pending.contains(token); }

private:
    QCoro::Task<> commit(MeetingMoveToken token);
    void postChange();

    std::shared_ptr<MeetingsDatabase> m_database;
    ActiveSlugsProvider m_activeSlugs;
    NotificationBus* m_notifications = nullptr;
    std::map<MeetingMoveToken, std::map<std::string, WorkspaceID>> m_pending;
};
