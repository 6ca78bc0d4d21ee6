#pragma once

#include "Meetings/Database/Workspace.h"
#include "Meetings/People/SpeakerErasure.h"
#include "Naming/PersonNameEdit.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

// The person a forget confirmation is about.
struct ErasureTarget {
    std::string name;
    WorkspaceID workspace;
    friend auto operator<=>(const ErasureTarget&, const ErasureTarget&) = default;
};

// The merge or forget flow in progress on the People list.
struct PeopleModal {
    struct Merge {
        std::string from;
        std::string destination;  // empty while none is chosen
        friend bool operator==(const Merge&, const Merge&) = default;
    };
    struct Delete {
        ErasureTarget target;
        friend bool operator==(const Delete&, const Delete&) = default;
    };
    std::variant<Merge, Delete> value;

    static PeopleModal merge(std::string from, std::string destination = {})
    {
        return {Merge {std::move(from), std::move(destination)}};
    }
    static PeopleModal forget(ErasureTarget target) { return {Delete {std::move(target)}}; }
    const Merge* asMerge() const { return std::get_if<Merge>(&value); }
    const Delete* asDelete() const { return std::get_if<Delete>(&value); }
    // "merge:" + from, or "delete:" + workspace + ":" + name.
    std::string identity() const;
    friend bool operator==(const PeopleModal&, const PeopleModal&) = default;
};

namespace PeopleListRules {

// The plan, only while the confirmation still shows the requested person in the requested
// workspace and the plan is about exactly that person there: a late answer never describes
// someone else.
std::optional<SpeakerErasurePlan> acceptedErasurePlan(const std::optional<SpeakerErasurePlan>& plan,
                                                      const ErasureTarget& requested,
                                                      const std::optional<ErasureTarget>& current);

// What the forget confirmation reads.
struct ForgetConfirmation {
    std::string title;
    std::string destructiveTitle;
    std::string message;
    friend bool operator==(const ForgetConfirmation&, const ForgetConfirmation&) = default;
};
// `target` none: the texts while no forget is asked for. `hasErasure`: the erasure service is
// given; `plan` is the one accepted so far.
ForgetConfirmation forgetConfirmation(const std::optional<ErasureTarget>& target, bool hasErasure,
                                      const std::optional<SpeakerErasurePlan>& plan);

std::string mergeTitle(const std::string& from);
std::string mergeCaption(const std::string& from);

// The footer's add and remove actions.
struct FooterPresentation {
    bool showsAdd = false;
    bool addEnabled = false;
    std::string addHelp;
    bool removeEnabled = false;
    std::string removeHelp;
    std::string trailing;  // empty: none
    friend bool operator==(const FooterPresentation&, const FooterPresentation&) = default;
};
FooterPresentation footer(bool canEnroll, bool namingDialogActive, bool pipelineBusy, bool hasSelection);

// "Merge Into…" is offered only with a second person.
struct MergeCommandState {
    bool enabled = false;
    std::optional<std::string> help;
    friend bool operator==(const MergeCommandState&, const MergeCommandState&) = default;
};
MergeCommandState mergeCommand(std::size_t peopleCount);

// "%lld total" of every saved person.
std::string totalCaption(std::size_t count);
// "Found 3 speakers in name.wav"; one speaker reads "1 speaker".
std::string foundSpeakersCaption(int count, const std::string& fileName);

}  // namespace PeopleListRules
