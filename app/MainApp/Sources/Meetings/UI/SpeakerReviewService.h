#pragma once

#include "Naming/Voices/SpeakerAuthorityRecord.h"
#include "Pipeline/Queue/SpeakerNamingHandOver.h"

#include <QObject>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

class UndoManager;

// One speaker of a review draft: its label in the transcript, the name given so far, and how
// long it spoke.
struct SpeakerReviewDraftSpeaker {
    std::string label;
    std::string name;
    double speakingSeconds = 0;
    friend bool operator==(const SpeakerReviewDraftSpeaker&, const SpeakerReviewDraftSpeaker&) = default;
};

// What the sheet says about the recording the speakers' samples play from, and its one button.
struct SpeakerReviewAudioNotice {
    enum class Action { download, recheck };
    std::string message;
    std::optional<Action> action {};
    friend bool operator==(const SpeakerReviewAudioNotice&, const SpeakerReviewAudioNotice&) = default;
};

// Where the review of one finished meeting's speakers stands; no entry is idle.
struct SpeakerRepairPhase {
    enum class Kind { idle, loadingExisting, review, chooseLegacyProfile, chooseCorrectionPolicy, saving, saved, failed };
    Kind kind = Kind::idle;
    std::vector<std::string> legacyNames {};  // chooseLegacyProfile: whose older samples
    std::int64_t affectedCount = 0;  // chooseCorrectionPolicy: corrections that did not carry over
    std::string message {};  // failed
    std::vector<SpeakerReviewDraftSpeaker> speakers {};  // review: the draft's speakers, in order
    std::optional<std::string> captureEvidenceJSON {};  // review: the draft meeting's, as stored
    // review: the draft's naming data (analysis state, revision, samples) and what it allows
    std::optional<SpeakerNamingData> namingData {};
    bool manualOnly = false;  // no recording here: renaming only
    bool needsRetranscription = false;  // an older meeting without recognition segments
    bool retranscribed = false;  // the draft came from transcribing the meeting again
    std::vector<std::string> knownSpeakerNames {};  // review: the workspace's saved voices, most recent first
    friend bool operator==(const SpeakerRepairPhase&, const SpeakerRepairPhase&) = default;
};

// What the meeting document and its speaker review sheet use of the speaker repair service.
// Without one, the document offers no speaker review ("Edit Speakers…" stays disabled) and
// shows no repair notices. GUI thread; `changed` follows every change of phases or warnings.
class SpeakerReviewRepairing : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~SpeakerReviewRepairing() override = default;

    // A review was saved but a saved voice could not be brought up to date.
    virtual bool hasProfileRepairWarning(const std::string& slug) const = 0;
    // Speaker names changed but the meeting has no voice sample to update a saved voice with.
    virtual bool needsNewEvidence(const std::string& slug) const = 0;
    virtual void retryProfileUpdate(const std::string& slug) = 0;

    virtual SpeakerRepairPhase phase(const std::string& slug) const = 0;
    virtual void startReview(const std::string& slug) = 0;
    virtual void refreshReviewAudio(const std::string& slug) = 0;
    virtual void cancel(const std::string& slug) = 0;
    virtual void backToReview(const std::string& slug) = 0;
    virtual void continueAfterLegacyChoice(const std::string& slug, bool replace) = 0;
    virtual void continueAfterCorrectionChoice(const std::string& slug, bool useNewWording) = 0;
    virtual void dismissSaved(const std::string& slug) = 0;

    // Why the speakers' samples cannot be played now; none while they can.
    virtual std::optional<SpeakerReviewAudioNotice> reviewAudioNotice(const std::string& slug) const = 0;
    virtual void downloadReviewAudio(const std::string& slug) = 0;
    // The names typed so far, kept with the draft; label → name.
    virtual void saveReviewDraft(const std::string& slug, const std::map<std::string, std::string>& names) = 0;
    // The names confirmed with the attestations given for new people; the edit registers its
    // undo with `undoManager`.
    virtual void requestSave(const std::string& slug, const std::map<std::string, std::string>& mapping,
                             const std::map<std::string, SpeakerAuthorityRecord>& authorities,
                             UndoManager* undoManager) = 0;
    // Works the speakers out again from the recording; the names typed so far go with it.
    virtual void reanalyze(const std::string& slug, SpeakerCountConstraint constraint,
                           const std::map<std::string, std::string>& draftMapping) = 0;
    // Stops a running re-analysis; the draft from before it comes back.
    virtual void stopReanalysis(const std::string& slug) = 0;

Q_SIGNALS:
    void changed();
};
