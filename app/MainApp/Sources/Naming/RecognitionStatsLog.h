#pragma once

#include "Meetings/Database/Workspace.h"
#include "Naming/Voices/RecognitionEvent.h"
#include "Support/SerialQueue.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <vector>

class MeetingsDatabase;

// The recognition decision log of the process: writes and reads recognition events one call at
// a time on its own queue. Failures are logged and never reach the caller; without a database
// it records and reads nothing.
class RecognitionStatsLog {
public:
    explicit RecognitionStatsLog(std::shared_ptr<MeetingsDatabase> database);

    QCoro::Task<void> append(std::vector<RecognitionEvent> events, WorkspaceID workspace);
    // The workspace's events from `now` − `within` on, oldest first.
    QCoro::Task<std::vector<RecognitionEvent>> loadRecent(double within, WorkspaceID workspace, VoiceTimestamp now);

private:
    std::shared_ptr<MeetingsDatabase> m_database;
    std::unique_ptr<SerialQueue> m_queue;
};
