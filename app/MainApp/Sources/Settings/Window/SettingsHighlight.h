#pragma once

#include "Settings/Store/SettingsDestination.h"

#include <chrono>
#include <map>
#include <optional>
#include <vector>

// Marks on a pane: a card rings a whole section, a row is what the pane scrolls to.
enum class SettingsAnchorStyle { row, card };

struct SettingsHighlightState {
    enum class Phase { idle, armed, fading };
    Phase phase = Phase::idle;
    std::optional<SettingsAnchor> anchor {};  // set while armed or fading

    static SettingsHighlightState idle() { return {}; }
    static SettingsHighlightState armed(SettingsAnchor a) { return {Phase::armed, a}; }
    static SettingsHighlightState fading(SettingsAnchor a) { return {Phase::fading, a}; }

    friend bool operator==(const SettingsHighlightState&, const SettingsHighlightState&) = default;
};

// The ring's phases over a clock the caller passes in. A run starts with each anchored arrival:
// armed at once, fading 2.0 s later, idle 0.5 s after that. A new arrival cancels the run in
// progress; a tap or a tab change ends the ring but not the run, whose later steps then leave
// the phase alone.
class SettingsHighlight {
public:
    using Time = std::chrono::steady_clock::time_point;
    static constexpr std::chrono::milliseconds armedFor {2000};
    static constexpr std::chrono::milliseconds fadeFor {500};

    // A request taken by the window. Without an anchor only the run in progress ends.
    void arrive(std::optional<SettingsAnchor> anchor, Time now);
    void tap() { m_state = SettingsHighlightState::idle(); }
    void tabChanged() { m_state = SettingsHighlightState::idle(); }
    // Carries out the steps of the run that are due at `now`.
    void advance(Time now);
    // When advance() next has something to do; none while no run is in progress.
    std::optional<Time> nextDeadline() const;

    const SettingsHighlightState& state() const noexcept { return m_state; }
    bool isRunning() const noexcept { return m_run.has_value(); }

private:
    struct Run {
        Time armedAt;
        bool faded = false;  // the 2 s step has been taken
    };
    SettingsHighlightState m_state;
    std::optional<Run> m_run;
};

struct HighlightRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    HighlightRect united(const HighlightRect& other) const;
    friend bool operator==(const HighlightRect&, const HighlightRect&) = default;
};

// Every mark of one anchor on the shown pane adds its rectangle; a card outranks rows.
struct SettingsAnchorBounds {
    std::vector<HighlightRect> rects;
    SettingsAnchorStyle style = SettingsAnchorStyle::row;

    void add(const HighlightRect& rect, SettingsAnchorStyle markStyle);
    std::optional<HighlightRect> unionRect() const;
};

struct SettingsRingFrame {
    HighlightRect rect;  // the marks' union grown by the style's margin
    double radius = 0;
    friend bool operator==(const SettingsRingFrame&, const SettingsRingFrame&) = default;
};

namespace SettingsRing {
// Row: 7 outside with 8 corners; card: 10 outside with 10 corners.
SettingsRingFrame frame(const HighlightRect& marks, SettingsAnchorStyle style);
// None while idle, or when the anchor has no marks on the pane.
std::optional<SettingsRingFrame> frame(const SettingsHighlightState& state,
                                       const std::map<SettingsAnchor, SettingsAnchorBounds>& bounds);
// 1 while armed, 0 otherwise; the view fades the change when not armed.
double opacity(const SettingsHighlightState& state);
}  // namespace SettingsRing
