#pragma once

#include "Meetings/Database/MeetingMove.h"
#include "Meetings/Database/MeetingMovePlan.h"
#include "Meetings/Database/MeetingRecord.h"
#include "Meetings/Database/Workspace.h"
#include "Meetings/Operations/MeetingMoveService.h"
#include "Meetings/Presentation/MeetingsListFormatting.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// The colour of a row's status dot.
enum class MeetingStatusDotTone { accent, secondary, yellow, red, green };

std::string_view toString(MeetingStatusDotTone tone);
MeetingStatusDotTone statusDotTone(const MeetingStatus& status);

// One row of the meetings list as drawn: its title line and its status line.
struct MeetingRowPresentation {
    std::string slug;
    std::string title;
    std::string line;  // after the dot
    MeetingStatusDotTone dot = MeetingStatusDotTone::green;

    static MeetingRowPresentation make(const MeetingRecord& record);
    friend bool operator==(const MeetingRowPresentation&, const MeetingRowPresentation&) = default;
};

// The list's selection: a set of slugs owned by the main window. It is pruned only when the
// visible rows change, never when the selection itself does.
namespace MeetingsListSelection {

// The one slug of a selection of exactly one.
std::optional<std::string> primary(const std::set<std::string>& selection);
// The selected meetings in the store's order; slugs the store does not hold give nothing.
std::vector<MeetingRecord> selectedRecords(const std::vector<MeetingRecord>& meetings,
                                           const std::set<std::string>& selection);
// The selection kept within the visible rows; none when it already is.
std::optional<std::set<std::string>> pruned(const std::set<std::string>& selection,
                                            const std::vector<std::string>& visibleSlugs);

// What the detail column shows. Counts selected slugs, not meetings that exist.
enum class Detail { empty, document, summary };
Detail detail(const std::set<std::string>& selection, const std::vector<MeetingRecord>& meetings);

// A click on row `row` of `visibleSlugs`: alone, toggled (Ctrl) or a range from `anchor` (Shift).
enum class Click { only, toggle, range };
std::set<std::string> clicked(const std::set<std::string>& selection, const std::vector<std::string>& visibleSlugs,
                              std::size_t row, Click click, std::optional<std::size_t> anchor);

}  // namespace MeetingsListSelection

// The pause before a content search: every change of the text starts it again, and only the
// text that stayed unchanged for the whole pause is searched. Times are seconds on a monotonic
// clock, passed in.
class MeetingsSearchDebounce {
public:
    static constexpr double pause = 0.2;

    // A new filter text; a blank one cancels what was waiting.
    void textChanged(std::string text, double now);
    // When the waiting text is due, or none.
    std::optional<double> deadline() const;
    // The text to search now, once; none before its deadline or when nothing waits.
    std::optional<std::string> take(double now);
    // Whether an answer for the search taken in `generation` may still be shown.
    bool isCurrent(std::uint64_t generation) const noexcept { return generation == m_generation; }
    std::uint64_t generation() const noexcept { return m_generation; }

private:
    std::optional<std::string> m_waiting;
    double m_since = 0;
    std::uint64_t m_generation = 0;
};

// The summary of a multiple selection.
namespace MeetingsSelectionSummary {

std::string title(std::size_t count);
std::string titleLine(const std::vector<MeetingRecord>& records);
// Summed, rounded to whole seconds: "42 min", "1 h 5 min".
std::string totalDurationLabel(const std::vector<MeetingRecord>& records);
std::string totalLine(const std::vector<MeetingRecord>& records, const std::vector<WorkspaceRecord>& workspaces,
                      const WorkspaceID& source);

}  // namespace MeetingsSelectionSummary

// The list footer's Delete button: enabled for exactly one selected meeting that is a row.
struct MeetingsFooterDelete {
    std::optional<std::string> slug;  // the meeting it deletes

    static MeetingsFooterDelete make(const std::set<std::string>& selection, const std::vector<std::string>& visibleSlugs);
    bool isEnabled() const noexcept { return slug.has_value(); }
    std::string help() const;
};

// The confirmations and alerts of the section's delete, export and move flows.
namespace MeetingsSectionTexts {

std::string deleteTitle(std::string_view meetingTitle);
std::string deleteMessage();
std::string inFlightMoveMessage(std::string_view meetingTitle);

}  // namespace MeetingsSectionTexts

// How a finished deletion is reported: a meeting that is gone but left files behind is news,
// not a failure, so it is a toast; anything else the store reports is the "Delete Failed" alert.
struct MeetingsDeleteReport {
    enum class Kind { none, toast, alert };
    Kind kind = Kind::none;
    std::string text;

    static MeetingsDeleteReport make(const std::optional<std::string>& lastError, bool meetingStillListed);
    friend bool operator==(const MeetingsDeleteReport&, const MeetingsDeleteReport&) = default;
};

// The alert after a move: a meeting being processed, or the database failing. Other refusals
// say nothing.
struct MeetingsMoveAlert {
    std::string title;
    std::string message;

    // `title` looks a slug up in the list; the slug itself stands in when it gives none.
    static std::optional<MeetingsMoveAlert> make(const MeetingMoveOutcome& outcome,
                                                 const std::optional<std::string>& meetingTitle);
    friend bool operator==(const MeetingsMoveAlert&, const MeetingsMoveAlert&) = default;
};

// Turning a plan into what the user sees.
namespace MeetingsMoveFlow {

// The workspace's name, or its raw id when it is not among `workspaces`.
std::string workspaceName(const std::vector<WorkspaceRecord>& workspaces, const WorkspaceID& id);
// Graphite when the workspace is not among `workspaces`.
WorkspaceColor destinationColor(const std::vector<WorkspaceRecord>& workspaces, const WorkspaceID& id);
// Titles in the list's order.
MeetingMovePresentation presentation(const MeetingMovePlan& plan, const std::vector<MeetingRecord>& meetings,
                                     const std::vector<WorkspaceRecord>& workspaces, const WorkspaceID& source);
// Saved voices are affected only with recognition on; otherwise the move runs without asking.
bool asksFirst(const MeetingMovePlan& plan, bool recognitionActive);

}  // namespace MeetingsMoveFlow
