#include "Naming/UI/PeopleListRules.h"

#include <algorithm>

std::string PeopleModal::identity() const
{
    if (const Merge* m = asMerge()) {
        return "merge:" + m->from;
    }
    const Delete& d = std::get<Delete>(value);
    return "delete:" + d.target.workspace.rawValue + ":" + d.target.name;
}

namespace PeopleListRules {

std::optional<SpeakerErasurePlan> acceptedErasurePlan(const std::optional<SpeakerErasurePlan>& plan,
                                                      const ErasureTarget& requested,
                                                      const std::optional<ErasureTarget>& current)
{
    if (!current || *current != requested || !plan) {
        return std::nullopt;
    }
    if (plan->name != requested.name || plan->workspace != requested.workspace) {
        return std::nullopt;
    }
    return plan;
}

ForgetConfirmation forgetConfirmation(const std::optional<ErasureTarget>& target, bool hasErasure,
                                      const std::optional<SpeakerErasurePlan>& plan)
{
    const std::string name = target ? target->name : std::string();
    if (!hasErasure) {
        return {"Delete saved voice?", "Delete", name + " will be removed. This cannot be undone."};
    }
    ForgetConfirmation texts {"Forget " + name + "?", "Forget", {}};
    const bool planFits = target && plan && plan->name == target->name && plan->workspace == target->workspace;
    if (!planFits) {
        texts.message = "Their saved voice and every stored voice sample are deleted. The words they spoke stay. "
                        "This cannot be undone.";
        return texts;
    }
    if (!plan->blockingNamingSessions.empty()) {
        texts.message = SpeakerErasureError::namingInProgress(plan->blockingNamingSessions).userMessage();
        return texts;
    }
    texts.message = "Their saved voice and every stored voice sample are deleted.";
    if (!plan->meetingSlugs.empty()) {
        texts.message += " In " + std::to_string(plan->meetingSlugs.size()) +
                         " meeting(s) their name becomes \u201cSpeaker 1\u201d; the words they spoke stay.";
    }
    if (plan->protocolsMentioning > 0) {
        texts.message += " Generated summaries are marked out of date and may still mention them by name.";
    }
    texts.message += " This cannot be undone.";
    return texts;
}

std::string mergeTitle(const std::string& from) { return "Merge " + from + " into\u2026"; }

std::string mergeCaption(const std::string& from)
{
    return "Everything saved about both people is kept under one name; " + from + " is removed.";
}

FooterPresentation footer(bool canEnroll, bool namingDialogActive, bool pipelineBusy, bool hasSelection)
{
    FooterPresentation footer;
    footer.showsAdd = canEnroll;
    footer.addEnabled = canEnroll && !namingDialogActive;
    footer.addHelp = namingDialogActive ? "Finish the open naming dialog before adding people."
                                        : "Add a person from an existing recording.";
    footer.removeEnabled = hasSelection;
    footer.removeHelp = hasSelection ? "Forget the selected person." : "Select a person first.";
    if (pipelineBusy && canEnroll) {
        footer.trailing = "A meeting is being processed, so this may take longer than usual.";
    }
    return footer;
}

MergeCommandState mergeCommand(std::size_t peopleCount)
{
    if (peopleCount < 2) {
        return {false, "Needs a second person to merge into."};
    }
    return {true, std::nullopt};
}

std::string totalCaption(std::size_t count) { return std::to_string(count) + " total"; }

std::string foundSpeakersCaption(int count, const std::string& fileName)
{
    return "Found " + std::to_string(count) + (count == 1 ? " speaker in " : " speakers in ") + fileName;
}

}  // namespace PeopleListRules
