#include "Cleanup/TranscriptTurnRenderer.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <vector>

namespace TranscriptTurnRenderer {

namespace {

// Negative, non-finite and out-of-range starts are outside the format; they are written as
// the nearest representable whole second (0 for NaN) rather than as garbage.
std::int64_t wholeSeconds(double startSeconds)
{
    if (std::isnan(startSeconds) || startSeconds <= 0) {
        return 0;
    }
    if (startSeconds >= 9.2e18) {
        return INT64_MAX;
    }
    return static_cast<std::int64_t>(startSeconds);  // truncation toward zero
}

std::string stamp(std::int64_t seconds)
{
    char buffer[48];
    if (seconds < 3600) {
        std::snprintf(buffer, sizeof buffer, "[%02" PRId64 ":%02" PRId64 "]", seconds / 60, seconds % 60);
    } else {
        std::snprintf(buffer, sizeof buffer, "[%" PRId64 ":%02" PRId64 ":%02" PRId64 "]", seconds / 3600,
                      seconds % 3600 / 60, seconds % 60);
    }
    return buffer;
}

}  // namespace

std::string render(double startSeconds, std::string_view speaker, std::string_view text)
{
    std::string line = stamp(wholeSeconds(startSeconds));
    line += ' ';
    if (!speaker.empty()) {
        line += speaker;
        line += ": ";
    }
    line += text;
    return line;
}

std::string render(std::span<const TranscriptTurnRow> turns)
{
    std::vector<const TranscriptTurnRow*> ordered;
    ordered.reserve(turns.size());
    for (const TranscriptTurnRow& turn : turns) {
        ordered.push_back(&turn);
    }
    std::ranges::stable_sort(ordered, {}, &TranscriptTurnRow::idx);
    std::string transcript;
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        if (i > 0) {
            transcript += '\n';
        }
        transcript += render(ordered[i]->startSeconds, ordered[i]->speaker, ordered[i]->text);
    }
    return transcript;
}

}  // namespace TranscriptTurnRenderer
