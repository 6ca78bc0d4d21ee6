#include "Naming/SpeakerNamingViewRules.h"

#include "Naming/SpeakerNamingSession.h"
#include "Naming/Voices/SpeakerPseudonym.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

std::string shortestDoubleText(double value)
{
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    std::string out(text, error == std::errc() ? end : text);
    // to_chars gives "2" for 2.0 and "1e+20" for large values: a whole number keeps its ".0".
    if (std::isfinite(value) && out.find_first_of(".en") == std::string::npos) {
        out += ".0";
    }
    return out;
}

std::string sampleKey(const std::string& label, double start, double end)
{
    return label + "|" + shortestDoubleText(start) + "|" + shortestDoubleText(end);
}

SpeakerRowStatus speakerRowStatus(const SpeakerNamingData& data, const SpeakerNamingRules::Speaker& speaker,
                                  const std::vector<SimilarVoicePair>& pairs)
{
    const bool microphone = (data.isDualSource && speaker.label.starts_with("M_"))
                            || data.singleSourceTrack == TranscriptSourceTrack::mic;
    if (microphone) {
        return {"You · Microphone", "mic.fill"};
    }
    const bool inPair = std::ranges::any_of(pairs, [&](const SimilarVoicePair& pair) {
        return pair.firstLabel == speaker.label || pair.secondLabel == speaker.label;
    });
    if (inPair) {
        return {"Needs review", "person.2.badge.questionmark"};
    }
    if (speaker.autoName) {
        return {"Suggested: " + *speaker.autoName, "sparkles"};
    }
    return {"Unidentified", "person.crop.circle.badge.questionmark"};
}

SpeakerKnownChips speakerKnownChips(const std::vector<std::string>& knownNames, const std::string& typed,
                                    const std::optional<std::string>& autoName, bool expanded)
{
    SpeakerKnownChips chips;
    const auto filtered = SpeakerNamingRules::filterByQuery(knownNames, typed);
    if (filtered.empty()) {
        return chips;
    }
    auto ordered = SpeakerNamingRules::rankedKnownNames(filtered, autoName);
    const std::size_t total = ordered.size();
    // Blanks lift the limit too: only a field with nothing in it shows the first eight.
    const std::size_t limit = typed.empty() ? std::size_t(collapsedChipLimit) : total;
    const std::size_t visible = expanded ? total : std::min(limit, total);
    ordered.resize(visible);
    chips.visible = std::move(ordered);
    chips.hiddenCount = int(total - visible);
    if (chips.hiddenCount > 0) {
        chips.disclosure = SpeakerKnownChips::Disclosure::more;
    } else if (expanded && total > std::size_t(collapsedChipLimit)) {
        chips.disclosure = SpeakerKnownChips::Disclosure::less;
    }
    return chips;
}

namespace SpeakerReviewTexts {

std::string title(const SpeakerReviewContext& context)
{
    return context.isCompletedMeeting() ? "Edit Speakers" : "Review Speakers";
}

std::string speakerCountLine(int count)
{
    return std::to_string(count) + (count == 1 ? " speaker" : " speakers") + " found";
}

std::optional<std::string> stageText(const SpeakerAnalysisState& state)
{
    if (state.kind != SpeakerAnalysisState::Kind::analyzing) {
        return std::nullopt;
    }
    switch (state.stage) {
    case SpeakerAnalysisStage::preparingAudio:
        return "Preparing audio…";
    case SpeakerAnalysisStage::transcribingRecording:
        return "Transcribing recording…";
    case SpeakerAnalysisStage::analyzingVoices:
        return "Identifying speakers…";
    }
    return std::nullopt;
}

std::string footerCounts(int named, int unidentified)
{
    return std::to_string(named) + " named · " + std::to_string(unidentified) + " unidentified";
}

std::string leaveTitle(bool isCompletedMeeting)
{
    return isCompletedMeeting ? "Cancel" : "Continue Processing";
}

std::string saveTitle(bool isCompletedMeeting)
{
    return isCompletedMeeting ? "Save Changes" : "Save Names";
}

std::optional<std::string> foundVoicesLine(const SpeakerAnalysisState& state, int speakerCount)
{
    if (state.kind != SpeakerAnalysisState::Kind::succeeded || state.previousCount == speakerCount) {
        return std::nullopt;
    }
    return "Found " + std::to_string(speakerCount) + " voices · previously " + std::to_string(state.previousCount);
}

std::string reanalysisEffect(const SpeakerReviewContext& context)
{
    if (!context.isCompletedMeeting()) {
        return "This analyzes the recording again. Your current speaker names will stay visible until it finishes.";
    }
    return context.requiresRetranscription ? "This older meeting must be transcribed again. Some wording may change."
                                           : "This analyzes the recording again. Transcript wording will stay the same.";
}

std::string similarVoiceWarning(const SimilarVoicePair& pair)
{
    return "These voices may be the same person: Speaker " + std::to_string(pair.firstIndex + 1) + " and Speaker "
           + std::to_string(pair.secondIndex + 1) + ".";
}

}  // namespace SpeakerReviewTexts

namespace SpeakerAttestation {

std::vector<std::string> namesNeedingAttestation(const std::map<std::string, std::string>& mapping,
                                                 const std::vector<std::string>& known, bool profilesActive)
{
    std::vector<std::string> names;
    if (!profilesActive) {
        return names;
    }
    // std::map iterates by label, ascending: the first label bearing a name places it.
    for (const auto& [label, name] : mapping) {
        if (std::ranges::find(known, name) != known.end() || SpeakerPseudonym::isPseudonym(name)
            || std::ranges::find(names, name) != names.end()) {
            continue;
        }
        names.push_back(name);
    }
    return names;
}

std::map<std::string, std::string> profileEligibleMapping(const std::map<std::string, std::string>& mapping,
                                                          const SpeakerNamingData& data,
                                                          const SpeakerReviewContext& context)
{
    std::map<std::string, std::string> eligible;
    for (const auto& [label, name] : mapping) {
        if (!data.embeddings.contains(label)) {
            continue;
        }
        const auto earlier = data.mapping.find(label);
        if (!context.isCompletedMeeting() || data.mapping.empty() || earlier == data.mapping.end()
            || earlier->second != name) {
            eligible.emplace(label, name);
        }
    }
    return eligible;
}

SpeakerNamingConfirmation confirmation(const std::map<std::string, std::string>& mapping,
                                       const std::set<std::string>& attested, VoiceTimestamp now,
                                       const std::optional<std::string>& appVersion)
{
    SpeakerNamingConfirmation result {mapping, {}};
    for (const std::string& name : attested) {
        result.attestations.emplace(
            name, SpeakerAuthorityRecord {now, basisType, consentTextVersion, text, appVersion.value_or("?"), std::nullopt});
    }
    return result;
}

}  // namespace SpeakerAttestation
