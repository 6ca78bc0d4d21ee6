#include "Meetings/Detail/MeetingDetailModelCore.h"

#include <ostream>

MeetingDetailModelCore::Phase MeetingDetailModelCore::phase(const std::string& slug) const
{
    return m_shownRecordID == slug ? m_phase : Phase::idle();
}

MeetingDetailModelCore::Ticket MeetingDetailModelCore::beginLoad(const std::string& slug, jsonenc::Timestamp updatedAt)
{
    Ticket ticket {++m_generation, slug, updatedAt, true};
    if (const auto cached = m_cache.find(slug); cached != m_cache.end() && cached->second.version == updatedAt) {
        m_shownRecordID = slug;
        m_phase = Phase::loaded(cached->second.content);
        ticket.needsRead = false;
        return ticket;
    }
    // The same meeting stays on screen while it is read again: no flash of the loading state.
    if (m_shownRecordID != slug) {
        m_shownRecordID = slug;
        m_phase = Phase::loading();
    }
    return ticket;
}

bool MeetingDetailModelCore::finishLoad(const Ticket& ticket, const LoadedMeetingData& data, bool cancelled)
{
    if (!ticket.needsRead || !isCurrent(ticket, cancelled)) {
        return false;
    }
    if (auto content = MeetingDetailContent::from(data)) {
        m_cache[ticket.slug] = CachedContent {ticket.version, *content};
        m_phase = Phase::loaded(std::move(*content));
    } else {
        m_phase = Phase::failed(noContentMessage);
    }
    return true;
}

MeetingDetailModelCore::Ticket MeetingDetailModelCore::beginRefresh(const std::string& slug,
                                                                    jsonenc::Timestamp updatedAt)
{
    return Ticket {++m_generation, slug, updatedAt, true};
}

bool MeetingDetailModelCore::finishRefresh(const Ticket& ticket, const LoadedMeetingData& data, bool cancelled)
{
    if (!isCurrent(ticket, cancelled)) {
        return false;
    }
    auto content = MeetingDetailContent::from(data);
    if (!content) {
        return false;  // a refresh that finds nothing keeps what is shown
    }
    m_cache[ticket.slug] = CachedContent {ticket.version, *content};
    m_shownRecordID = ticket.slug;
    m_phase = Phase::loaded(std::move(*content));
    return true;
}

void MeetingDetailModelCore::invalidate(const std::string& slug)
{
    ++m_generation;
    m_cache.erase(slug);
    // Only the shown meeting's content goes: idling another meeting's document would leave it
    // spinning until its record changed.
    if (m_phase.kind == Phase::Kind::loaded && m_shownRecordID == slug) {
        m_phase = Phase::idle();
    }
}

void MeetingDetailModelCore::clear()
{
    ++m_generation;
    m_shownRecordID.reset();
    m_phase = Phase::idle();
}

std::ostream& operator<<(std::ostream& os, const MeetingDetailModelCore::Phase& phase)
{
    switch (phase.kind) {
    case MeetingDetailModelCore::Phase::Kind::idle:
        return os << "idle";
    case MeetingDetailModelCore::Phase::Kind::loading:
        return os << "loading";
    case MeetingDetailModelCore::Phase::Kind::loaded:
        return os << "loaded(turns=" << (phase.content ? phase.content->turns.size() : 0) << ')';
    case MeetingDetailModelCore::Phase::Kind::failed:
        return os << "failed";
    }
    return os;
}
