#pragma once

#include "Meetings/Detail/MeetingDetailContent.h"
#include "Support/JsonEncoding.h"

#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>

// The content model's rules without the event loop: phase, shown meeting, per-meeting cache
// stamped with the record's `updatedAt`, and the generation that drops superseded reads. A read
// is a begin/finish pair; the caller awaits the loader in between.
class MeetingDetailModelCore {
public:
    struct Phase {
        enum class Kind { idle, loading, loaded, failed };
        Kind kind = Kind::idle;
        std::optional<MeetingDetailContent> content {};  // loaded
        std::string message {};  // failed

        static Phase idle() { return {}; }
        static Phase loading() { return {Kind::loading}; }
        static Phase loaded(MeetingDetailContent content) { return {Kind::loaded, std::move(content)}; }
        static Phase failed(std::string message) { return {Kind::failed, std::nullopt, std::move(message)}; }
        friend bool operator==(const Phase&, const Phase&) = default;
    };

    // What a begun load or refresh asks of its caller.
    struct Ticket {
        std::uint64_t generation = 0;
        std::string slug;
        jsonenc::Timestamp version {};
        bool needsRead = false;  // false: answered from the cache
    };

    static constexpr const char* noContentMessage = "This meeting has no stored transcript or summary.";

    const Phase& phase() const noexcept { return m_phase; }
    const std::optional<std::string>& shownRecordID() const noexcept { return m_shownRecordID; }
    // The phase when that meeting is the one shown, else idle: a switch never shows the last
    // meeting's content under the new one's header.
    Phase phase(const std::string& slug) const;
    bool isCached(const std::string& slug) const { return m_cache.contains(slug); }

    Ticket beginLoad(const std::string& slug, jsonenc::Timestamp updatedAt);
    // False when the read was superseded or cancelled and nothing changed.
    bool finishLoad(const Ticket& ticket, const LoadedMeetingData& data, bool cancelled = false);
    Ticket beginRefresh(const std::string& slug, jsonenc::Timestamp updatedAt);
    bool finishRefresh(const Ticket& ticket, const LoadedMeetingData& data, bool cancelled = false);
    // Drops that meeting's cache entry and any read in flight; a loaded phase of that meeting goes idle.
    void invalidate(const std::string& slug);
    // Drops any read in flight and shows nothing; the cache stays.
    void clear();

private:
    bool isCurrent(const Ticket& ticket, bool cancelled) const { return !cancelled && ticket.generation == m_generation; }

    struct CachedContent {
        jsonenc::Timestamp version {};
        MeetingDetailContent content;
    };

    Phase m_phase;
    std::optional<std::string> m_shownRecordID;
    std::map<std::string, CachedContent> m_cache;
    std::uint64_t m_generation = 0;
};

std::ostream& operator<<(std::ostream& os, const MeetingDetailModelCore::Phase& phase);
