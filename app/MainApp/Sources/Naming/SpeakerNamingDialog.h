#pragma once

#include "Diarization/SpeakerClusterSplitter.h"
#include "Naming/SpeakerNamingSession.h"
#include "Naming/SpeakerNamingViewRules.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// What a presenter gives the naming dialog; the dialog never changes it.
struct SpeakerNamingDialogInputs {
    SpeakerNamingData data;
    std::vector<std::string> knownSpeakerNames;
    bool supportsReanalysis = false;
    SpeakerReviewContext reviewContext;
    bool hasPendingSplit = false;
    bool canSeparate = false;  // the presenter handles separation requests
    bool canUndoSplit = false;
    bool profilesActive = false;
    std::optional<std::string> saveError;
    bool canOpenSettings = false;
    double gracePeriod = 0;  // seconds
    friend bool operator==(const SpeakerNamingDialogInputs&, const SpeakerNamingDialogInputs&) = default;
};

// The dialog's own state.
struct SpeakerNamingDialogState {
    bool keyboardGracePeriodActive = false;
    std::optional<double> graceEndsAt;  // on the caller's monotonic clock, seconds
    std::vector<std::string> names;
    std::optional<QUuid> completedJobID;
    std::optional<std::string> playingSampleID;
    int rerunCount = 1;
    SpeakerReanalysisMode reanalysisMode = SpeakerReanalysisMode::automatic;
    bool showsReanalysis = false;
    std::optional<std::string> separatingLabel;
    std::optional<std::string> splitUnavailableLabel;
    std::optional<std::string> playbackFailedLabel;
    std::map<std::string, SpeakerSampleGroup> sampleAssignments;
    std::set<std::string> dismissedSimilarityWarnings;
    std::map<std::string, std::string> pendingAttestation;
    std::set<int> knownExpanded;
    friend bool operator==(const SpeakerNamingDialogState&, const SpeakerNamingDialogState&) = default;
};

// What one speaker row shows.
struct SpeakerRowPresentation {
    int number = 1;
    std::string label;
    std::optional<std::string> autoName;
    std::string timeText;  // "(1:05)" without the parentheses
    SpeakerRowStatus status;
    std::vector<SpeakerNamingData::Segment> samples;  // empty unless they can be played
    std::vector<std::string> sampleKeys;
    bool hasRecording = false;
    std::optional<std::string> playingSampleID;
    bool showsNoSampleText = false;
    bool playbackFailed = false;
    bool hasName = false;
    std::string name;
    SpeakerKnownChips chips;
    bool offersSeparation = false;
    bool isSeparating = false;
    std::vector<SpeakerSampleGroup> marks;  // per sample, while separating
    bool canSubmitSeparation = false;
    bool separationUnavailable = false;  // only when not separating
    bool offersReanalysisFromRow = false;
    friend bool operator==(const SpeakerRowPresentation&, const SpeakerRowPresentation&) = default;
};

// The naming dialog's decisions: reset on a new presentation, the names typed, save with its
// attestation step, keep-for-later, close, re-analysis, similar-voice answers, separation and
// the keyboard grace period, with the time passed in. It answers through effects, which the
// view model carries out in order.
class SpeakerNamingDialog {
public:
    struct Effect {
        enum class Kind { stopPlayback, answer, draftChange, separate };
        Kind kind = Kind::stopPlayback;
        SpeakerNamingResult result {};  // answer
        std::map<std::string, std::string> drafts {};  // draftChange
        SpeakerSeparationRequest separation {};  // separate
        friend bool operator==(const Effect&, const Effect&) = default;
    };
    using Effects = std::vector<Effect>;

    explicit SpeakerNamingDialog(SpeakerNamingDialogInputs inputs);

    const SpeakerNamingDialogInputs& inputs() const noexcept { return m_inputs; }
    const SpeakerNamingDialogState& state() const noexcept { return m_state; }
    const std::vector<SpeakerNamingRules::Speaker>& speakers() const noexcept { return m_speakers; }

    // The dialog came on screen: reset and start the grace period.
    Effects present(double now);
    // New inputs: a new revision resets and restarts the grace period; a save error that arrives
    // lets Save and keep-for-later act again.
    Effects setInputs(SpeakerNamingDialogInputs next, double now);
    // Ends the grace period once its time has passed; true when that changed the state.
    bool tick(double now);

    Effects setName(int index, std::string name);
    void setKnownExpanded(int index, bool expanded);

    Effects save();
    Effects completeAttestation(const std::set<std::string>& attested, VoiceTimestamp now,
                                const std::optional<std::string>& appVersion);
    void cancelAttestation();
    // The names that need an attestation for `mapping`, as the sheet lists them.
    std::vector<std::string> attestationNames(const std::map<std::string, std::string>& mapping) const;
    Effects skip();
    // The dialog went away; an initial naming without an answer is kept for later.
    Effects close();

    void toggleReanalysis() { m_state.showsReanalysis = !m_state.showsReanalysis; }
    void showReanalysis() { m_state.showsReanalysis = true; }
    void hideReanalysis() { m_state.showsReanalysis = false; }
    void setReanalysisMode(SpeakerReanalysisMode mode) { m_state.reanalysisMode = mode; }
    void setRerunCount(int count);
    Effects startReanalysis(std::optional<SpeakerCountConstraint> constraint = std::nullopt);
    Effects useAutomatic() { return startReanalysis(SpeakerCountConstraint::automatic()); }
    Effects cancelAnalysis();

    Effects merge(const SimilarVoicePair& pair);
    void dismiss(const SimilarVoicePair& pair);

    void beginSeparation(const std::string& label);
    void cancelSeparation();
    void setSampleMark(const std::string& key, SpeakerSampleGroup group);
    Effects submitSeparation(const std::string& label);

    // Playback as the view model reports it.
    void playbackStarted(const std::string& key);
    void playbackStopped() { m_state.playingSampleID.reset(); }
    void playbackFailed(const std::string& label) { m_state.playbackFailedLabel = label; }

    // Derived values.
    int namedCount() const;
    std::map<std::string, std::string> draftMapping() const;
    std::vector<SimilarVoicePair> similarVoicePairs() const;
    bool isAnalyzing() const noexcept { return m_inputs.data.analysisState.kind == SpeakerAnalysisState::Kind::analyzing; }
    std::vector<SpeakerRowPresentation> rows() const;
    SpeakerRowPresentation row(std::size_t index) const;
    const std::vector<SpeakerNamingData::Segment>& samples(std::size_t index) const { return m_samples.at(index); }

private:
    Effects reset(double now);
    Effects answer(SpeakerNamingResult result);
    std::optional<std::size_t> position(const std::string& label) const;
    void derive();

    SpeakerNamingDialogInputs m_inputs;
    SpeakerNamingDialogState m_state;
    std::vector<SpeakerNamingRules::Speaker> m_speakers;
    std::vector<std::vector<SpeakerNamingData::Segment>> m_samples;  // representative, per speaker
    std::vector<bool> m_hasRecording;
    std::vector<SimilarVoicePair> m_allPairs;
    // Each row's chips for the text and expansion they were chosen for: a keystroke filters
    // the saved names again for its own row only.
    struct ChipChoice {
        std::string typed;
        bool expanded = false;
        SpeakerKnownChips chips;
    };
    mutable std::vector<std::optional<ChipChoice>> m_chipChoices;
};
