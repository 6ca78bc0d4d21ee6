#include "SetupWizard/SetupFlow.h"

#include <gtest/gtest.h>

namespace {

using E = SetupFlowEvent;
using St = SetupStep;

DeviceVerdict suggesting(ProcessingDepth depth, std::optional<std::string> model)
{
    DeviceVerdict verdict;
    verdict.recommendedDepth = depth;
    verdict.recommendedChatModelID = std::move(model);
    return verdict;
}

const DeviceVerdict full = suggesting(ProcessingDepth::protocolFull, "gemma4:e2b-it-qat");

// Walks `events` from the device page and gives the steps visited.
std::vector<SetupStep> walk(const SetupSequence& sequence, std::initializer_list<SetupFlowEvent> events)
{
    SetupFlowState state;
    std::vector<SetupStep> visited {state.step};
    for (const SetupFlowEvent event : events) {
        state = SetupFlowReducer::reduce(state, event, sequence, full).state;
        visited.push_back(state.step);
    }
    return visited;
}

}  // namespace

TEST(SetupFlow, SequenceFollowsTheVaultKey)
{
    EXPECT_EQ(SetupFlowReducer::sequence(true).steps.size(), 5u);
    EXPECT_EQ(SetupFlowReducer::sequence(false).steps.size(), 4u);
    EXPECT_EQ(walk(SetupFlowReducer::sequence(true), {E::advance, E::advance, E::advance, E::advance, E::advance}),
              (std::vector {St::device, St::outcome, St::transfer, St::microphone, St::depth, St::depth}));
    EXPECT_EQ(walk(SetupFlowReducer::sequence(false), {E::advance, E::advance, E::back, E::back, E::back}),
              (std::vector {St::device, St::outcome, St::microphone, St::outcome, St::device, St::device}));
}

TEST(SetupFlow, RestoreLeadsWhenTheArchiveFailed)
{
    SetupFlowState state;
    EXPECT_EQ(SetupFlowReducer::page(state, true), SetupPage::restore);
    EXPECT_EQ(SetupFlowReducer::page(state, false), SetupPage::guide);
    state = SetupFlowReducer::reduce(state, E::skipRestore, SetupSequence::standard(), full).state;
    EXPECT_EQ(SetupFlowReducer::page(state, true), SetupPage::guide);
    EXPECT_EQ(state.step, St::device);
}

TEST(SetupFlow, CommandsOfEachMove)
{
    struct Case {
        const char* name;
        SetupStep from;
        SetupFlowEvent event;
        DeviceVerdict verdict;
        SetupStep to;
        SetupFlowCommands commands;
    };
    const auto seq = SetupSequence::withTransfer();
    const Case cases[] = {
        {"leaving the microphone asks and writes the suggestion", St::microphone, E::advance, full, St::depth,
         {true, ProcessingDepth::protocolFull, "gemma4:e2b-it-qat", false}},
        {"no model id keeps the local model", St::microphone, E::advance,
         suggesting(ProcessingDepth::speakers, std::nullopt), St::depth,
         {true, ProcessingDepth::speakers, std::nullopt, false}},
        {"continue on the last page stays", St::depth, E::advance, full, St::depth, {}},
        {"an earlier move writes nothing", St::device, E::advance, full, St::outcome, {}},
        {"back from depth writes nothing", St::depth, E::back, full, St::microphone, {}},
        {"done completes", St::depth, E::finish, full, St::depth, {false, std::nullopt, std::nullopt, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = SetupFlowReducer::reduce({c.from, false}, c.event, seq, c.verdict);
        EXPECT_EQ(result.state.step, c.to);
        EXPECT_EQ(result.commands, c.commands);
    }
    // Back and forward again puts the suggestion back each time.
    auto state = SetupFlowReducer::reduce({St::depth, false}, E::back, seq, full).state;
    EXPECT_EQ(SetupFlowReducer::reduce(state, E::advance, seq, full).commands.writeDepth, ProcessingDepth::protocolFull);
}

TEST(SetupFlow, StepOutsideTheSequence)
{
    const auto seq = SetupSequence::standard();
    const auto back = SetupFlowReducer::reduce({St::transfer, false}, E::back, seq, full);
    EXPECT_EQ(back.state.step, St::device);
    const auto forward = SetupFlowReducer::reduce({St::transfer, false}, E::advance, seq, full);
    EXPECT_EQ(forward.state.step, St::transfer);
    EXPECT_EQ(SetupFlowReducer::footer(St::transfer, seq), (SetupFooter {false, true, "Step 1 of 4"}));
}

TEST(SetupFlow, Footer)
{
    const auto seq = SetupSequence::standard();
    EXPECT_EQ(SetupFlowReducer::footer(St::device, seq), (SetupFooter {false, false, "Step 1 of 4"}));
    EXPECT_EQ(SetupFlowReducer::footer(St::outcome, seq), (SetupFooter {true, false, "Step 2 of 4"}));
    EXPECT_EQ(SetupFlowReducer::footer(St::depth, seq), (SetupFooter {true, true, "Step 4 of 4"}));
}
