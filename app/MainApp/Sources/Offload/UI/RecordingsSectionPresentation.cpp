#include "Offload/UI/RecordingsSectionPresentation.h"

namespace RecordingsSection {

std::string dayLabel(int days)
{
    return days == 1 ? "1 day" : std::to_string(days) + " days";
}

std::string countLabel(int count)
{
    return count == 1 ? "Last recording" : "Last " + std::to_string(count) + " recordings";
}

std::vector<KeepEntry> keepEntries()
{
    std::vector<KeepEntry> entries;
    for (const int days : offeredDays) entries.push_back({{KeepChoice::Kind::days, days}, dayLabel(days), false});
    bool first = true;
    for (const int count : offeredCounts) {
        entries.push_back({{KeepChoice::Kind::count, count}, countLabel(count), first});
        first = false;
    }
    return entries;
}

std::optional<int> selectedEntry(const KeepChoice& choice)
{
    const auto entries = keepEntries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].choice == choice) return int(i);
    }
    return std::nullopt;
}

KeepChoice keepChoice(const std::string& keepModeRaw, int audioDays, int keepCount)
{
    if (keepModeRaw == "byCount") return {KeepChoice::Kind::count, keepCount};
    return {KeepChoice::Kind::days, audioDays};
}

KeepWrite write(const KeepChoice& choice)
{
    if (choice.kind == KeepChoice::Kind::count) return {"byCount", std::nullopt, choice.value};
    return {"byAge", choice.value, std::nullopt};
}

DestinationRow destinationRow(const std::optional<std::pair<std::string, std::string>>& active, RecordingsThenAction then)
{
    if (active) return {DestinationRow::Form::active, active->first, active->second, "Manage", std::nullopt};
    if (then == RecordingsThenAction::move) {
        return {DestinationRow::Form::required, "Destination", "", "Choose\u2026",
                "No destination yet. Choose where moved recordings are kept."};
    }
    return {DestinationRow::Form::none, "Destination", "None yet. Needed only when recordings move instead of being deleted.",
            "Choose\u2026", std::nullopt};
}

std::optional<std::string> reportLine(const std::optional<Report>& report)
{
    if (!report) return std::nullopt;
    if (report->skippedReason) return report->skippedReason;
    if (report->failed > 0) {
        return "Moved files: " + std::to_string(report->moved) + ". Incomplete: " + std::to_string(report->failed) + ".";
    }
    return std::nullopt;
}

std::string readyText(std::int64_t eligible)
{
    return std::to_string(eligible) + " meetings";
}

bool moveNowEnabled(bool hasActiveDestination, std::int64_t eligible)
{
    return hasActiveDestination && eligible >= 1;
}

QString lastAttempt(const QDateTime& at, const QLocale& locale)
{
    const QDateTime local = at.toLocalTime();
    return locale.toString(local.date(), QStringLiteral("MMM d, yyyy")) + QStringLiteral(" at ") +
           locale.toString(local.time(), QLocale::ShortFormat);
}

}  // namespace RecordingsSection
