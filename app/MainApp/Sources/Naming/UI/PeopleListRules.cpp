#include "Naming/UI/PeopleListRules.h"

#include <algorithm>

namespace {

bool isSpaceOrBreak(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// White space and line breaks, the Unicode ones that names typed on a desktop carry included.
std::string trimmed(const std::string& text)
{
    static const std::string wide[] = {"\u00A0", "\u2028", "\u2029", "\u3000", "\u2009", "\u200A", "\u202F", "\u0085"};
    std::size_t begin = 0;
    std::size_t end = text.size();
    bool moved = true;
    while (moved && begin < end) {
        moved = false;
        if (isSpaceOrBreak(static_cast<unsigned char>(text[begin]))) {
            ++begin;
            moved = true;
            continue;
        }
        for (const std::string& w : wide) {
            if (text.compare(begin, w.size(), w) == 0 && begin + w.size() <= end) {
                begin += w.size();
                moved = true;
                break;
            }
        }
    }
    moved = true;
    while (moved && end > begin) {
        moved = false;
        if (isSpaceOrBreak(static_cast<unsigned char>(text[end - 1]))) {
            --end;
            moved = true;
            continue;
        }
        for (const std::string& w : wide) {
            if (end - begin >= w.size() && text.compare(end - w.size(), w.size(), w) == 0) {
                end -= w.size();
                moved = true;
                break;
            }
        }
    }
    return text.substr(begin, end - begin);
}

}  // namespace

PersonNameEdit PersonNameEdit::verdict(const std::string& proposed, const std::string& current,
                                       const std::vector<std::string>& otherNames)
{
    std::string name = trimmed(proposed);
    if (name.empty()) {
        return {Kind::empty, {}};
    }
    if (name == current) {
        return {Kind::unchanged, {}};
    }
    if (std::find(otherNames.begin(), otherNames.end(), name) != otherNames.end()) {
        return {Kind::taken, std::move(name)};
    }
    return {Kind::rename, std::move(name)};
}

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
