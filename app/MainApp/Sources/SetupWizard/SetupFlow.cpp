#include "SetupWizard/SetupFlow.h"

#include <ostream>

std::string_view toString(SetupFlowEvent event) noexcept
{
    switch (event) {
    case SetupFlowEvent::advance:
        return "advance";
    case SetupFlowEvent::back:
        return "back";
    case SetupFlowEvent::finish:
        return "finish";
    case SetupFlowEvent::skipRestore:
        return "skipRestore";
    }
    return "advance";
}

std::ostream& operator<<(std::ostream& os, const SetupFlowResult& result)
{
    os << "SetupFlowResult(step=" << result.state.step << " restoreSkipped=" << result.state.restoreSkipped
       << " microphone=" << result.commands.requestMicrophone;
    if (result.commands.writeDepth) {
        os << " depth=" << processingDepthRawValue(*result.commands.writeDepth);
    }
    if (result.commands.writeLocalModel) {
        os << " model=" << *result.commands.writeLocalModel;
    }
    return os << " complete=" << result.commands.complete << ")";
}

namespace SetupFlowReducer {

SetupPage page(const SetupFlowState& state, bool archiveFailed)
{
    return archiveFailed && !state.restoreSkipped ? SetupPage::restore : SetupPage::guide;
}

SetupSequence sequence(bool transferAvailable)
{
    return transferAvailable ? SetupSequence::withTransfer() : SetupSequence::standard();
}

SetupFlowResult reduce(SetupFlowState state, SetupFlowEvent event, const SetupSequence& sequence,
                       const DeviceVerdict& verdict)
{
    SetupFlowCommands commands;
    const auto position = sequence.position(state.step);
    switch (event) {
    case SetupFlowEvent::advance: {
        commands.requestMicrophone = state.step == SetupStep::microphone;
        if (!position || *position + 1 >= sequence.steps.size()) {
            break;  // nothing after: the step stays
        }
        const SetupStep next = sequence.steps[*position + 1];
        if (next == SetupStep::depth) {
            // Every entry puts the suggestion back, over a choice made there before.
            commands.writeDepth = verdict.recommendedDepth;
            commands.writeLocalModel = verdict.recommendedChatModelID;
        }
        state.step = next;
        break;
    }
    case SetupFlowEvent::back:
        state.step = position && *position >= 1 ? sequence.steps[*position - 1] : SetupStep::device;
        break;
    case SetupFlowEvent::finish:
        commands.complete = true;
        break;
    case SetupFlowEvent::skipRestore:
        state.restoreSkipped = true;
        break;
    }
    return {state, commands};
}

SetupFooter footer(SetupStep step, const SetupSequence& sequence)
{
    const auto position = sequence.position(step);
    SetupFooter shown;
    shown.showsBack = position && *position >= 1;
    shown.primaryIsDone = !position || *position + 1 >= sequence.steps.size();
    shown.counter = SetupGuideCopy::stepCounter(step, sequence);
    return shown;
}

}  // namespace SetupFlowReducer
