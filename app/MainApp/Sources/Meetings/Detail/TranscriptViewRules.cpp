#include "Meetings/Detail/TranscriptViewRules.h"

namespace TranscriptActiveTurn {

std::optional<std::int64_t> at(const std::vector<MeetingDetailContent::Turn>& turns, double seconds)
{
    std::optional<std::int64_t> found;
    for (const auto& turn : turns) {
        if (turn.startSeconds > seconds) {
            break;
        }
        found = turn.id;
    }
    return found;
}

std::optional<std::int64_t> resolve(const std::vector<MeetingDetailContent::Turn>& turns, const Player& player,
                                    const std::string& recordID, std::optional<double> highlightedSeconds)
{
    if (player.state != PlayerState::idle && player.recordID == recordID) {
        return at(turns, player.currentTime);
    }
    if (highlightedSeconds) {
        return at(turns, *highlightedSeconds);
    }
    return std::nullopt;
}

}  // namespace TranscriptActiveTurn

const std::vector<TranscriptSpeakerColor::System>& TranscriptSpeakerColor::systemColors()
{
    using enum System;
    static const std::vector<System> colors {purple, teal, orange, pink, green, indigo, cyan, brown, mint, red};
    return colors;
}

TranscriptSpeakerColor TranscriptSpeakerColor::forIndex(int index, int speakerCount)
{
    const auto& palette = systemColors();
    const int paletteSize = static_cast<int>(palette.size());
    if (speakerCount > paletteSize) {
        // A map that does not match the turns is not expected; such a header takes the first hue.
        const int slot = index >= 0 && index < speakerCount ? index : 0;
        return {std::nullopt, double(slot) / double(speakerCount), 0.72, 0.7};
    }
    const int slot = index >= 0 && index < paletteSize ? index : 0;
    return {palette[std::size_t(slot)], 0, 0, 0};
}

int transcriptSpeakerColorIndex(const std::map<std::string, int>& indices, const std::string& speaker)
{
    const auto it = indices.find(speaker);
    return it == indices.end() ? 0 : it->second;
}

bool transcriptShowsSpeakerHeader(const MeetingDetailContent::Turn& turn)
{
    return turn.showsSpeaker && !turn.speaker.empty();
}

namespace TranscriptScrollRules {

std::optional<std::int64_t> afterActiveTurnChange(std::optional<std::int64_t> before,
                                                  std::optional<std::int64_t> after, bool findPresented,
                                                  bool firstAppearance)
{
    if (firstAppearance || findPresented || !after || before == after) {
        return std::nullopt;
    }
    return after;
}

std::optional<std::int64_t> watchedTurn(const std::optional<DocumentSearchMatch>& current)
{
    using Kind = DocumentSearchLocation::Kind;
    if (current && (current->location.kind == Kind::transcriptSpeaker || current->location.kind == Kind::transcriptText)) {
        return current->location.id;
    }
    return std::nullopt;
}

std::optional<std::int64_t> forTurnFind(std::optional<std::int64_t> watched, bool findPresented)
{
    return findPresented ? watched : std::nullopt;
}

std::optional<std::int64_t> watchedLine(const std::optional<DocumentSearchMatch>& current)
{
    if (current && current->location.kind == DocumentSearchLocation::Kind::legacyTranscriptLine) {
        return current->location.id;
    }
    return std::nullopt;
}

}  // namespace TranscriptScrollRules
