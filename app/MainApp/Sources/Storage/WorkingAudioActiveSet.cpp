#include "Storage/WorkingAudioActiveSet.h"

namespace WorkingAudioActiveSet {

Result compute(const std::vector<Job>& unfinishedJobs, const MeetingIDForSlug& meetingID)
{
    Result result;
    for (const Job& job : unfinishedJobs) {
        if (!job.slug) {
            result.activeMeetingIDs.insert(job.id);
            continue;
        }
        if (auto id = meetingID(*job.slug)) {
            result.activeMeetingIDs.insert(std::move(*id));
            continue;
        }
        result.activeMeetingIDs.insert(job.id);
        result.unresolvedJobIDs.push_back(job.id);
    }
    return result;
}

}  // namespace WorkingAudioActiveSet
