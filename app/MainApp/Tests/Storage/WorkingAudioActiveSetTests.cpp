#include "Storage/WorkingAudioActiveSet.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using WorkingAudioActiveSet::Job;
using WorkingAudioActiveSet::Result;

struct ActiveSetCase {
    const char* name;
    std::vector<Job> jobs;
    Result expected;
};

class WorkingAudioActiveSetTable : public ::testing::TestWithParam<ActiveSetCase> {};

TEST_P(WorkingAudioActiveSetTable, ProtectsWhatTheQueueStillNeeds)
{
    // "gone" names a meeting deleted since its job wrote it; "broken" fails to read.
    const std::map<std::string, std::string> meetings {{"standup", "M-1"}, {"review", "M-2"}};
    std::vector<std::string> asked;
    const auto lookup = [&](const std::string& slug) -> std::optional<std::string> {
        asked.push_back(slug);
        const auto found = meetings.find(slug);
        return found == meetings.end() ? std::nullopt : std::optional(found->second);
    };
    EXPECT_EQ(WorkingAudioActiveSet::compute(GetParam().jobs, lookup), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WorkingAudioActiveSetTable,
    ::testing::Values(
        ActiveSetCase {"EmptyQueue", {}, {}},
        ActiveSetCase {"WrittenMeetingProtectsItsIDNotTheJobs", {{"J-1", "standup"}}, {{"M-1"}, {}}},
        ActiveSetCase {"UnwrittenJobProtectsItsOwnID", {{"J-1", std::nullopt}}, {{"J-1"}, {}}},
        // A stale slug keeps its job's own identifier and the pass goes on to the others.
        ActiveSetCase {"DeletedMeetingDoesNotStopThePass",
                       {{"J-1", "standup"}, {"J-2", "gone"}, {"J-3", "review"}, {"J-4", std::nullopt}},
                       {{"M-1", "J-2", "M-2", "J-4"}, {"J-2"}}},
        ActiveSetCase {"TwoJobsOfOneMeeting", {{"J-1", "review"}, {"J-2", "review"}}, {{"M-2"}, {}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
