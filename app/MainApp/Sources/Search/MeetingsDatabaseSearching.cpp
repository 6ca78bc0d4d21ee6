#include "Search/MeetingsDatabaseSearching.h"

#include "Meetings/Database/MeetingsDatabase.h"

#include <chrono>

MeetingsDatabaseSearching::MeetingsDatabaseSearching(std::shared_ptr<MeetingsDatabase> database)
    : m_database(std::move(database))
{
}

std::expected<std::vector<MeetingSearchResult>, MeetingContentSearching::Failure> MeetingsDatabaseSearching::searchMeetings(
    std::string_view text, const WorkspaceID& workspace, const std::set<MeetingSearchField>& fields,
    std::int64_t meetingLimit, std::int64_t snippetsPerMeeting, const CancellationToken* cancellation)
{
    const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
    auto results = m_database->searchMeetings(text, workspace, fields, meetingLimit, snippetsPerMeeting, std::nullopt,
                                              std::nullopt, now, cancellation);
    if (!results) {
        return std::unexpected(Failure {cancellation && cancellation->isCancelled(), results.error().database.detail});
    }
    return std::move(*results);
}

std::expected<std::vector<TerminologyEntryRow>, std::string> MeetingsDatabaseSearching::terminologyEntries(
    const WorkspaceID& workspace)
{
    auto entries = m_database->terminologyEntries(workspace);
    if (!entries) {
        return std::unexpected(entries.error().database.detail);
    }
    return std::move(*entries);
}
