#pragma once

#include "Meetings/Detail/MeetingDetailContent.h"
#include "Meetings/Detail/MeetingDocumentFindModel.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// What the transcript tab derives from its inputs on every render: the tinted turn, the
// speaker colours and where the list scrolls. No state of its own.
namespace TranscriptActiveTurn {

enum class PlayerState { idle, playing, paused };

struct Player {
    PlayerState state = PlayerState::idle;
    std::string recordID;
    double currentTime = 0;
};

// The last turn starting at or before `seconds`; none before the first turn.
std::optional<std::int64_t> at(const std::vector<MeetingDetailContent::Turn>& turns, double seconds);

// The player wins while it holds this meeting's recording, even when it finds no turn; otherwise
// the host's highlighted position, if any.
std::optional<std::int64_t> resolve(const std::vector<MeetingDetailContent::Turn>& turns, const Player& player,
                                    const std::string& recordID, std::optional<double> highlightedSeconds);

}  // namespace TranscriptActiveTurn

// A header's colour: one of ten named system colours, or for more than ten speakers a colour
// generated from the speaker's share of the hue circle.
struct TranscriptSpeakerColor {
    enum class System { purple, teal, orange, pink, green, indigo, cyan, brown, mint, red };
    std::optional<System> system;
    double hue = 0;
    double saturation = 0;
    double brightness = 0;

    static TranscriptSpeakerColor forIndex(int index, int speakerCount);
    static const std::vector<System>& systemColors();

    friend bool operator==(const TranscriptSpeakerColor&, const TranscriptSpeakerColor&) = default;
};

// The colour slot of a turn's speaker: 0 when the label has no entry.
int transcriptSpeakerColorIndex(const std::map<std::string, int>& indices, const std::string& speaker);

// The turn a speaker header is drawn for: only where a new speaker starts and the label is set.
bool transcriptShowsSpeakerHeader(const MeetingDetailContent::Turn& turn);

// Where the lists scroll; every answer is a row to centre, none leaves the list where it is.
namespace TranscriptScrollRules {

// Playback moves the tint; the list follows only while the find bar is hidden, and never on first
// appearance or when the tint goes away.
std::optional<std::int64_t> afterActiveTurnChange(std::optional<std::int64_t> before,
                                                  std::optional<std::int64_t> after, bool findPresented,
                                                  bool firstAppearance);

// The turn of the current match when it lies in a speaker label or a turn's text.
std::optional<std::int64_t> watchedTurn(const std::optional<DocumentSearchMatch>& current);
std::optional<std::int64_t> forTurnFind(std::optional<std::int64_t> watched, bool findPresented);

// The legacy line of the current match; scrolled to whether or not the bar shows.
std::optional<std::int64_t> watchedLine(const std::optional<DocumentSearchMatch>& current);

}  // namespace TranscriptScrollRules
