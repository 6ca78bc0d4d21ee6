#pragma once

#include "Meetings/Database/TranscriptRows.h"

#include <span>
#include <string>
#include <string_view>

// The writer of the transcript line format: "[mm:ss] Speaker: text", "[h:mm:ss] text".
namespace TranscriptTurnRenderer {

// One line: the start truncated to whole seconds, "[%02d:%02d]" below an hour and
// "[%d:%02d:%02d]" from an hour on, a space, "speaker: " when there is a speaker, the text.
std::string render(double startSeconds, std::string_view speaker, std::string_view text);

// Stored turns in `idx` order (stable for equal indexes), one line each, joined with "\n";
// the visible text is written, not the recognised one.
std::string render(std::span<const TranscriptTurnRow> turns);

// Turns in the order given, without sorting: how the Dictionary pass writes its processed
// turns. `Turn` has `startSeconds`, `speaker` and `text`.
template <class Turn>
std::string renderInOrder(std::span<const Turn> turns)
{
    std::string transcript;
    for (std::size_t i = 0; i < turns.size(); ++i) {
        if (i > 0) {
            transcript += '\n';
        }
        transcript += render(turns[i].startSeconds, turns[i].speaker, turns[i].text);
    }
    return transcript;
}

}  // namespace TranscriptTurnRenderer
