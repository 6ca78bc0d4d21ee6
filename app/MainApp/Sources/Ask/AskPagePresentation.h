#pragma once

#include "Ask/AskIndexer.h"
#include "Meetings/Database/AskIndexRows.h"

#include <array>
#include <optional>
#include <string>

// The Ask page's texts, computed without drawing.
namespace AskPagePresentation {

inline constexpr std::array<const char*, 3> exampleQuestions = {
    "What did we decide about deadlines?", "Who is responsible for what?", "What came up in more than one meeting?"};

// The banner: a pause (other than a busy queue) first, else incomplete coverage; none when neither.
std::optional<std::string> coverageNotice(const std::optional<AskIndexCoverage>& coverage,
                                          const std::optional<AskIndexer::PausedReason>& paused);
std::string headline(std::int64_t meetingCount);
// "a small model on this computer" only when answers are written on it.
std::string betaNotice(bool builtInChat);
std::string placeholder(bool hasExchanges);

}  // namespace AskPagePresentation
