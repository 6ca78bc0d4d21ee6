#include "Naming/ConfirmedNames.h"

#include "Naming/SpeakerSampleSelection.h"

#include <cmath>
#include <cstdio>

namespace ConfirmedNames {

std::map<std::string, std::string> merged(const SpeakerNamingData& data, const std::map<std::string, std::string>& typed)
{
    auto names = data.mapping;
    for (const auto& [label, name] : typed) {
        if (!name.empty()) {
            names[label] = name;
        }
    }
    return names;
}

std::vector<SpeakerReviewRecord> speakerReview(const SpeakerNamingData& data,
                                               const std::map<std::string, std::string>& confirmed)
{
    std::vector<SpeakerReviewRecord> records;
    for (const auto& [label, seconds] : data.speakingTimes) {
        SpeakerReviewRecord record;
        record.label = label;
        if (label.starts_with("R_")) {
            record.sourceTrack = TranscriptSourceTrack::app;
        } else if (label.starts_with("M_")) {
            record.sourceTrack = TranscriptSourceTrack::mic;
        } else {
            record.sourceTrack = data.singleSourceTrack.value_or(TranscriptSourceTrack::single);
        }
        const auto name = confirmed.find(label);
        record.confirmedName = name != confirmed.end() ? name->second : label;
        if (const auto suggested = data.mapping.find(label); suggested != data.mapping.end() && suggested->second != label) {
            record.suggestedName = suggested->second;
        }
        for (const auto& sample : SpeakerSampleSelection::representativeSamples(label, data.segments)) {
            if (sample.start < sample.end) {
                record.samples.emplace_back(sample.start, sample.end);
            }
        }
        record.micDelay = data.isDualSource ? data.micDelay : 0;
        records.push_back(std::move(record));
    }
    return records;
}

std::string renamedTurns(const std::string& transcript, const std::map<std::string, std::string>& typed,
                         const std::map<std::string, std::string>& automatic)
{
    // Which name each old turn speaker becomes; the typed label wins over an automatic name.
    std::map<std::string, std::string> replacements;
    for (const auto& [label, name] : typed) {
        if (name.empty()) {
            continue;
        }
        if (const auto suggested = automatic.find(label);
            suggested != automatic.end() && suggested->second != label && suggested->second != name) {
            replacements.try_emplace(suggested->second, name);
        }
    }
    for (const auto& [label, name] : typed) {
        if (!name.empty()) {
            replacements.insert_or_assign(label, name);
        }
    }
    std::string result;
    result.reserve(transcript.size());
    std::size_t position = 0;
    while (position < transcript.size()) {
        const std::size_t marker = transcript.find("] ", position);
        if (marker == std::string::npos) {
            break;
        }
        const std::size_t speakerStart = marker + 2;
        result.append(transcript, position, speakerStart - position);
        position = speakerStart;
        const std::size_t colon = transcript.find(':', speakerStart);
        const std::size_t lineEnd = transcript.find('\n', speakerStart);
        if (colon == std::string::npos || (lineEnd != std::string::npos && lineEnd < colon)) {
            continue;
        }
        const auto found = replacements.find(transcript.substr(speakerStart, colon - speakerStart));
        if (found != replacements.end()) {
            result += found->second;
            position = colon;
        }
    }
    result.append(transcript, position, std::string::npos);
    return result;
}

std::string turnStamp(double seconds)
{
    const long long whole = seconds > 0 ? static_cast<long long>(std::floor(seconds)) : 0;
    char buffer[48];
    if (whole < 3600) {
        std::snprintf(buffer, sizeof buffer, "[%02lld:%02lld]", whole / 60, whole % 60);
    } else {
        std::snprintf(buffer, sizeof buffer, "[%lld:%02lld:%02lld]", whole / 3600, (whole / 60) % 60, whole % 60);
    }
    return buffer;
}

}  // namespace ConfirmedNames
