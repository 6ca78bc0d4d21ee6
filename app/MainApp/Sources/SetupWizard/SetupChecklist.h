#pragma once

#include "Inference/LlamaModelInventory.h"
#include "Permissions/PermissionHealthCheck.h"

#include <array>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The setup tasks Home lists after the first run, in their order.
// summaryProvider stands in for summaryModel while no summary model is shipped: Built-in
// cannot work, so the person is led to choose another provider.
enum class SetupTask { microphone, summaryModel, summaryProvider, transcription, transferCode, firstMeeting };

inline constexpr std::array<SetupTask, 6> allSetupTasks {SetupTask::microphone,    SetupTask::summaryModel,
                                                         SetupTask::summaryProvider, SetupTask::transcription,
                                                         SetupTask::transferCode,  SetupTask::firstMeeting};
// The raw value is the case name.
std::string_view toString(SetupTask task) noexcept;
std::optional<SetupTask> setupTaskFromRawValue(std::string_view raw) noexcept;
std::ostream& operator<<(std::ostream& os, SetupTask task);

struct SetupTaskStatus {
    enum class Kind { inProgress, failed, pending, done };
    Kind kind = Kind::pending;
    double fraction = 0;  // inProgress
    std::string message;  // failed

    static SetupTaskStatus inProgress(double f) { return {Kind::inProgress, f, {}}; }
    static SetupTaskStatus failed(std::string m) { return {Kind::failed, 0, std::move(m)}; }
    static SetupTaskStatus pending() { return {}; }
    static SetupTaskStatus done() { return {Kind::done, 0, {}}; }
    friend bool operator==(const SetupTaskStatus&, const SetupTaskStatus&) = default;
};
std::ostream& operator<<(std::ostream& os, const SetupTaskStatus& status);

// The open setup tasks that apply to this user, from a few facts the main window gathers.
struct SetupChecklist {
    struct Row {
        SetupTask task;
        SetupTaskStatus status;
        friend bool operator==(const Row&, const Row&) = default;
    };

    struct Signals {
        PermissionStatus microphone = PermissionStatus::notDetermined;
        bool micTrackEnabled = true;
        std::optional<LlamaModelState> summaryModel;
        bool transcriptionReady = false;
        int meetingCount = 0;
        bool offersLocalSummary = true;
        bool hasVaultKey = false;
        bool hasTransferCode = false;
        bool localSummaryModelShipped = true;  // the catalogue holds a chat model
        friend bool operator==(const Signals&, const Signals&) = default;
    };

    std::vector<Row> rows;
    int doneCount = 0;
    int requiredCount = 0;

    // Pure and total. A denied or broken microphone drops its row: other views report that.
    static SetupChecklist make(const Signals& signals);

    friend bool operator==(const SetupChecklist&, const SetupChecklist&) = default;
};
