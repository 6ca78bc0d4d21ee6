#pragma once

#include "Support/FormattedTime.h"

#include "Naming/SpeakerNamingRules.h"
#include "Naming/Voices/SpeakerAuthorityRecord.h"
#include "Pipeline/Queue/SpeakerNamingHandOver.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct SpeakerNamingConfirmation;

// Whether the naming dialog names a new recording or reviews a stored meeting.
struct SpeakerReviewContext {
    enum class Kind { initialNaming, completedMeeting };
    Kind kind = Kind::initialNaming;
    bool requiresRetranscription = false;  // completedMeeting: no recognition segments of its own
    bool wasRetranscribed = false;  // completedMeeting: the draft came from transcribing it again

    static SpeakerReviewContext initialNaming() { return {}; }
    static SpeakerReviewContext completedMeeting(bool requiresRetranscription, bool wasRetranscribed)
    {
        return {Kind::completedMeeting, requiresRetranscription, wasRetranscribed};
    }
    bool isCompletedMeeting() const noexcept { return kind == Kind::completedMeeting; }
    friend bool operator==(const SpeakerReviewContext&, const SpeakerReviewContext&) = default;
};

enum class SpeakerReanalysisMode { automatic, exact };


// The shortest text that reads back to the same double, whole numbers ending in ".0".
std::string shortestDoubleText(double value);
// "label|start|end": one voice sample in memory.
std::string sampleKey(const std::string& label, double start, double end);

// The line under a speaker's heading and its symbol.
struct SpeakerRowStatus {
    std::string text;
    std::string symbol;
    friend bool operator==(const SpeakerRowStatus&, const SpeakerRowStatus&) = default;
};
// `pairs` are the similar-voice pairs still unanswered.
SpeakerRowStatus speakerRowStatus(const SpeakerNamingData& data, const SpeakerNamingRules::Speaker& speaker,
                                  const std::vector<SimilarVoicePair>& pairs);

// The saved-name chips under one name field.
struct SpeakerKnownChips {
    enum class Disclosure { none, more, less };
    std::vector<std::string> visible;  // empty: neither caption nor chips show
    Disclosure disclosure = Disclosure::none;
    int hiddenCount = 0;  // More's number
    friend bool operator==(const SpeakerKnownChips&, const SpeakerKnownChips&) = default;
};
inline constexpr int collapsedChipLimit = 8;
SpeakerKnownChips speakerKnownChips(const std::vector<std::string>& knownNames, const std::string& typed,
                                    const std::optional<std::string>& autoName, bool expanded);

// The fixed texts of the dialog's header, footer and notices.
namespace SpeakerReviewTexts {
std::string title(const SpeakerReviewContext& context);  // "Review Speakers" / "Edit Speakers"
std::string speakerCountLine(int count);  // "1 speaker found", "2 speakers found"
std::optional<std::string> stageText(const SpeakerAnalysisState& state);  // while analysing only
std::string footerCounts(int named, int unidentified);
std::string leaveTitle(bool isCompletedMeeting);  // "Continue Processing" / "Cancel"
std::string saveTitle(bool isCompletedMeeting);  // "Save Names" / "Save Changes"
// "Found 3 voices · previously 2"; none unless a finished analysis changed the count.
std::optional<std::string> foundVoicesLine(const SpeakerAnalysisState& state, int speakerCount);
std::string reanalysisEffect(const SpeakerReviewContext& context);
std::string similarVoiceWarning(const SimilarVoicePair& pair);
inline constexpr const char* retranscribedNotice = "Transcript was transcribed again. Review the wording before saving.";
inline constexpr const char* localOnlyNotice =
    "Names apply to this meeting only. Turn on recognizing people across meetings in Settings → Speakers to reuse "
    "them later.";
inline constexpr const char* noSampleText = "No reliable voice sample is available. You can still name this speaker.";
inline constexpr const char* playbackFailedNotice =
    "Couldn't play this sample: the recording's audio is unavailable. You can still rename speakers.";
}  // namespace SpeakerReviewTexts

// Which new people the operator must vouch for before their voices are kept, and the records of
// those the operator checked.
namespace SpeakerAttestation {
inline constexpr const char* basisType = "operator-attestation";
inline constexpr std::int64_t consentTextVersion = 4;
inline constexpr const char* text =
    "For each person you check: I have told them their voice is being saved, and I have the authority to save it.";

// The new, non-pseudonym names, in ascending order of the first label that bears each.
std::vector<std::string> namesNeedingAttestation(const std::map<std::string, std::string>& mapping,
                                                 const std::vector<std::string>& known, bool profilesActive);
// The entries that can create or change a saved voice: a voice embedding, and a new recording
// or a name that differs from the one the meeting already had.
std::map<std::string, std::string> profileEligibleMapping(const std::map<std::string, std::string>& mapping,
                                                          const SpeakerNamingData& data,
                                                          const SpeakerReviewContext& context);
// One record per checked name, all with the same moment; "?" without a version.
SpeakerNamingConfirmation confirmation(const std::map<std::string, std::string>& mapping,
                                       const std::set<std::string>& attested, VoiceTimestamp now,
                                       const std::optional<std::string>& appVersion);
}  // namespace SpeakerAttestation
