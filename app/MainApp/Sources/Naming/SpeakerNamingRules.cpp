#include "Naming/SpeakerNamingRules.h"

#include "Naming/Voices/SpeakerMatcher.h"
#include "Naming/Voices/SpeakerPseudonym.h"

#include <QString>

#include <algorithm>
#include <set>

namespace {

bool isWhiteSpace(char32_t c, bool lineBreaksToo)
{
    const bool lineBreak = c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
    if (lineBreak) {
        return lineBreaksToo;
    }
    return QChar::isSpace(c);
}

std::string trimmed(const std::string& text, bool lineBreaksToo)
{
    const auto ucs = QString::fromStdString(text).toUcs4();
    std::size_t begin = 0;
    std::size_t end = std::size_t(ucs.size());
    while (begin < end && isWhiteSpace(ucs[qsizetype(begin)], lineBreaksToo)) {
        ++begin;
    }
    while (end > begin && isWhiteSpace(ucs[qsizetype(end - 1)], lineBreaksToo)) {
        --end;
    }
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(ucs.constData()) + begin, qsizetype(end - begin)).toStdString();
}

bool allDigits(std::string_view text)
{
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> words(const std::string& text)
{
    std::vector<std::string> pieces;
    std::string current;
    for (const char c : text) {
        if (c == ' ') {
            if (!current.empty()) {
                pieces.push_back(std::move(current));
                current.clear();
            }
        } else {
            current += c;
        }
    }
    if (!current.empty()) {
        pieces.push_back(std::move(current));
    }
    return pieces;
}

std::string lowered(const std::string& text)
{
    return QString::fromStdString(text).toLower().toStdString();
}

std::string firstToken(const std::string& text)
{
    const auto pieces = words(text);
    return pieces.empty() ? text : pieces.front();
}

}  // namespace

std::string SimilarVoicePair::id() const
{
    return std::min(firstLabel, secondLabel) + "|" + std::max(firstLabel, secondLabel);
}

namespace SpeakerNamingRules {

bool looksLikeRawLabel(std::string_view text)
{
    if (text.starts_with("R_") || text.starts_with("M_")) {
        text.remove_prefix(2);
    }
    if (text.starts_with("SPEAKER_")) {
        return allDigits(text.substr(8));
    }
    return text.starts_with("S") && allDigits(text.substr(1));
}

std::vector<Speaker> computeSpeakers(const SpeakerNamingData& data)
{
    std::set<std::string> labels;
    for (const auto& [key, name] : data.mapping) {
        labels.insert(key);
    }
    for (const auto& [key, seconds] : data.speakingTimes) {
        labels.insert(key);
    }
    for (const auto& segment : data.segments) {
        labels.insert(segment.speaker);
    }
    std::vector<Speaker> speakers;
    for (const std::string& label : labels) {
        Speaker speaker {label, std::nullopt, 0};
        // An empty entry is a speaker nobody has named yet, not a suggestion.
        if (const auto name = data.mapping.find(label);
            name != data.mapping.end() && !name->second.empty() && !looksLikeRawLabel(name->second)) {
            speaker.autoName = name->second;
        }
        if (const auto time = data.speakingTimes.find(label); time != data.speakingTimes.end()) {
            speaker.speakingTime = time->second;
        }
        speakers.push_back(std::move(speaker));
    }
    return speakers;
}

std::vector<std::string> computeInitialNames(const std::vector<Speaker>& speakers)
{
    std::vector<std::string> names;
    for (const Speaker& speaker : speakers) {
        names.push_back(speaker.autoName.value_or(""));
    }
    return names;
}

std::vector<SimilarVoicePair> similarVoicePairs(const std::vector<Speaker>& speakers,
                                                const std::map<std::string, std::vector<float>>& embeddings)
{
    std::vector<SimilarVoicePair> pairs;
    for (std::size_t i = 0; i < speakers.size(); ++i) {
        const auto a = embeddings.find(speakers[i].label);
        if (a == embeddings.end()) {
            continue;
        }
        for (std::size_t j = i + 1; j < speakers.size(); ++j) {
            const auto b = embeddings.find(speakers[j].label);
            // The matcher's distance is 2 for vectors it cannot compare, which never pairs.
            if (b != embeddings.end() && SpeakerMatcher::cosineDistance(a->second, b->second) <= similarVoiceDistance) {
                pairs.push_back({speakers[i].label, speakers[j].label, int(i), int(j)});
            }
        }
    }
    return pairs;
}

bool isFullyRecognized(const SpeakerNamingData& data, bool diarizeMicTrack)
{
    std::set<std::string> labels;
    for (const auto& [key, name] : data.mapping) {
        labels.insert(key);
    }
    for (const auto& [key, seconds] : data.speakingTimes) {
        labels.insert(key);
    }
    if (labels.empty() || !similarVoicePairs(computeSpeakers(data), data.embeddings).empty()) {
        return false;
    }
    return std::ranges::all_of(labels, [&](const std::string& label) {
        if (data.isDualSource && !diarizeMicTrack && label.starts_with("M_")) {
            return true;
        }
        const auto name = data.mapping.find(label);
        return name != data.mapping.end() && !name->second.empty() && name->second != label
            && !SpeakerPseudonym::isPseudonym(name->second);
    });
}

std::map<std::string, std::string> draftNames(const std::vector<Speaker>& speakers, const std::vector<std::string>& names)
{
    std::map<std::string, std::string> drafts;
    for (std::size_t i = 0; i < speakers.size(); ++i) {
        drafts[speakers[i].label] = i < names.size() ? trimmed(names[i], true) : std::string();
    }
    return drafts;
}

std::map<std::string, std::string> buildSpeakerMapping(const std::vector<Speaker>& speakers,
                                                       const std::vector<std::string>& names)
{
    std::map<std::string, std::string> mapping;
    for (std::size_t i = 0; i < speakers.size(); ++i) {
        // Line breaks are trimmed too: a name typed with a trailing return is still that name.
        std::string name = i < names.size() ? trimmed(names[i], true) : std::string();
        if (name.empty()) {
            name = "Unidentified speaker " + std::to_string(i + 1);
        }
        mapping[speakers[i].label] = std::move(name);
    }
    return mapping;
}

std::vector<std::string> filterByQuery(const std::vector<std::string>& names, const std::string& query)
{
    const std::string needle = lowered(trimmed(query, true));
    if (needle.empty()) {
        return names;
    }
    std::vector<std::string> wordStarts;
    std::vector<std::string> containing;
    for (const std::string& name : names) {
        const std::string lower = lowered(name);
        const auto pieces = words(lower);
        if (std::ranges::any_of(pieces, [&](const std::string& piece) { return piece.starts_with(needle); })) {
            wordStarts.push_back(name);
        } else if (lower.find(needle) != std::string::npos) {
            containing.push_back(name);
        }
    }
    wordStarts.insert(wordStarts.end(), containing.begin(), containing.end());
    return wordStarts;
}

std::vector<std::string> rankedKnownNames(const std::vector<std::string>& known, const std::optional<std::string>& autoName)
{
    const std::string target = lowered(firstToken(autoName.value_or("")));
    std::vector<std::string> matching;
    std::vector<std::string> others;
    for (const std::string& name : known) {
        (!target.empty() && lowered(firstToken(name)) == target ? matching : others).push_back(name);
    }
    matching.insert(matching.end(), others.begin(), others.end());
    return matching;
}

}  // namespace SpeakerNamingRules
