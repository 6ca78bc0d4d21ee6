#include "SetupWizard/SetupChecklist.h"

#include <gtest/gtest.h>

namespace {

using T = SetupTask;
using S = SetupTaskStatus;

SetupChecklist::Signals freshStart()
{
    return {};  // microphone not asked, track on, local summaries, model unknown, nothing else
}

std::vector<SetupTask> tasks(const SetupChecklist& list)
{
    std::vector<SetupTask> out;
    for (const auto& row : list.rows) {
        out.push_back(row.task);
    }
    return out;
}

}  // namespace

TEST(SetupTask, RawValues)
{
    for (const SetupTask task : allSetupTasks) {
        EXPECT_EQ(setupTaskFromRawValue(toString(task)), task);
    }
    EXPECT_EQ(setupTaskFromRawValue("Microphone"), std::nullopt);
}

TEST(SetupChecklist, WhichRowsApply)
{
    struct Case {
        const char* name;
        std::function<void(SetupChecklist::Signals&)> change;
        std::vector<SetupTask> rows;
    };
    const Case cases[] = {
        {"fresh start", [](auto&) {}, {T::microphone, T::summaryModel, T::transcription, T::firstMeeting}},
        {"microphone denied", [](auto& s) { s.microphone = PermissionStatus::denied; },
         {T::summaryModel, T::transcription, T::firstMeeting}},
        {"microphone broken", [](auto& s) { s.microphone = PermissionStatus::broken; },
         {T::summaryModel, T::transcription, T::firstMeeting}},
        {"microphone track off", [](auto& s) { s.micTrackEnabled = false; s.microphone = PermissionStatus::healthy; },
         {T::summaryModel, T::transcription, T::firstMeeting}},
        {"no local summaries", [](auto& s) { s.offersLocalSummary = false; s.summaryModel = LlamaModelState::downloaded(); },
         {T::microphone, T::transcription, T::firstMeeting}},
        {"vault key, no meetings", [](auto& s) { s.hasVaultKey = true; },
         {T::microphone, T::summaryModel, T::transcription, T::firstMeeting}},
        {"vault key and a meeting", [](auto& s) { s.hasVaultKey = true; s.meetingCount = 1; },
         {T::microphone, T::summaryModel, T::transcription, T::transferCode, T::firstMeeting}},
        {"meetings without a vault key", [](auto& s) { s.meetingCount = 9; },
         {T::microphone, T::summaryModel, T::transcription, T::firstMeeting}},
        // Nothing to download: the row leads to choosing another provider instead.
        {"no summary model shipped", [](auto& s) { s.localSummaryModelShipped = false; },
         {T::microphone, T::summaryProvider, T::transcription, T::firstMeeting}},
        {"no summary model shipped, another provider chosen",
         [](auto& s) { s.localSummaryModelShipped = false; s.offersLocalSummary = false; },
         {T::microphone, T::transcription, T::firstMeeting}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto signals = freshStart();
        c.change(signals);
        const auto list = SetupChecklist::make(signals);
        EXPECT_EQ(tasks(list), c.rows);
        EXPECT_EQ(list.requiredCount, int(c.rows.size()));
        EXPECT_EQ(SetupChecklist::make(signals), list);
    }
}

TEST(SetupChecklist, StatusesAndCounts)
{
    auto signals = freshStart();
    auto list = SetupChecklist::make(signals);
    EXPECT_EQ(list.doneCount, 0);
    for (const auto& row : list.rows) {
        EXPECT_EQ(row.status, S::pending()) << row.task;
    }

    struct Case {
        std::optional<LlamaModelState> model;
        SetupTaskStatus status;
    };
    const Case models[] = {{std::nullopt, S::pending()},
                           {LlamaModelState::missing(), S::pending()},
                           {LlamaModelState::downloading(0.4), S::inProgress(0.4)},
                           {LlamaModelState::failed("Not enough space."), S::failed("Not enough space.")},
                           {LlamaModelState::downloaded(), S::done()}};
    for (const Case& c : models) {
        SCOPED_TRACE(testing::PrintToString(c.status));
        signals.summaryModel = c.model;
        list = SetupChecklist::make(signals);
        EXPECT_EQ(list.rows[1].status, c.status);
        EXPECT_EQ(list.doneCount, c.status == S::done() ? 1 : 0);  // in progress and failed are not done
    }

    signals = {PermissionStatus::healthy, true, LlamaModelState::downloaded(), true, 2, true, true, true};
    list = SetupChecklist::make(signals);
    EXPECT_EQ(list.requiredCount, 5);
    EXPECT_EQ(list.doneCount, 5);

    signals.hasTransferCode = false;
    EXPECT_EQ(SetupChecklist::make(signals).rows[3], (SetupChecklist::Row {T::transferCode, S::pending()}));
}
