#pragma once

#include <string>

// What the meeting document uses of the speaker repair service. Without one, the document
// offers no speaker review ("Edit Speakers…" stays disabled) and shows no repair notices.
class SpeakerReviewRepairing {
public:
    virtual ~SpeakerReviewRepairing() = default;

    // A review was saved but a saved voice could not be brought up to date.
    virtual bool hasProfileRepairWarning(const std::string& slug) const = 0;
    // Speaker names changed but the meeting has no voice sample to update a saved voice with.
    virtual bool needsNewEvidence(const std::string& slug) const = 0;
    virtual void retryProfileUpdate(const std::string& slug) = 0;
};
