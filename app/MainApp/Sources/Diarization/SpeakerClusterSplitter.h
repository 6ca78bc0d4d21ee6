#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the naming view hands over when one diarized speaker holds two voices. No separation is
// carried out in this application; these values and their sentences are shared with the views.

// To whom a sample clip belongs; stored as its text value.
enum class SpeakerSampleGroup { person1, person2, notSure };
std::string_view toString(SpeakerSampleGroup group) noexcept;
std::optional<SpeakerSampleGroup> speakerSampleGroupFromString(std::string_view text);  // exact, case-sensitive

struct SpeakerSampleAnchor {
    double start = 0.0;  // seconds on the recording's time line
    double end = 0.0;
    SpeakerSampleGroup group = SpeakerSampleGroup::notSure;
    friend bool operator==(const SpeakerSampleAnchor&, const SpeakerSampleAnchor&) = default;
};

struct SpeakerSeparationRequest {
    std::string speakerLabel;
    std::vector<SpeakerSampleAnchor> anchors;  // in the view's order; unassigned clips are notSure
    std::map<std::string, std::string> draftMapping;  // names typed so far, by speaker key
    friend bool operator==(const SpeakerSeparationRequest&, const SpeakerSeparationRequest&) = default;
};

struct SpeakerClusterSplitError {
    enum class Kind { detailedDataUnavailable, missingAnchor, conflictingAnchors };
    Kind kind = Kind::detailedDataUnavailable;
    std::string userMessage() const;
    friend bool operator==(const SpeakerClusterSplitError&, const SpeakerClusterSplitError&) = default;
};
