#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

// Which meetings' working audio the processing queue still needs.
namespace WorkingAudioActiveSet {

// An unfinished job: its identifier's text and the slug of the meeting it has written, if any.
struct Job {
    std::string id;
    std::optional<std::string> slug;
};

struct Result {
    std::set<std::string> activeMeetingIDs;
    // Jobs whose slug named no meeting (or whose read failed): their own identifier is kept
    // instead, so one stale job never stops the clean-up of everything else.
    std::vector<std::string> unresolvedJobIDs;
    friend bool operator==(const Result&, const Result&) = default;
};

// The meeting's identifier for a slug; none when the read fails or no meeting has it.
using MeetingIDForSlug = std::function<std::optional<std::string>(const std::string& slug)>;

Result compute(const std::vector<Job>& unfinishedJobs, const MeetingIDForSlug& meetingID);

}  // namespace WorkingAudioActiveSet
