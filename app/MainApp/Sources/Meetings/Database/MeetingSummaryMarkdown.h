#pragma once

#include "Support/Database/SqlValue.h"

#include <cstdint>

#include <optional>
#include <string>
#include <string_view>

// Stored summary Markdown: the summary proper, and (in meetings of older builds) the whole
// transcript appended after a "## Full Transcript" line.
namespace MeetingSummaryMarkdown {

inline constexpr std::string_view transcriptHeading = "## Full Transcript";

struct Parts {
    std::optional<std::string> body;  // the summary; absent when empty after trimming
    std::optional<std::string> transcript;  // what follows the heading; absent without heading or when empty
    friend bool operator==(const Parts&, const Parts&) = default;
};

Parts split(std::string_view markdown);

// The SQL function tallyhollow_has_summary: 1 when the argument is TEXT (or a UTF-8 BLOB)
// whose summary part is not empty, else 0.
std::int64_t hasReadableSummary(const SqlValue& value);

}  // namespace MeetingSummaryMarkdown
