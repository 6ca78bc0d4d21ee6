#include "Meetings/Detail/MeetingDetailContent.h"

#include "Meetings/Database/MeetingSummaryMarkdown.h"
#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/Database/TranscriptTurnParser.h"
#include "Meetings/Detail/SummaryTimestampLinking.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace {

std::vector<std::string_view> splitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    for (std::size_t start = 0;;) {
        const std::size_t newline = text.find('\n', start);
        lines.push_back(text.substr(start, newline == std::string_view::npos ? std::string_view::npos : newline - start));
        if (newline == std::string_view::npos) {
            return lines;
        }
        start = newline + 1;
    }
}

std::vector<MeetingDetailContent::Turn> displayTurns(const std::vector<TranscriptTurnRow>& rows,
                                                     const std::vector<TranscriptCorrectionRow>& corrections)
{
    std::map<std::int64_t, std::vector<TranscriptCorrectionRow>> byTurn;
    for (const TranscriptCorrectionRow& correction : corrections) {
        byTurn[correction.turnIndex].push_back(correction);
    }
    std::vector<MeetingDetailContent::Turn> turns;
    turns.reserve(rows.size());
    for (const TranscriptTurnRow& row : rows) {
        MeetingDetailContent::Turn turn;
        turn.id = row.idx;
        turn.startSeconds = row.startSeconds;
        turn.timestamp = MeetingDetailContent::timestamp(row.startSeconds);
        turn.speaker = row.speaker;
        turn.showsSpeaker = turns.empty() || turns.back().speaker != row.speaker;
        turn.text = row.text;
        if (const auto found = byTurn.find(row.idx); found != byTurn.end()) {
            turn.corrections = found->second;
        }
        turns.push_back(std::move(turn));
    }
    return turns;
}

std::vector<MeetingDetailContent::Turn> displayLegacyTurns(std::string_view transcriptMD,
                                                           const std::vector<TranscriptCorrectionRow>& corrections)
{
    std::vector<TranscriptTurnRow> rows;
    for (ParsedTranscriptTurn& parsed : TranscriptTurnParser::parse(transcriptMD)) {
        TranscriptTurnRow row;
        row.idx = static_cast<std::int64_t>(rows.size());
        row.startSeconds = parsed.startSeconds;
        row.speaker = std::move(parsed.speaker);
        row.rawText = parsed.text;
        row.text = std::move(parsed.text);
        rows.push_back(std::move(row));
    }
    return displayTurns(rows, corrections);
}

}  // namespace

std::string MeetingDetailContent::timestamp(double startSeconds)
{
    // Stored turns always start at a finite, sane time; anything else reads as the start.
    long long s = 0;
    if (std::isfinite(startSeconds) && std::abs(startSeconds) < 1e15) {
        s = static_cast<long long>(std::trunc(startSeconds));
    }
    char buffer[48];
    if (s < 3600) {
        std::snprintf(buffer, sizeof buffer, "%02lld:%02lld", s / 60, s % 60);
    } else {
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", s / 3600, (s % 3600) / 60, s % 60);
    }
    return buffer;
}

std::vector<std::string> MeetingDetailContent::legacyTranscriptLines(std::string_view text)
{
    std::vector<std::string> lines;
    for (const std::string_view line : splitLines(text)) {
        if (line.find_first_not_of(" \t") != std::string_view::npos) {
            lines.emplace_back(line);
        }
    }
    return lines;
}

std::optional<MeetingDetailContent> MeetingDetailContent::from(const LoadedMeetingData& data)
{
    if (!data.protocolMD && !data.transcriptMD) {
        return std::nullopt;
    }
    MeetingDetailContent content;
    std::optional<std::string> transcriptPart;
    if (data.protocolMD) {
        MeetingSummaryMarkdown::Parts parts = MeetingSummaryMarkdown::split(*data.protocolMD);
        content.protocolBody = std::move(parts.body);
        transcriptPart = std::move(parts.transcript);
    }
    if (!data.turns.empty()) {
        content.turns = displayTurns(data.turns, data.corrections);
    } else if (data.transcriptMD) {
        content.turns = displayLegacyTurns(*data.transcriptMD, data.corrections);
    } else if (transcriptPart) {
        content.transcriptLines = legacyTranscriptLines(*transcriptPart);
    }
    content.speakerColorIndices = TranscriptSpeakerColorAssignment::indices(content.turns);
    content.protocolIsStale = data.protocolIsStale;
    return content;
}

LoadedMeetingData MeetingDetailContent::loadData(const std::string& slug, MeetingsDatabase& db)
{
    LoadedMeetingData data;
    const auto row = db.meetingBySlug(slug);
    if (!row || !*row) {
        return data;
    }
    data.protocolMD = (*row)->protocolMD;
    data.transcriptMD = (*row)->transcriptMD;
    data.protocolIsStale = (*row)->protocolStale;
    if (auto turns = db.turns((*row)->id)) {
        data.turns = std::move(*turns);
    }
    if (auto corrections = db.corrections((*row)->id)) {
        data.corrections = std::move(*corrections);
    }
    return data;
}

std::optional<std::string> MeetingDetailContent::linkedProtocolBody() const
{
    if (!protocolBody) {
        return std::nullopt;
    }
    const std::optional<double> last = turns.empty() ? std::nullopt : std::optional(turns.back().startSeconds);
    return SummaryTimestampLinks::linkify(SummaryDisplayMarkdown::withoutRepeatedHeader(*protocolBody), last);
}

std::map<std::string, int> TranscriptSpeakerColorAssignment::indices(const std::vector<MeetingDetailContent::Turn>& turns)
{
    std::map<std::string, int> slots;
    for (const auto& turn : turns) {
        if (!turn.speaker.empty() && !slots.contains(turn.speaker)) {
            const int next = static_cast<int>(slots.size());
            slots.emplace(turn.speaker, next);
        }
    }
    return slots;
}

std::string SummaryDisplayMarkdown::withoutRepeatedHeader(std::string_view markdown)
{
    const std::vector<std::string_view> lines = splitLines(markdown);
    const std::string unchanged(markdown);
    if (lines.size() < 6 || !lines[0].starts_with("# ") || lines[0].size() <= 2) {
        return unchanged;
    }
    const std::size_t metaIndex = lines[1].empty() ? 2 : 1;
    // "**Label:** yyyy-mm-dd": the colon inside the bold, then one space and a date in digits.
    const std::string_view meta = lines[metaIndex];
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const auto metaMatches = [&] {
        if (!meta.starts_with("**")) {
            return false;
        }
        const std::size_t labelEnd = meta.find(":** ", 2);
        if (labelEnd == std::string_view::npos || labelEnd == 2) {
            return false;
        }
        if (meta.substr(2, labelEnd - 2).find('*') != std::string_view::npos) {
            return false;
        }
        const std::string_view date = meta.substr(labelEnd + 4);
        if (date.size() != 10 || date[4] != '-' || date[7] != '-') {
            return false;
        }
        for (const std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
            if (!isDigit(date[i])) {
                return false;
            }
        }
        return true;
    };
    if (!metaMatches()) {
        return unchanged;
    }
    std::size_t i = metaIndex + 1;
    while (i < lines.size() && lines[i].empty()) {
        ++i;
    }
    if (i >= lines.size() || lines[i] != "---") {
        return unchanged;
    }
    ++i;
    while (i < lines.size() && lines[i].empty()) {
        ++i;
    }
    if (i >= lines.size() || !lines[i].starts_with("## ") || lines[i].size() < 4) {
        return unchanged;
    }
    std::string out;
    for (std::size_t j = i; j < lines.size(); ++j) {
        if (j > i) {
            out += '\n';
        }
        out += lines[j];
    }
    return out;
}
