#pragma once

#include "Meetings/Database/MeetingRecord.h"
#include "Meetings/Database/MeetingSearch.h"

#include <cstddef>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The one-word state of a meeting, derived from its stage ladder.
struct MeetingStatus {
    enum class Kind { running, held, needsAction, outOfDate, failed, protocolReady, transcriptOnly, audioOnly, recordingDeleted };

    Kind kind = Kind::transcriptOnly;
    MeetingStage stage = MeetingStage::recording;  // for the first five kinds
    bool updating = false;                         // running: a summary being rewritten
    std::optional<ProcessingHold> hold {};         // held
    MeetingStageFailure failure = MeetingStageFailure::unknown;  // failed

    static MeetingStatus running(MeetingStage stage, bool updating) { return {Kind::running, stage, updating}; }
    static MeetingStatus held(MeetingStage stage, ProcessingHold hold) { return {Kind::held, stage, false, hold}; }
    static MeetingStatus needsAction(MeetingStage stage) { return {Kind::needsAction, stage}; }
    static MeetingStatus outOfDate(MeetingStage stage) { return {Kind::outOfDate, stage}; }
    static MeetingStatus failed(MeetingStage stage, MeetingStageFailure failure)
    {
        return {Kind::failed, stage, false, std::nullopt, failure};
    }
    static MeetingStatus of(Kind kind) { return {kind}; }

    friend bool operator==(const MeetingStatus&, const MeetingStatus&) = default;
};

std::string_view toString(MeetingStatus::Kind kind);
std::ostream& operator<<(std::ostream& os, const MeetingStatus& status);

// How meetings are worded and chosen wherever they are listed. Dates follow the user's locale
// (ICU's default) and time zone; formatters are made per call, so a changed default applies.
namespace MeetingsListFormatting {

MeetingStatus status(const MeetingRecord& record);
std::string statusLabel(const MeetingStatus& status);
// "—", "42 s", "1 min", "1:05 h".
std::string durationLabel(std::optional<double> seconds);

std::string listLine(const MeetingRecord& record);
std::string metaLine(const MeetingRecord& record);
std::string metaLine(const MeetingSearchResult& result);
std::string detailSubtitle(const MeetingRecord& record);
std::string timeRangeLabel(jsonenc::Timestamp start, std::optional<double> durationSeconds);
std::vector<std::string> languageChips(const std::vector<std::string>& codes);
std::string languageNames(const std::vector<std::string>& codes);

// Medium date with a short time, today and yesterday as words.
std::string listDate(jsonenc::Timestamp time);
// A day: medium date, no time.
std::string day(jsonenc::Timestamp time);
// Short time only.
std::string time(jsonenc::Timestamp time);
// The header's date, from the skeleton "EEEMMMd".
std::string weekdayDate(jsonenc::Timestamp time);

std::vector<MeetingRecord> recentMeetings(const std::vector<MeetingRecord>& meetings, std::size_t limit);
std::vector<MeetingRecord> filter(const std::vector<MeetingRecord>& meetings, std::string_view query);
std::vector<MeetingRecord> rows(const std::vector<MeetingRecord>& meetings, std::string_view query,
                                const std::optional<std::map<std::string, MeetingSearchResult>>& contentMatches);
// "3 of 12"; none for an empty query.
std::optional<std::string> filterCountLabel(std::string_view query, std::size_t visible, std::size_t total);
// The trimmed proposal, none when empty or unchanged.
std::optional<std::string> renameTarget(std::string_view draft, std::string_view current);

}  // namespace MeetingsListFormatting
