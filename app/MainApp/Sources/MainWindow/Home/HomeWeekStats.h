#pragma once

#include "Meetings/Database/MeetingRecord.h"

#include <optional>
#include <string>
#include <vector>

// The "This Week" tile: the finished meetings of the last seven days.
namespace HomeWeekStats {

struct Stats {
    int meetingCount = 0;
    double totalSeconds = 0;
    std::optional<std::string> busiestApp;
    std::vector<std::string> languages;  // most frequent first

    // "3 meetings · 1:30 h"
    std::string summaryLine() const;
    // "Mostly Chat · EN, DE"; none when there is nothing to say.
    std::optional<std::string> detailLine() const;
    friend bool operator==(const Stats&, const Stats&) = default;
};

// Meetings with a live stage are left out; the window is strictly after now minus seven days.
Stats compute(const std::vector<MeetingRecord>& meetings, jsonenc::Timestamp now);

// Each distinct string once, most frequent first, ties in code-point order ("B" before "a").
std::vector<std::string> frequencyOrdering(const std::vector<std::string>& values);

}  // namespace HomeWeekStats
