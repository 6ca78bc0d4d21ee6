#include "Meetings/UI/MeetingsListPresentation.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

std::string_view toString(MeetingStatusDotTone tone)
{
    switch (tone) {
    case MeetingStatusDotTone::accent:
        return "accent";
    case MeetingStatusDotTone::secondary:
        return "secondary";
    case MeetingStatusDotTone::yellow:
        return "yellow";
    case MeetingStatusDotTone::red:
        return "red";
    case MeetingStatusDotTone::green:
        return "green";
    }
    return "green";
}

MeetingStatusDotTone statusDotTone(const MeetingStatus& status)
{
    switch (status.kind) {
    case MeetingStatus::Kind::running:
        return MeetingStatusDotTone::accent;
    case MeetingStatus::Kind::held:
    case MeetingStatus::Kind::audioOnly:
    case MeetingStatus::Kind::recordingDeleted:
        return MeetingStatusDotTone::secondary;
    case MeetingStatus::Kind::needsAction:
    case MeetingStatus::Kind::outOfDate:
        return MeetingStatusDotTone::yellow;
    case MeetingStatus::Kind::failed:
        return MeetingStatusDotTone::red;
    case MeetingStatus::Kind::protocolReady:
    case MeetingStatus::Kind::transcriptOnly:
        return MeetingStatusDotTone::green;
    }
    return MeetingStatusDotTone::green;
}

MeetingRowPresentation MeetingRowPresentation::make(const MeetingRecord& record)
{
    return {record.slug, record.title, MeetingsListFormatting::listLine(record),
            statusDotTone(MeetingsListFormatting::status(record))};
}

namespace MeetingsListSelection {

std::optional<std::string> primary(const std::set<std::string>& selection)
{
    if (selection.size() != 1) {
        return std::nullopt;
    }
    return *selection.begin();
}

std::vector<MeetingRecord> selectedRecords(const std::vector<MeetingRecord>& meetings,
                                           const std::set<std::string>& selection)
{
    std::vector<MeetingRecord> out;
    if (selection.empty()) {
        return out;
    }
    std::ranges::copy_if(meetings, std::back_inserter(out),
                         [&](const MeetingRecord& m) { return selection.contains(m.slug); });
    return out;
}

std::optional<std::set<std::string>> pruned(const std::set<std::string>& selection,
                                            const std::vector<std::string>& visibleSlugs)
{
    if (selection.empty()) {
        return std::nullopt;
    }
    const std::unordered_set<std::string_view> visible(visibleSlugs.begin(), visibleSlugs.end());
    std::set<std::string> kept;
    for (const auto& slug : selection) {
        if (visible.contains(slug)) {
            kept.insert(slug);
        }
    }
    if (kept.size() == selection.size()) {
        return std::nullopt;
    }
    return kept;
}

Detail detail(const std::set<std::string>& selection, const std::vector<MeetingRecord>& meetings)
{
    if (selection.size() >= 2) {
        return Detail::summary;
    }
    if (const auto slug = primary(selection);
        slug && std::ranges::any_of(meetings, [&](const MeetingRecord& m) { return m.slug == *slug; })) {
        return Detail::document;
    }
    return Detail::empty;
}

std::set<std::string> clicked(const std::set<std::string>& selection, const std::vector<std::string>& visibleSlugs,
                              std::size_t row, Click click, std::optional<std::size_t> anchor)
{
    if (row >= visibleSlugs.size()) {
        return selection;
    }
    const std::string& slug = visibleSlugs[row];
    switch (click) {
    case Click::only:
        return {slug};
    case Click::toggle: {
        std::set<std::string> next = selection;
        if (!next.erase(slug)) {
            next.insert(slug);
        }
        return next;
    }
    case Click::range: {
        const std::size_t from = std::min(anchor.value_or(row), visibleSlugs.size() - 1);
        const auto [low, high] = std::minmax(from, row);
        return {visibleSlugs.begin() + std::ptrdiff_t(low), visibleSlugs.begin() + std::ptrdiff_t(high) + 1};
    }
    }
    return selection;
}

}  // namespace MeetingsListSelection

void MeetingsSearchDebounce::textChanged(std::string text, double now)
{
    ++m_generation;  // whatever was searched before no longer answers this text
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        m_waiting.reset();
        return;
    }
    m_waiting = std::move(text);  // searched as typed; only the blank check trims
    m_since = now;
}

std::optional<double> MeetingsSearchDebounce::deadline() const
{
    if (!m_waiting) {
        return std::nullopt;
    }
    return m_since + pause;
}

std::optional<std::string> MeetingsSearchDebounce::take(double now)
{
    if (!m_waiting || now < m_since + pause) {
        return std::nullopt;
    }
    std::optional<std::string> due = std::move(m_waiting);
    m_waiting.reset();
    return due;
}

namespace MeetingsSelectionSummary {

std::string title(std::size_t count)
{
    return std::to_string(count) + " Meetings Selected";
}

std::string titleLine(const std::vector<MeetingRecord>& records)
{
    std::string line;
    for (const auto& record : records) {
        if (!line.empty()) {
            line += " \u00B7 ";
        }
        line += record.title;
    }
    return line;
}

std::string totalDurationLabel(const std::vector<MeetingRecord>& records)
{
    double sum = 0;
    for (const auto& record : records) {
        sum += record.durationSeconds.value_or(0);
    }
    const auto seconds = static_cast<std::int64_t>(std::round(sum));  // halves away from zero
    const std::int64_t minutes = (seconds % 3600) / 60;
    if (seconds < 3600) {
        return std::to_string(minutes) + " min";
    }
    return std::to_string(seconds / 3600) + " h " + std::to_string(minutes) + " min";
}

std::string totalLine(const std::vector<MeetingRecord>& records, const std::vector<WorkspaceRecord>& workspaces,
                      const WorkspaceID& source)
{
    std::string line = totalDurationLabel(records) + " in total";
    if (const auto found = std::ranges::find(workspaces, source, &WorkspaceRecord::id); found != workspaces.end()) {
        line += " \u00B7 all in " + found->name;
    }
    return line;
}

}  // namespace MeetingsSelectionSummary

MeetingsFooterDelete MeetingsFooterDelete::make(const std::set<std::string>& selection,
                                                const std::vector<std::string>& visibleSlugs)
{
    const auto slug = MeetingsListSelection::primary(selection);
    if (!slug || std::ranges::find(visibleSlugs, *slug) == visibleSlugs.end()) {
        return {};
    }
    return {slug};
}

std::string MeetingsFooterDelete::help() const
{
    return slug ? "Delete the selected meeting." : "Select one meeting first.";
}

namespace MeetingsSectionTexts {

std::string deleteTitle(std::string_view meetingTitle)
{
    return "Delete \"" + std::string(meetingTitle) + "\" permanently?";
}

std::string deleteMessage()
{
    return "The recording, transcript, and summary are removed from Tallyhollow and can't be recovered here. "
           "Exported files, recordings in external destinations, and your own backups aren't touched.";
}

std::string inFlightMoveMessage(std::string_view meetingTitle)
{
    return "\"" + std::string(meetingTitle) + "\" is still being processed. Finish or cancel it first.";
}

}  // namespace MeetingsSectionTexts

MeetingsDeleteReport MeetingsDeleteReport::make(const std::optional<std::string>& lastError, bool meetingStillListed)
{
    if (!lastError) {
        return {};
    }
    return {meetingStillListed ? Kind::alert : Kind::toast, *lastError};
}

std::optional<MeetingsMoveAlert> MeetingsMoveAlert::make(const MeetingMoveOutcome& outcome,
                                                         const std::optional<std::string>& meetingTitle)
{
    if (!outcome.refused) {
        return std::nullopt;
    }
    switch (outcome.refused->kind) {
    case MeetingMoveError::Kind::inFlight:
        return MeetingsMoveAlert {"Can't Move While Processing",
                                  MeetingsSectionTexts::inFlightMoveMessage(meetingTitle.value_or(outcome.refused->slug))};
    case MeetingMoveError::Kind::database:
        return MeetingsMoveAlert {"Move Failed", "Couldn't move the meetings. Nothing was moved."};
    case MeetingMoveError::Kind::unknownWorkspace:
    case MeetingMoveError::Kind::unknownMeeting:
    case MeetingMoveError::Kind::sameWorkspace:
        return std::nullopt;
    }
    return std::nullopt;
}

namespace MeetingsMoveFlow {

std::string workspaceName(const std::vector<WorkspaceRecord>& workspaces, const WorkspaceID& id)
{
    const auto found = std::ranges::find(workspaces, id, &WorkspaceRecord::id);
    return found == workspaces.end() ? id.rawValue : found->name;
}

WorkspaceColor destinationColor(const std::vector<WorkspaceRecord>& workspaces, const WorkspaceID& id)
{
    const auto found = std::ranges::find(workspaces, id, &WorkspaceRecord::id);
    return found == workspaces.end() ? WorkspaceColor::graphite : found->color;
}

MeetingMovePresentation presentation(const MeetingMovePlan& plan, const std::vector<MeetingRecord>& meetings,
                                     const std::vector<WorkspaceRecord>& workspaces, const WorkspaceID& source)
{
    const std::set<std::string> moving(plan.slugs.begin(), plan.slugs.end());
    std::vector<std::string> titles;
    for (const auto& record : meetings) {
        if (moving.contains(record.slug)) {
            titles.push_back(record.title);
        }
    }
    return {std::move(titles), workspaceName(workspaces, source), workspaceName(workspaces, plan.destination),
            plan.reviewedMeetingCount, plan.peopleLosingLastMeeting};
}

bool asksFirst(const MeetingMovePlan& plan, bool recognitionActive)
{
    return recognitionActive && (plan.reviewedMeetingCount >= 1 || !plan.peopleLosingLastMeeting.empty());
}

}  // namespace MeetingsMoveFlow
