#pragma once

#include "Settings/Store/SettingsValueTypes.h"

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The decisions of the recordings storage section, without a view: the keep picker and its
// binding to the settings, the destination row's form and the move status lines.
namespace RecordingsSection {

struct KeepChoice {
    enum class Kind { days, count };
    Kind kind = Kind::days;
    int value = 7;
    friend bool operator==(const KeepChoice&, const KeepChoice&) = default;
};

inline constexpr std::array<int, 5> offeredDays {1, 3, 7, 30, 90};
inline constexpr std::array<int, 4> offeredCounts {1, 5, 10, 20};

std::string dayLabel(int days);
std::string countLabel(int count);

// The picker's entries in order: the days, then the counts (a divider sits between them).
struct KeepEntry {
    KeepChoice choice;
    std::string label;
    bool dividerBefore = false;
};
std::vector<KeepEntry> keepEntries();
// The entry matching the stored rule; none when its number is not offered.
std::optional<int> selectedEntry(const KeepChoice& choice);

// Reading: "byCount" gives the count, anything else the days.
KeepChoice keepChoice(const std::string& keepModeRaw, int audioDays, int keepCount);
// Writing: the mode first, then only the number of that mode.
struct KeepWrite {
    std::string keepModeRaw;
    std::optional<int> audioDays;
    std::optional<int> keepCount;
    friend bool operator==(const KeepWrite&, const KeepWrite&) = default;
};
KeepWrite write(const KeepChoice& choice);

struct DestinationRow {
    enum class Form { active, required, none };
    Form form = Form::none;
    std::string title;
    std::string subtitle;
    std::string button;
    std::optional<std::string> status;  // the attention line asking for a destination
    friend bool operator==(const DestinationRow&, const DestinationRow&) = default;
};
DestinationRow destinationRow(const std::optional<std::pair<std::string, std::string>>& activeNameAndSubtitle,
                              RecordingsThenAction then);

struct Report {
    std::int64_t moved = 0;
    std::int64_t failed = 0;
    std::optional<std::string> skippedReason;
};
// The report line: none for a clean report or no report.
std::optional<std::string> reportLine(const std::optional<Report>& report);
std::string readyText(std::int64_t eligible);
bool moveNowEnabled(bool hasActiveDestination, std::int64_t eligible);
// "Dec 16, 2026 at 4:09 PM": the abbreviated date and the locale's short time.
QString lastAttempt(const QDateTime& at, const QLocale& locale);

}  // namespace RecordingsSection
