#pragma once

#include "Support/JsonEncoding.h"

#include <string>
#include <string_view>
#include <vector>

// The summary prompt every back end shares, and the speaker list it names.
namespace ProtocolPrompt {

// The prompt with its placeholders {LANGUAGE}, {DATE}, {SPEAKERS}, {PARTICIPANTS} and
// {TEMPLATE}; it ends with "Transcript:" and no line feed.
std::string_view templateText();

// The system text of one summary: template, language, date (local "yyyy-MM-dd"), participants
// and speaker note filled in, in that order.
std::string assemble(std::string_view templateFragment, std::string_view language, jsonenc::Timestamp meetingDate,
                     const std::vector<std::string>& speakers);

// "yyyy-MM-dd" in the local time zone.
std::string promptDate(jsonenc::Timestamp date);
std::string applyParticipants(std::string_view prompt, const std::vector<std::string>& speakers);
std::string speakerNote(const std::vector<std::string>& speakers);

// Every occurrence of `placeholder` replaced, left to right.
std::string replaceAll(std::string_view text, std::string_view placeholder, std::string_view replacement);

}  // namespace ProtocolPrompt

namespace ProtocolSpeakerRoster {

// The speakers of a labelled transcript by how much they said, largest first; those under one
// per cent of all spoken characters are left out (never the first). Empty when fewer than half
// of the turns name a speaker.
std::vector<std::string> speakers(std::string_view transcript);

}  // namespace ProtocolSpeakerRoster
