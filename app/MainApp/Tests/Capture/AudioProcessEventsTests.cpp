#include "AudioProcessActivities.h"
#include "Capture/AudioProcessEvents.h"

#include <gtest/gtest.h>

namespace {

using Event = AudioProcessEvent;
using EventSource = AudioProcessMonitorEventSource;
using Operation = AudioProcessMonitorFailure::Operation;

using capturetest::activity;

TEST(AudioProcessReconciler, DiffsReadingsInObjectOrder)
{
    struct Case {
        const char* name;
        std::vector<AudioProcessActivity> first;
        std::vector<AudioProcessActivity> second;
        std::vector<Event> expected;
    };
    const Case cases[] = {
        {"a new process arrives as changed", {}, {activity(7, 70, true)}, {Event::changed(activity(7, 70, true))}},
        {"an unchanged reading is silent", {activity(7, 70, true)}, {activity(7, 70, true)}, {}},
        {"input stopping is one change",
         {activity(7, 70, true)},
         {activity(7, 70, false)},
         {Event::changed(activity(7, 70, false))}},
        {"a pid change under one object is removed then changed",
         {activity(7, 70, true)},
         {activity(7, 71, true)},
         {Event::removed({7, 70}), Event::changed(activity(7, 71, true))}},
        {"an empty reading removes all, ascending",
         {activity(9, 90, false), activity(3, 30, true)},
         {},
         {Event::removed({3, 30}), Event::removed({9, 90})}},
        {"removals come before changes",
         {activity(2, 20, true)},
         {activity(5, 50, true), activity(1, 10, false)},
         {Event::removed({2, 20}), Event::changed(activity(1, 10, false)), Event::changed(activity(5, 50, true))}},
        {"the later reading of one object counts",
         {},
         {activity(4, 40, true), activity(4, 40, false)},
         {Event::changed(activity(4, 40, false))}},
        {"a bundle appearing is a change",
         {activity(4, 40, true, false, std::nullopt)},
         {activity(4, 40, true)},
         {Event::changed(activity(4, 40, true))}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AudioProcessReconciler reconciler;
        (void)reconciler.reconcile(c.first);
        EXPECT_EQ(reconciler.reconcile(c.second), c.expected);
        EXPECT_EQ(reconciler.knownActivities().size(), AudioProcessReconciler::canonicalSnapshot(c.second).size());
        EXPECT_TRUE(reconciler.reconcile(c.second).empty()) << "a second identical reading";
    }
}

TEST(AudioProcessReconciler, PollPicksProcessesRunningAudioInGivenOrder)
{
    AudioProcessActivity outputOnly = activity(3, 30, false, true);
    AudioProcessActivity silent = activity(4, 40, false, false);
    AudioProcessActivity inputOnlyFlag = activity(1, 10, false);
    inputOnlyFlag.inputRunning = true;  // input without the running flag still counts
    EXPECT_EQ(inputPollObjectIDs({activity(9, 90, true), outputOnly, silent, inputOnlyFlag}),
              (std::vector<uint32_t>{9, 3, 1}));
    EXPECT_TRUE(inputPollObjectIDs({silent}).empty());
}

TEST(AudioProcessMonitorTexts, OperationsParseOnlyTheirExactNames)
{
    const std::pair<const char*, std::optional<Operation>> cases[] = {
        {"enumerateProcesses", Operation::enumerateProcesses},
        {"readProcess", Operation::readProcess},
        {"installListener", Operation::installListener},
        {"removeListener", Operation::removeListener},
        {"ReadProcess", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, operation] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(audioProcessOperationFromString(text), operation);
    }
}

TEST(AudioProcessMonitorTexts, DiagnosticLines)
{
    // 2025-03-01T09:30:00Z
    const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1740821400)) + std::chrono::milliseconds(700);
    const std::string prefix = "[audio-process-spike] time=2025-03-01T09:30:00Z uptimeNs=123 source=";
    struct Case {
        EventSource source;
        std::optional<Event> event;
        std::string expected;
    };
    const Case cases[] = {
        {EventSource::of(EventSource::Kind::listenerLifecycle),
         Event::failed({Operation::removeListener, 42, -50, SoundServerStatusError{-50}.description()}),
         "listenerLifecycle event=failed operation=removeListener objectID=42 status=-50 message=sound server status -50"},
        {EventSource::of(EventSource::Kind::periodicFullReconcile), std::nullopt, "periodicFullReconcile event=trigger"},
        {EventSource{EventSource::Kind::processPropertyChanged, {12, 3400}, audioSelectorIsRunningInput},
         Event::changed(activity(12, 3400, true, true, std::nullopt)),
         "processPropertyChanged(objectID=12,pid=3400,selector=isRunningInput) event=changed objectID=12 pid=3400 "
         "bundle=? input=true output=true running=true"},
        {EventSource{EventSource::Kind::processPropertyChanged, {12, 3400}, 0x1a2bu}, std::nullopt,
         "processPropertyChanged(objectID=12,pid=3400,selector=0x1a2b) event=trigger"},
        {EventSource{EventSource::Kind::postListenerSnapshot, {5, -1}, 0}, Event::removed({5, -1}),
         "postListenerSnapshot(objectID=5,pid=-1) event=removed objectID=5 pid=-1"},
        {EventSource::of(EventSource::Kind::processListChanged),
         Event::failed({Operation::enumerateProcesses, std::nullopt, std::nullopt, "gone"}),
         "processListChanged(objectID=1,selector=processObjectList) event=failed operation=enumerateProcesses objectID=? "
         "status=? message=gone"},
        {EventSource::of(EventSource::Kind::serviceRestarted), Event::serviceRestarted(),
         "serviceRestarted(objectID=1,selector=serviceRestarted) event=serviceRestarted"},
        {EventSource::of(EventSource::Kind::postRestartSnapshot), Event::serviceRestartReconciled(),
         "postRestartSnapshot event=serviceRestartReconciled"},
    };
    for (const auto& c : cases) {
        const AudioProcessMonitorDiagnosticRecord record{at, 123, c.source, c.event};
        EXPECT_EQ(record.logLine(), prefix + c.expected);
    }
    EXPECT_EQ(audioSelectorLogName(audioSelectorIsRunning), "isRunning");
    EXPECT_EQ(audioSelectorLogName(audioSelectorIsRunningOutput), "isRunningOutput");
}

}  // namespace
