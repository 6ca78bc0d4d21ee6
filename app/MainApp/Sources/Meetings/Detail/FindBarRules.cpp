#include "Meetings/Detail/FindBarRules.h"

#include "Meetings/Detail/MeetingDocumentFindModel.h"

std::string FindBarPresentation::resultTextFor(const std::string& query,
                                               const std::optional<std::pair<std::size_t, std::size_t>>& position)
{
    if (query.empty()) {
        return "Find in this document";
    }
    if (!position) {
        return "No results";
    }
    return std::to_string(position->first) + " of " + std::to_string(position->second);
}

FindBarPresentation FindBarPresentation::from(const MeetingDocumentFindModel& model)
{
    const auto position = model.resultPosition();
    FindBarPresentation out;
    out.resultText = resultTextFor(model.query(), position);
    out.resultIsSecondary = model.query().empty() || !position;
    out.navigationEnabled = !model.matches().empty();
    out.correctionToggleEnabled = model.isCorrectionAvailable();
    out.correctionToggleOn = model.isCorrecting();
    out.correctionEnabled = model.canApplyCorrection();
    return out;
}

namespace FindEscapeRule {

bool takes(const FindEscapeContext& context)
{
    return context.barPresented && context.isEscape && !context.modifierHeld && context.windowActive
        && !context.popupOrDialogOpen && !context.editableTextFocused;
}

}  // namespace FindEscapeRule

FindMenuState FindMenuState::from(const MeetingDocumentFindModel* model)
{
    if (!model) {
        return {};
    }
    const bool hasMatches = !model->matches().empty();
    return {true, model->isCorrectionAvailable(), hasMatches, hasMatches};
}
