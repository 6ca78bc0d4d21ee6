#include "MainWindow/Home/HomeWeekStats.h"

#include "Meetings/Presentation/MeetingsListFormatting.h"

#include <algorithm>
#include <chrono>
#include <map>

namespace HomeWeekStats {

namespace {

constexpr auto week = std::chrono::seconds(604'800);

std::string joined(const std::vector<std::string>& parts, std::string_view separator)
{
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += separator;
        out += part;
    }
    return out;
}

}  // namespace

std::vector<std::string> frequencyOrdering(const std::vector<std::string>& values)
{
    // std::string's operator< compares bytes, and UTF-8 byte order is code-point order.
    std::map<std::string, int> counts;
    for (const auto& value : values) ++counts[value];
    std::vector<std::pair<std::string, int>> ranked(counts.begin(), counts.end());
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::string> out;
    out.reserve(ranked.size());
    for (auto& entry : ranked) out.push_back(std::move(entry.first));
    return out;
}

Stats compute(const std::vector<MeetingRecord>& meetings, jsonenc::Timestamp now)
{
    const auto windowStart = now - week;
    Stats stats;
    std::vector<std::string> apps;
    std::vector<std::string> codes;
    for (const auto& meeting : meetings) {
        if (meeting.liveStage || meeting.startedAt <= windowStart) continue;
        ++stats.meetingCount;
        stats.totalSeconds += meeting.durationSeconds.value_or(0);
        if (meeting.appName) apps.push_back(*meeting.appName);
        if (meeting.languages) codes.insert(codes.end(), meeting.languages->begin(), meeting.languages->end());
    }
    if (auto ordered = frequencyOrdering(apps); !ordered.empty()) {
        stats.busiestApp = std::move(ordered.front());
    }
    stats.languages = frequencyOrdering(codes);
    return stats;
}

std::string Stats::summaryLine() const
{
    std::string line = meetingCount == 1 ? "1 meeting" : std::to_string(meetingCount) + " meetings";
    if (totalSeconds > 0) {
        line += " \xC2\xB7 " + MeetingsListFormatting::durationLabel(totalSeconds);
    }
    return line;
}

std::optional<std::string> Stats::detailLine() const
{
    std::vector<std::string> parts;
    if (busiestApp) parts.push_back("Mostly " + *busiestApp);
    if (!languages.empty()) parts.push_back(joined(MeetingsListFormatting::languageChips(languages), ", "));
    if (parts.empty()) return std::nullopt;
    return joined(parts, " \xC2\xB7 ");
}

}  // namespace HomeWeekStats
