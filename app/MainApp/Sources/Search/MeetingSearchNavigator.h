#pragma once

#include "Meetings/Database/MeetingSearch.h"

#include <QObject>

#include <cstdint>
#include <optional>
#include <string>

// Where to open a meeting at a search hit; the generation makes every request distinct.
struct MeetingSearchDestination {
    std::string slug;
    std::string query;
    MeetingSearchTarget target;
    std::int64_t generation = 0;
    friend bool operator==(const MeetingSearchDestination&, const MeetingSearchDestination&) = default;
};

// The one hand-over from whoever found a hit (palette, Meetings list, Ask) to the meeting view
// that shows it: at most one pending destination, taken exactly once. Main thread only.
class MeetingSearchNavigator : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const std::optional<MeetingSearchDestination>& pending() const noexcept { return m_pending; }
    // Notifies only when the value differs; a view takes the destination by setting none.
    void setPending(std::optional<MeetingSearchDestination> destination);
    // A destination still pending is replaced and lost.
    void request(std::string slug, std::string query, MeetingSearchTarget target);

Q_SIGNALS:
    void pendingChanged();

private:
    std::optional<MeetingSearchDestination> m_pending;
    std::int64_t m_generation = 0;
};
