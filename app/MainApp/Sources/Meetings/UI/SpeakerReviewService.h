#pragma once

#include <QObject>

#include <cstdint>
#include <string>
#include <vector>

// Where the review of one finished meeting's speakers stands; no entry is idle.
struct SpeakerRepairPhase {
    enum class Kind { idle, loadingExisting, review, chooseLegacyProfile, chooseCorrectionPolicy, saving, saved, failed };
    Kind kind = Kind::idle;
    std::vector<std::string> legacyNames {};  // chooseLegacyProfile: whose older samples
    std::int64_t affectedCount = 0;  // chooseCorrectionPolicy: corrections that did not carry over
    std::string message {};  // failed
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

Q_SIGNALS:
    void changed();
};
