#pragma once

#include "SetupWizard/DeviceVerdict.h"
#include "SetupWizard/SetupSteps.h"

#include <iosfwd>
#include <optional>
#include <string>

// Which page the setup window shows: the restore page, or the guide's steps.
enum class SetupPage { restore, guide };

// The guide's view state. Nothing of it is stored: a window closed without Done starts again.
struct SetupFlowState {
    SetupStep step = SetupStep::device;
    bool restoreSkipped = false;
    friend bool operator==(const SetupFlowState&, const SetupFlowState&) = default;
};

enum class SetupFlowEvent { advance, back, finish, skipRestore };
std::string_view toString(SetupFlowEvent event) noexcept;

// What the root view model carries out after a move.
struct SetupFlowCommands {
    bool requestMicrophone = false;  // started, never awaited
    std::optional<ProcessingDepth> writeDepth;
    std::optional<std::string> writeLocalModel;
    bool complete = false;  // record the completion, close the window, ask for the main window
    friend bool operator==(const SetupFlowCommands&, const SetupFlowCommands&) = default;
};

struct SetupFlowResult {
    SetupFlowState state;
    SetupFlowCommands commands;
    friend bool operator==(const SetupFlowResult&, const SetupFlowResult&) = default;
};
std::ostream& operator<<(std::ostream& os, const SetupFlowResult& result);

// The footer of the step container.
struct SetupFooter {
    bool showsBack = false;
    bool primaryIsDone = false;  // "Done" on the last step or a step outside the sequence
    std::string counter;
    friend bool operator==(const SetupFooter&, const SetupFooter&) = default;
};

namespace SetupFlowReducer {

// The restore page leads while the meetings could not be opened and it was not skipped.
SetupPage page(const SetupFlowState& state, bool archiveFailed);
// With a vault root key a transfer code can be made, so the transfer page joins.
SetupSequence sequence(bool transferAvailable);
SetupFlowResult reduce(SetupFlowState state, SetupFlowEvent event, const SetupSequence& sequence,
                       const DeviceVerdict& verdict);
SetupFooter footer(SetupStep step, const SetupSequence& sequence);

}  // namespace SetupFlowReducer
