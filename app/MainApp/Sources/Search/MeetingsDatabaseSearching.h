#pragma once

#include "Search/SearchPaletteModel.h"

#include <memory>

class MeetingsDatabase;

// The meetings database as the palette reaches it: library search with no date bounds and
// the current time, and the dictionary listing.
class MeetingsDatabaseSearching final : public MeetingContentSearching, public TerminologyListing {
public:
    explicit MeetingsDatabaseSearching(std::shared_ptr<MeetingsDatabase> database);

    std::expected<std::vector<MeetingSearchResult>, Failure> searchMeetings(
        std::string_view text, const WorkspaceID& workspace, const std::set<MeetingSearchField>& fields,
        std::int64_t meetingLimit, std::int64_t snippetsPerMeeting, const CancellationToken* cancellation) override;
    std::expected<std::vector<TerminologyEntryRow>, std::string> terminologyEntries(const WorkspaceID& workspace) override;

private:
    std::shared_ptr<MeetingsDatabase> m_database;
};
