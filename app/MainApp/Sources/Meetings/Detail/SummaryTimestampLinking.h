#pragma once

#include "Meetings/Database/SummaryTimestampLinks.h"

#include <optional>
#include <string>
#include <string_view>

// Links from a summary's time stamps into the transcript: "tallyhollow://transcript?t=754".
namespace SummaryTimestampLinks {

// Every bracketed stamp up to `lastTurnSeconds` becomes a link whose visible text is the stamp
// with its brackets. Stamps inside code spans and fenced code blocks stay as written: a link
// there would show its raw syntax. No turns, or a negative or NaN time: unchanged.
std::string linkify(std::string_view markdown, std::optional<double> lastTurnSeconds);
// "tallyhollow://transcript?t=<seconds>"; none for a negative time.
std::optional<std::string> url(long long seconds);
// The time a transcript-time URL names, read from the URL as written (scheme and host are
// compared case-sensitively, which a parsed URL would no longer allow); none for any other URL.
std::optional<double> secondsFromURL(std::string_view url);

}  // namespace SummaryTimestampLinks
