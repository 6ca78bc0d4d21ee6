#include "Naming/SpeakerNamingDialog.h"

#include "Naming/SpeakerNamingPayload.h"
#include "Naming/SpeakerSampleSelection.h"
#include "Support/Text/UnicodeText.h"

#include <algorithm>

namespace {

bool blank(const std::string& text)
{
    return unicodetext::trimmed(text).empty();
}

}  // namespace

SpeakerNamingDialog::SpeakerNamingDialog(SpeakerNamingDialogInputs inputs)
    : m_inputs(std::move(inputs))
{
    derive();
}

void SpeakerNamingDialog::derive()
{
    m_speakers = SpeakerNamingRules::computeSpeakers(m_inputs.data);
    m_samples.clear();
    m_hasRecording.clear();
    for (const auto& speaker : m_speakers) {
        m_samples.push_back(SpeakerSampleSelection::representativeSamples(
            speaker.label, m_inputs.data.segments, SpeakerSampleSelection::minimumDuration,
            SpeakerSampleSelection::purityWindow));
        m_hasRecording.push_back(playbackSource(m_inputs.data, speaker.label).has_value());
    }
    m_allPairs = SpeakerNamingRules::similarVoicePairs(m_speakers, m_inputs.data.embeddings);
    m_chipChoices.assign(m_speakers.size(), std::nullopt);
}

SpeakerNamingDialog::Effects SpeakerNamingDialog::present(double now)
{
    return reset(now);
}

SpeakerNamingDialog::Effects SpeakerNamingDialog::reset(double now)
{
    m_state.playingSampleID.reset();
    m_state.completedJobID.reset();
    m_state.names.clear();
    const auto& drafts = m_inputs.data.draftNames;
    for (const auto& speaker : m_speakers) {
        if (drafts && !drafts->empty() && drafts->contains(speaker.label)) {
            m_state.names.push_back(drafts->at(speaker.label));
        } else {
            m_state.names.push_back(speaker.autoName.value_or(""));
        }
    }
    m_state.rerunCount = m_speakers.size() < 2 ? 1 : int(m_speakers.size());
    m_state.reanalysisMode = SpeakerReanalysisMode::automatic;
    m_state.showsReanalysis = false;
    m_state.knownExpanded.clear();
    m_state.separatingLabel.reset();
    m_state.splitUnavailableLabel.reset();
    m_state.playbackFailedLabel.reset();
    m_state.sampleAssignments.clear();
    m_state.dismissedSimilarityWarnings.clear();
    // pendingAttestation stays: a new revision under an open sheet keeps the sheet.
    if (m_inputs.gracePeriod > 0) {
        m_state.keyboardGracePeriodActive = true;
        m_state.graceEndsAt = now + m_inputs.gracePeriod;
    } else {
        m_state.keyboardGracePeriodActive = false;
        m_state.graceEndsAt.reset();
    }
    return {Effect {Effect::Kind::stopPlayback}};
}

SpeakerNamingDialog::Effects SpeakerNamingDialog::setInputs(SpeakerNamingDialogInputs next, double now)
{
    const bool newRevision = next.data.revision != m_inputs.data.revision;
    const bool saveErrorArrived = next.saveError && next.saveError != m_inputs.saveError;
    const bool dataChanged = next.data != m_inputs.data;
    const bool knownChanged = next.knownSpeakerNames != m_inputs.knownSpeakerNames;
    m_inputs = std::move(next);
    if (dataChanged) {
        derive();
    } else if (knownChanged) {
        m_chipChoices.assign(m_speakers.size(), std::nullopt);
    }
    Effects effects;
    if (newRevision) {
        effects = reset(now);
    }
    if (saveErrorArrived) {
        m_state.completedJobID.reset();
    }
    return effects;
}

bool SpeakerNamingDialog::tick(double now)
{
    if (!m_state.keyboardGracePeriodActive || !m_state.graceEndsAt || now < *m_state.graceEndsAt) {
        return false;
    }
    m_state.keyboardGracePeriodActive = false;
    m_state.graceEndsAt.reset();
    return true;
}

SpeakerNamingDialog::Effects SpeakerNamingDialog::setName(int index, std::string name)
{
    if (index < 0 || std::size_t(index) >= m_state.names.size() || m_state.names[std::size_t(index)] == name) {
        return {};
    }
    m_state.names[std::size_t(index)] = std::move(name);
    return {Effect {Effect::Kind::draftChange, {}, SpeakerNamingRules::draftNames(m_speakers, m_state.names), {}}};
}

void SpeakerNamingDialog::setKnownExpanded(int index, bool expanded)
{
    if (expanded) {
        m_state.knownExpanded.insert(index);
    } else {
        m_state.knownExpanded.erase(index);
    }
}

SpeakerNamingDialog::Effects SpeakerNamingDialog::answer(SpeakerNamingResult result)
{
    Effect effect {Effect::Kind::answer};
    effect.result = std::move(result);
    return {std::move(effect)};
}

std::vector<std::string> SpeakerNamingDialog::attestationNames(const std::map<std::string, std::string>& mapping) const
{
    return SpeakerAttestation::namesNeedingAttestation(
        SpeakerAttestation::profileEligibleMapping(mapping, m_inputs.data, m_inputs.reviewContext),
        m_inputs.knownSpeakerNames, m_inputs.profilesActive);
}

SpeakerNamingDialog::Effects SpeakerNamingDialog::save()
{
    if (m_state.completedJobID == m_inputs.data.jobID) {
        return {};
    }
    m_state.completedJobID = m_inputs.data.jobID;
    m_state.playingSampleID.reset();
    Effects effects {Effect {Effect::Kind::stopPlayback}};
    auto mapping = SpeakerNamingRules::buildSpeakerMapping(m_speakers, m_state.names);
    if (!attestationNames(mapping).empty()) {
        m_state.pendingAttestation = std::move(mapping);
        return effects;
    }
    auto answered = answer(SpeakerNamingResult::confirmed({std::move(mapping), {}}));
    effects.insert(effects.end(), answered.begin(), answered.end());
    if (m_inputs.saveError) {
        m_state.completedJobID.reset();
    }
    return effects;
}

SpeakerNamingDialog::Effects SpeakerNamingDialog::completeAttestation(const std::set<std::string>& attested,
                                                                      VoiceTimestamp now,
                                                                      const std::optional<std::string>& appVersion)
{
    if (m_state.pendingAttestation.empty()) {
        return {};
    }
    const auto mapping = std::exchange(m_state.pendingAttestation, {});
    // Only names the sheet listed can be vouched for.
    const auto listed = attestationNames(mapping);
    std::set<std::string> checked;
    for (const std::string& name : attested) {
        if (std::ranges::find(listed, name) != listed.end()) {
            checked.insert(name);
        }
    }
    auto effects = answer(SpeakerNamingResult::confirmed(SpeakerAttestation::confirmation(mapping, checked, now, appVersion)));
    if (m_inputs.saveError) {
        m_state.completedJobID.reset();
    }
    return effects;
}

void SpeakerNamingDialog::cancelAttestation()
{
    m_state.pendingAttestation.clear();
    m_state.completedJobID.reset();
}

SpeakerNamingDialog::Effects SpeakerNamingDialog::skip()
{
    if (m_state.completedJobID == m_inputs.data.jobID) {
        return {};
    }
    Effects effects {Effect {Effect::Kind::draftChange, {}, SpeakerNamingRules::draftNames(m_speakers, m_state.names), {}}};
    m_state.completedJobID = m_inputs.data.jobID;
    auto answered = answer(SpeakerNamingResult::skipped());
    effects.insert(effects.end(), answered.begin(), answered.end());
    if (m_inputs.saveError) {
        m_state.completedJobID.reset();
    }
    return effects;
}

SpeakerNamingDialog::Effects SpeakerNamingDialog::close()
{
    m_state.playingSampleID.reset();
    Effects effects {Effect {Effect::Kind::stopPlayback}};
    if (!m_inputs.reviewContext.isCompletedMeeting() && m_state.completedJobID != m_inputs.data.jobID
        && !m_inputs.saveError) {
        auto skipped = skip();
        effects.insert(effects.end(), skipped.begin(), skipped.end());
    }
    return effects;
}

void SpeakerNamingDialog::setRerunCount(int count)
{
    m_state.rerunCount = std::clamp(count, 1, 10);
}

SpeakerNamingDialog::Effects SpeakerNamingDialog::startReanalysis(std::optional<SpeakerCountConstraint> constraint)
{
    m_state.playingSampleID.reset();
    const SpeakerCountConstraint chosen = constraint.value_or(
        m_state.reanalysisMode == SpeakerReanalysisMode::exact ? SpeakerCountConstraint::exactTotal(m_state.rerunCount)
                                                                : SpeakerCountConstraint::automatic());
    SpeakerNamingResult result;
    result.kind = SpeakerNamingResult::Kind::reanalyze;
    result.speakerCount = chosen;
    result.draftMapping = draftMapping();
    Effects effects {Effect {Effect::Kind::stopPlayback}};
    auto answered = answer(std::move(result));
    effects.insert(effects.end(), answered.begin(), answered.end());
    return effects;
}

SpeakerNamingDialog::Effects SpeakerNamingDialog::cancelAnalysis()
{
    SpeakerNamingResult result;
    result.kind = SpeakerNamingResult::Kind::cancelReanalysis;
    return answer(std::move(result));
}

SpeakerNamingDialog::Effects SpeakerNamingDialog::merge(const SimilarVoicePair& pair)
{
    m_state.dismissedSimilarityWarnings.insert(pair.id());
    const auto a = std::size_t(pair.firstIndex);
    const auto b = std::size_t(pair.secondIndex);
    // A pair outside the list changes no name.
    if (pair.firstIndex < 0 || pair.secondIndex < 0 || a >= m_state.names.size() || b >= m_state.names.size()) {
        return {};
    }
    const auto before = m_state.names;
    if (blank(m_state.names[a]) && !blank(m_state.names[b])) {
        m_state.names[a] = m_state.names[b];
    }
    m_state.names[b] = m_state.names[a];
    if (m_state.names == before) {
        return {};
    }
    return {Effect {Effect::Kind::draftChange, {}, SpeakerNamingRules::draftNames(m_speakers, m_state.names), {}}};
}

void SpeakerNamingDialog::dismiss(const SimilarVoicePair& pair)
{
    m_state.dismissedSimilarityWarnings.insert(pair.id());
}

std::optional<std::size_t> SpeakerNamingDialog::position(const std::string& label) const
{
    for (std::size_t i = 0; i < m_speakers.size(); ++i) {
        if (m_speakers[i].label == label) {
            return i;
        }
    }
    return std::nullopt;
}

void SpeakerNamingDialog::beginSeparation(const std::string& label)
{
    const bool detailed = std::ranges::any_of(m_inputs.data.chunkEmbeddings,
                                              [&](const DiarizationChunkEmbedding& chunk) { return chunk.speaker == label; });
    if (!detailed) {
        m_state.separatingLabel.reset();
        m_state.splitUnavailableLabel = label;
        return;
    }
    m_state.splitUnavailableLabel.reset();
    m_state.separatingLabel = label;
    m_state.sampleAssignments.clear();
    const auto index = position(label);
    if (!index) {
        return;
    }
    bool first = true;
    for (const auto& sample : m_samples[*index]) {
        // Samples with the same span share one key, and the first mark given stays.
        m_state.sampleAssignments.emplace(sampleKey(label, sample.start, sample.end),
                                          first ? SpeakerSampleGroup::person1 : SpeakerSampleGroup::notSure);
        first = false;
    }
}

void SpeakerNamingDialog::cancelSeparation()
{
    m_state.separatingLabel.reset();
    m_state.sampleAssignments.clear();
}

void SpeakerNamingDialog::setSampleMark(const std::string& key, SpeakerSampleGroup group)
{
    m_state.sampleAssignments[key] = group;
}

SpeakerNamingDialog::Effects SpeakerNamingDialog::submitSeparation(const std::string& label)
{
    const auto index = position(label);
    if (!m_inputs.canSeparate || !index) {
        return {};
    }
    const auto presented = row(*index);
    if (!presented.canSubmitSeparation) {
        return {};
    }
    SpeakerSeparationRequest request {label, {}, draftMapping()};
    for (std::size_t i = 0; i < presented.samples.size(); ++i) {
        request.anchors.push_back({presented.samples[i].start, presented.samples[i].end, presented.marks[i]});
    }
    return {Effect {Effect::Kind::separate, {}, {}, std::move(request)}};
}

void SpeakerNamingDialog::playbackStarted(const std::string& key)
{
    m_state.playingSampleID = key;
    // A sample that plays shows the recording is readable again, for every speaker.
    m_state.playbackFailedLabel.reset();
}

int SpeakerNamingDialog::namedCount() const
{
    return int(std::ranges::count_if(m_state.names, [](const std::string& name) { return !blank(name); }));
}

std::map<std::string, std::string> SpeakerNamingDialog::draftMapping() const
{
    std::map<std::string, std::string> mapping;
    for (std::size_t i = 0; i < m_speakers.size() && i < m_state.names.size(); ++i) {
        std::string name = unicodetext::trimmed(m_state.names[i]);
        if (!name.empty()) {
            mapping.emplace(m_speakers[i].label, std::move(name));
        }
    }
    return mapping;
}

std::vector<SimilarVoicePair> SpeakerNamingDialog::similarVoicePairs() const
{
    std::vector<SimilarVoicePair> pairs;
    for (const auto& pair : m_allPairs) {
        if (!m_state.dismissedSimilarityWarnings.contains(pair.id())) {
            pairs.push_back(pair);
        }
    }
    return pairs;
}

SpeakerRowPresentation SpeakerNamingDialog::row(std::size_t i) const
{
    const auto& speaker = m_speakers.at(i);
    SpeakerRowPresentation row;
    row.number = int(i) + 1;
    row.label = speaker.label;
    row.autoName = speaker.autoName;
    row.timeText = formattedTime(speaker.speakingTime);
    row.status = speakerRowStatus(m_inputs.data, speaker, similarVoicePairs());
    row.samples = m_samples[i];
    for (const auto& sample : row.samples) {
        row.sampleKeys.push_back(sampleKey(speaker.label, sample.start, sample.end));
    }
    row.hasRecording = m_hasRecording[i];
    row.playingSampleID = m_state.playingSampleID;
    row.showsNoSampleText = !(row.hasRecording && !row.samples.empty());
    row.playbackFailed = m_state.playbackFailedLabel == speaker.label;
    row.hasName = i < m_state.names.size();
    if (row.hasName) {
        row.name = m_state.names[i];
        const bool expanded = m_state.knownExpanded.contains(int(i));
        auto& choice = m_chipChoices[i];
        if (!choice || choice->typed != row.name || choice->expanded != expanded) {
            choice = ChipChoice {row.name, expanded,
                                 speakerKnownChips(m_inputs.knownSpeakerNames, row.name, speaker.autoName, expanded)};
        }
        row.chips = choice->chips;
    }
    row.offersSeparation = m_inputs.canSeparate && row.samples.size() >= 2;
    row.isSeparating = m_state.separatingLabel == speaker.label;
    if (row.isSeparating) {
        bool first = false;
        bool second = false;
        for (const auto& key : row.sampleKeys) {
            const auto mark = m_state.sampleAssignments.find(key);
            const SpeakerSampleGroup group = mark == m_state.sampleAssignments.end() ? SpeakerSampleGroup::notSure : mark->second;
            row.marks.push_back(group);
            first = first || group == SpeakerSampleGroup::person1;
            second = second || group == SpeakerSampleGroup::person2;
        }
        row.canSubmitSeparation = first && second;
    }
    row.separationUnavailable = !row.isSeparating && m_state.splitUnavailableLabel == speaker.label;
    row.offersReanalysisFromRow = m_inputs.supportsReanalysis;
    return row;
}

std::vector<SpeakerRowPresentation> SpeakerNamingDialog::rows() const
{
    std::vector<SpeakerRowPresentation> rows;
    rows.reserve(m_speakers.size());
    for (std::size_t i = 0; i < m_speakers.size(); ++i) {
        rows.push_back(row(i));
    }
    return rows;
}
