#include "Search/MeetingSearchNavigator.h"

void MeetingSearchNavigator::setPending(std::optional<MeetingSearchDestination> destination)
{
    if (destination == m_pending) {
        return;
    }
    m_pending = std::move(destination);
    Q_EMIT pendingChanged();
}

void MeetingSearchNavigator::request(std::string slug, std::string query, MeetingSearchTarget target)
{
    ++m_generation;
    setPending(MeetingSearchDestination {std::move(slug), std::move(query), target, m_generation});
}
