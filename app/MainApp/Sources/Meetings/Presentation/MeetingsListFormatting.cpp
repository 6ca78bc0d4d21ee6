#include "Meetings/Presentation/MeetingsListFormatting.h"

#include "Meetings/Presentation/CaptureEvidencePresentation.h"
#include "Meetings/Presentation/ProcessingHoldPresentation.h"

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <ostream>

std::string_view toString(MeetingStatus::Kind kind)
{
    switch (kind) {
    case MeetingStatus::Kind::running:
        return "running";
    case MeetingStatus::Kind::held:
        return "held";
    case MeetingStatus::Kind::needsAction:
        return "needsAction";
    case MeetingStatus::Kind::outOfDate:
        return "outOfDate";
    case MeetingStatus::Kind::failed:
        return "failed";
    case MeetingStatus::Kind::protocolReady:
        return "protocolReady";
    case MeetingStatus::Kind::transcriptOnly:
        return "transcriptOnly";
    case MeetingStatus::Kind::audioOnly:
        return "audioOnly";
    case MeetingStatus::Kind::recordingDeleted:
        return "recordingDeleted";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, const MeetingStatus& status)
{
    os << toString(status.kind);
    switch (status.kind) {
    case MeetingStatus::Kind::running:
        return os << '(' << toString(status.stage) << (status.updating ? ", updating)" : ")");
    case MeetingStatus::Kind::held:
        os << '(' << toString(status.stage);
        if (status.hold) {
            os << ", " << *status.hold;
        }
        return os << ')';
    case MeetingStatus::Kind::needsAction:
    case MeetingStatus::Kind::outOfDate:
        return os << '(' << toString(status.stage) << ')';
    case MeetingStatus::Kind::failed:
        return os << '(' << toString(status.stage) << ", " << toString(status.failure) << ')';
    default:
        return os;
    }
}

namespace MeetingsListFormatting {

namespace {

constexpr std::string_view separator = " \xC2\xB7 ";

std::string stageName(MeetingStage stage)
{
    switch (stage) {
    case MeetingStage::recording:
        return "recording";
    case MeetingStage::transcript:
        return "transcript";
    case MeetingStage::speakers:
        return "speakers";
    case MeetingStage::protocolDoc:
        return "summary";
    }
    return {};
}

std::string capitalised(std::string text)
{
    if (!text.empty() && text.front() >= 'a' && text.front() <= 'z') {
        text.front() = static_cast<char>(text.front() - 'a' + 'A');
    }
    return text;
}

std::string failureLabel(MeetingStage stage, MeetingStageFailure failure)
{
    switch (failure) {
    case MeetingStageFailure::interrupted:
        return "Stopped at " + stageName(stage);
    case MeetingStageFailure::emptyTranscript:
        return "No speech detected";
    case MeetingStageFailure::inputUnavailable:
        return "Transcript unavailable";
    case MeetingStageFailure::importIncomplete:
        return "Import incomplete";
    case MeetingStageFailure::unknown:
        return capitalised(stageName(stage)) + " failed";
    case MeetingStageFailure::modelServerUnreachable:
    case MeetingStageFailure::modelServerError:
    case MeetingStageFailure::modelDiskFull:
    case MeetingStageFailure::modelCorruptDownload:
    case MeetingStageFailure::modelDownloadFailed:
        return "Model download failed";
    case MeetingStageFailure::modelDamaged:
        return "Model damaged";
    case MeetingStageFailure::modelLoadFailed:
        return "Model not loaded";
    }
    return {};
}

std::string join(const std::vector<std::string>& parts, std::string_view glue)
{
    std::string out;
    for (const std::string& part : parts) {
        if (!out.empty()) {
            out += glue;
        }
        out += part;
    }
    return out;
}

std::string utf8(const icu::UnicodeString& text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string formatted(const icu::DateFormat* format, jsonenc::Timestamp time)
{
    if (!format) {
        return jsonenc::formatDatabaseDate(time).value_or("");
    }
    icu::UnicodeString text;
    format->format(static_cast<UDate>(time.time_since_epoch().count()), text);
    return utf8(text);
}

bool hasDuration(std::optional<double> seconds)
{
    return seconds && *seconds > 0;
}

std::optional<std::string> rowAppLabel(const MeetingRecord& record)
{
    if (record.appName && !record.appName->empty() && *record.appName != record.title) {
        return record.appName;
    }
    return std::nullopt;
}

std::string_view trimmedSpacesAndTabs(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

icu::UnicodeString folded(std::string_view text)
{
    icu::UnicodeString out = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    out.foldCase();
    return out;
}

bool titleMatches(const MeetingRecord& record, const icu::UnicodeString& foldedQuery)
{
    return folded(record.title).indexOf(foldedQuery) >= 0;
}

void sortNewestFirst(std::vector<MeetingRecord>& meetings)
{
    const auto newer = [](const MeetingRecord& a, const MeetingRecord& b) { return a.startedAt > b.startedAt; };
    // The store reads them newest first already; a stable sort would still move every record
    // several times over.
    if (!std::ranges::is_sorted(meetings, newer)) {
        std::ranges::stable_sort(meetings, newer);
    }
}

}  // namespace

MeetingStatus status(const MeetingRecord& record)
{
    const auto& steps = record.ladder.steps;
    std::optional<MeetingStageLadder::Step> deciding;
    const auto running = std::ranges::find_if(steps, [](const MeetingStageLadder::Step& step) {
        return step.status.kind() == MeetingStageStatus::Kind::running;
    });
    if (running != steps.end()) {
        deciding = *running;
    } else {
        deciding = record.ladder.headline();
    }
    if (deciding) {
        const MeetingStage stage = deciding->stage;
        switch (deciding->status.kind()) {
        case MeetingStageStatus::Kind::running:
            return MeetingStatus::running(stage, stage == MeetingStage::protocolDoc && record.summaryUpdateRunning);
        case MeetingStageStatus::Kind::held:
            return MeetingStatus::held(stage, deciding->status.hold().value_or(ProcessingHold::onBattery()));
        case MeetingStageStatus::Kind::failed:
            return MeetingStatus::failed(stage, deciding->status.failure());
        case MeetingStageStatus::Kind::stale:
            return MeetingStatus::outOfDate(stage);
        case MeetingStageStatus::Kind::available:
        case MeetingStageStatus::Kind::waiting:
            return MeetingStatus::needsAction(stage);
        case MeetingStageStatus::Kind::done:
        case MeetingStageStatus::Kind::off:
        case MeetingStageStatus::Kind::expired:
            break;  // never a headline
        }
    }
    if (const auto deepest = record.ladder.deepestCompleted()) {
        switch (*deepest) {
        case MeetingStage::protocolDoc:
            return MeetingStatus::of(MeetingStatus::Kind::protocolReady);
        case MeetingStage::transcript:
        case MeetingStage::speakers:
            return MeetingStatus::of(MeetingStatus::Kind::transcriptOnly);
        case MeetingStage::recording:
            return MeetingStatus::of(MeetingStatus::Kind::audioOnly);
        }
    }
    if (record.hasProtocol) {
        return MeetingStatus::of(MeetingStatus::Kind::protocolReady);
    }
    if (record.hasTranscript) {
        return MeetingStatus::of(MeetingStatus::Kind::transcriptOnly);
    }
    return MeetingStatus::of(steps.empty() ? MeetingStatus::Kind::transcriptOnly : MeetingStatus::Kind::recordingDeleted);
}

std::string statusLabel(const MeetingStatus& status)
{
    switch (status.kind) {
    case MeetingStatus::Kind::running:
        if (status.updating) {
            return "Updating summary\xE2\x80\xA6";
        }
        switch (status.stage) {
        case MeetingStage::recording:
            return "Saving audio\xE2\x80\xA6";
        case MeetingStage::transcript:
            return "Transcribing\xE2\x80\xA6";
        case MeetingStage::speakers:
            return "Identifying speakers\xE2\x80\xA6";
        case MeetingStage::protocolDoc:
            return "Generating summary\xE2\x80\xA6";
        }
        return {};
    case MeetingStatus::Kind::held:
        return ProcessingHoldPresentation::statusLine(status.hold.value_or(ProcessingHold::onBattery()));
    case MeetingStatus::Kind::needsAction:
        switch (status.stage) {
        case MeetingStage::recording:
            return "Recording deleted";
        case MeetingStage::transcript:
            return "Not transcribed";
        case MeetingStage::speakers:
            return "Waiting for names";
        case MeetingStage::protocolDoc:
            return "No summary yet";
        }
        return {};
    case MeetingStatus::Kind::outOfDate:
        return capitalised(stageName(status.stage)) + (status.stage == MeetingStage::speakers ? " are" : " is")
            + " out of date";
    case MeetingStatus::Kind::failed:
        return failureLabel(status.stage, status.failure);
    case MeetingStatus::Kind::protocolReady:
        return "Summary";
    case MeetingStatus::Kind::transcriptOnly:
        return "Transcript";
    case MeetingStatus::Kind::audioOnly:
        return "Audio only";
    case MeetingStatus::Kind::recordingDeleted:
        return "Recording deleted";
    }
    return {};
}

std::string durationLabel(std::optional<double> seconds)
{
    if (!hasDuration(seconds)) {
        return "\xE2\x80\x94";
    }
    const auto whole = static_cast<long long>(std::round(*seconds));
    char buffer[64];
    if (whole < 60) {
        std::snprintf(buffer, sizeof buffer, "%lld s", whole);
    } else if (whole < 3600) {
        std::snprintf(buffer, sizeof buffer, "%lld min", whole / 60);
    } else {
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld h", whole / 3600, (whole % 3600) / 60);
    }
    return buffer;
}

std::string listDate(jsonenc::Timestamp time)
{
    const std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateTimeInstance(
        icu::DateFormat::kMediumRelative, icu::DateFormat::kShort, icu::Locale::getDefault()));
    return formatted(format.get(), time);
}

std::string day(jsonenc::Timestamp time)
{
    const std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, icu::Locale::getDefault()));
    return formatted(format.get(), time);
}

std::string time(jsonenc::Timestamp time)
{
    const std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, icu::Locale::getDefault()));
    return formatted(format.get(), time);
}

std::string weekdayDate(jsonenc::Timestamp time)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale = icu::Locale::getDefault();
    const std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status) || !generator) {
        return day(time);
    }
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(u"EEEMMMd"), status);
    if (U_FAILURE(status)) {
        return day(time);
    }
    const icu::SimpleDateFormat format(pattern, locale, status);
    if (U_FAILURE(status)) {
        return day(time);
    }
    return formatted(&format, time);
}

std::string listLine(const MeetingRecord& record)
{
    std::vector<std::string> parts;
    const bool incomplete = CaptureEvidencePresentation::message(record.captureEvidence).has_value();
    const bool hasHeadline = record.ladder.headline().has_value();
    if (incomplete) {
        parts.push_back("Recording incomplete");
    } else if (hasHeadline) {
        parts.push_back(statusLabel(status(record)));
    }
    parts.push_back(listDate(record.startedAt));
    if (hasDuration(record.durationSeconds)) {
        parts.push_back(durationLabel(record.durationSeconds));
    }
    if (!incomplete && !hasHeadline) {
        if (auto app = rowAppLabel(record)) {
            parts.push_back(std::move(*app));
        }
    }
    return join(parts, separator);
}

std::string metaLine(const MeetingRecord& record)
{
    std::vector<std::string> parts {listDate(record.startedAt)};
    if (hasDuration(record.durationSeconds)) {
        parts.push_back(durationLabel(record.durationSeconds));
    }
    if (auto app = rowAppLabel(record)) {
        parts.push_back(std::move(*app));
    }
    const auto chips = languageChips(record.languages.value_or(std::vector<std::string> {}));
    if (!chips.empty()) {
        parts.push_back(join(chips, "+"));
    }
    if (record.ladder.headline()) {
        parts.push_back(statusLabel(status(record)));
    }
    return join(parts, separator);
}

std::string metaLine(const MeetingSearchResult& result)
{
    std::vector<std::string> parts {listDate(result.startedAt)};
    if (hasDuration(result.durationSeconds)) {
        parts.push_back(durationLabel(result.durationSeconds));
    }
    if (result.appName && !result.appName->empty() && *result.appName != result.title) {
        parts.push_back(*result.appName);
    }
    return join(parts, separator);
}

std::string detailSubtitle(const MeetingRecord& record)
{
    std::vector<std::string> parts {weekdayDate(record.startedAt),
                                    timeRangeLabel(record.startedAt, record.durationSeconds)};
    if (record.appName && !record.appName->empty()) {
        parts.push_back(*record.appName);
    }
    const std::string names = languageNames(record.languages.value_or(std::vector<std::string> {}));
    if (!names.empty()) {
        parts.push_back(names);
    }
    return join(parts, separator);
}

std::string timeRangeLabel(jsonenc::Timestamp start, std::optional<double> durationSeconds)
{
    std::string out = time(start);
    if (hasDuration(durationSeconds)) {
        const auto end = start + std::chrono::milliseconds(static_cast<long long>(std::llround(*durationSeconds * 1000)));
        out += "\xE2\x80\x93" + time(end);
    }
    return out;
}

std::vector<std::string> languageChips(const std::vector<std::string>& codes)
{
    std::vector<std::string> chips;
    for (std::string code : codes) {
        std::ranges::transform(code, code.begin(), [](char c) {
            return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        });
        chips.push_back(std::move(code));
    }
    return chips;
}

std::string languageNames(const std::vector<std::string>& codes)
{
    std::vector<std::string> names;
    const auto chips = languageChips(codes);
    for (std::size_t i = 0; i < codes.size(); ++i) {
        icu::UnicodeString name;
        icu::Locale(codes[i].c_str()).getDisplayLanguage(icu::Locale("en"), name);
        std::string text = utf8(name);
        // ICU echoes a code it has no name for.
        names.push_back(text.empty() || text == codes[i] ? chips[i] : text);
    }
    return join(names, ", ");
}

std::vector<MeetingRecord> recentMeetings(const std::vector<MeetingRecord>& meetings, std::size_t limit)
{
    std::vector<MeetingRecord> out;
    std::ranges::copy_if(meetings, std::back_inserter(out), [](const MeetingRecord& m) { return !m.liveStage; });
    sortNewestFirst(out);
    if (out.size() > limit) {
        out.resize(limit);
    }
    return out;
}

std::vector<MeetingRecord> filter(const std::vector<MeetingRecord>& meetings, std::string_view query)
{
    const std::string_view trimmed = trimmedSpacesAndTabs(query);
    if (trimmed.empty()) {
        return meetings;
    }
    const icu::UnicodeString needle = folded(trimmed);
    std::vector<MeetingRecord> out;
    out.reserve(meetings.size());  // a record is copied, not moved, when the vector grows
    std::ranges::copy_if(meetings, std::back_inserter(out),
                         [&](const MeetingRecord& m) { return titleMatches(m, needle); });
    return out;
}

std::vector<MeetingRecord> rows(const std::vector<MeetingRecord>& meetings, std::string_view query,
                                const std::optional<std::map<std::string, MeetingSearchResult>>& contentMatches)
{
    std::vector<MeetingRecord> out;
    if (!contentMatches) {
        out = filter(meetings, query);
    } else {
        const std::string_view trimmed = trimmedSpacesAndTabs(query);
        const icu::UnicodeString needle = folded(trimmed);
        out.reserve(meetings.size());
        std::ranges::copy_if(meetings, std::back_inserter(out), [&](const MeetingRecord& m) {
            return trimmed.empty() || titleMatches(m, needle) || contentMatches->contains(m.slug);
        });
    }
    sortNewestFirst(out);
    return out;
}

std::optional<std::string> filterCountLabel(std::string_view query, std::size_t visible, std::size_t total)
{
    if (trimmedSpacesAndTabs(query).empty()) {
        return std::nullopt;
    }
    return std::to_string(visible) + " of " + std::to_string(total);
}

std::optional<std::string> renameTarget(std::string_view draft, std::string_view current)
{
    constexpr std::string_view whitespace = " \t\n\r\v\f";
    const auto first = draft.find_first_not_of(whitespace);
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view trimmed = draft.substr(first, draft.find_last_not_of(whitespace) - first + 1);
    if (trimmed == current) {
        return std::nullopt;
    }
    return std::string(trimmed);
}

}  // namespace MeetingsListFormatting
