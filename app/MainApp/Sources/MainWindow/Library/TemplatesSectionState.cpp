#include "MainWindow/Library/TemplatesSectionState.h"

#include <QString>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

std::optional<ProtocolTemplate> TemplatesSectionState::find(const std::vector<ProtocolTemplate>& templates, const std::string& id)
{
    const auto it = std::ranges::find(templates, id, &ProtocolTemplate::id);
    if (it == templates.end()) return std::nullopt;
    return *it;
}

std::optional<ProtocolTemplate> TemplatesSectionState::selectedTemplate(const std::vector<ProtocolTemplate>& templates) const
{
    if (!selection) return std::nullopt;
    return find(templates, *selection);
}

void TemplatesSectionState::selectInTable(std::optional<std::string> id, const std::vector<ProtocolTemplate>& templates)
{
    selection = std::move(id);
    const auto found = selection ? find(templates, *selection) : std::nullopt;
    if (found) {
        editor = TemplateEditorPresentation {found};
    } else {
        editor.reset();
    }
}

void TemplatesSectionState::closeInspector()
{
    editor.reset();
    selection.reset();
}

void TemplatesSectionState::beginAdd()
{
    selection.reset();
    editor = TemplateEditorPresentation {};
}

void TemplatesSectionState::cancelAdd()
{
    editor.reset();
}

void TemplatesSectionState::opened(const ProtocolTemplate& stored)
{
    selection = stored.id;
    editor = TemplateEditorPresentation {stored};
}

void TemplatesSectionState::visibleTemplatesChanged(const std::vector<ProtocolTemplate>& visible)
{
    if (selection && !find(visible, *selection)) closeInspector();
}

void TemplatesSectionState::templatesChanged(const std::vector<ProtocolTemplate>& templates)
{
    if (!editor || !editor->editing) return;
    const auto fresh = find(templates, editor->editing->id);
    if (fresh && *fresh != *editor->editing) editor = TemplateEditorPresentation {fresh};
}

std::optional<ProtocolTemplate> TemplatesSectionState::confirmDelete()
{
    auto target = std::move(deletionTarget);
    deletionTarget.reset();
    return target;
}

namespace TemplateRowPresentation {

std::string deleteHelp(const std::optional<ProtocolTemplate>& selected)
{
    if (!selected) return "Select a template first.";
    if (selected->isBuiltIn) return "Built-in templates can't be deleted. Duplicate this one instead.";
    return "Delete the selected template.";
}

bool isGeneral(const ProtocolTemplate& t)
{
    return t.id == "general";
}

std::string nameAccessibilityLabel(const ProtocolTemplate& t)
{
    return t.name + (t.isBuiltIn ? ", built-in" : "") + (t.isEnabled ? "" : ", disabled");
}

}  // namespace TemplateRowPresentation

bool TemplateSwitchCell::isOn(const ProtocolTemplate& t, Kind kind)
{
    return kind == Kind::enabled ? t.isEnabled : t.isEnabled && t.autoDetect;
}

bool TemplateSwitchCell::isDisabled(const ProtocolTemplate& t, Kind kind)
{
    if (TemplateRowPresentation::isGeneral(t)) return true;
    return kind == Kind::autoDetect && !t.isEnabled;
}

std::string TemplateSwitchCell::help(const ProtocolTemplate& t, Kind kind)
{
    const bool general = TemplateRowPresentation::isGeneral(t);
    if (kind == Kind::enabled) {
        return general ? "General stays available. Every meeting falls back to it."
                       : "Offer this template when picking one for a meeting.";
    }
    if (general) return "General always takes part. It is how detection answers \u201Cnone of the specific templates\u201D.";
    if (!t.isEnabled) return "Enable this template first.";
    return "Let automatic detection choose this template. Fewer, clearer templates detect more reliably.";
}

std::string TemplateSwitchCell::a11yID(Kind kind)
{
    return kind == Kind::enabled ? "templates-toggle-enabled" : "templates-toggle-auto-detect";
}

std::string TemplateSwitchCell::a11yLabel(const ProtocolTemplate& t, Kind kind)
{
    return kind == Kind::enabled ? "Offer " + t.name + " when picking a template"
                                 : "Include " + t.name + " in automatic detection";
}

namespace TemplatesSectionPresentation {

EmptyStateText emptyState(const std::string& searchText)
{
    if (searchText.empty()) {
        return {"No Templates", "list.bullet.rectangle",
                "A template decides which sections a summary has and what to look for. The built-in ones should be "
                "here. Reopen the window to reload them."};
    }
    return {"No Matching Templates", "line.3.horizontal.decrease", "No template name or description matches this filter."};
}

std::string deleteTitle(const std::optional<ProtocolTemplate>& target)
{
    return "Delete \"" + (target ? target->name : std::string()) + "\"?";
}

std::string duplicateHelp(bool hasSelection)
{
    return hasSelection ? "Duplicate it into one you can edit." : "Select a template first.";
}

bool canDelete(const std::optional<ProtocolTemplate>& selected, bool busy)
{
    return selected && !selected->isBuiltIn && !busy;
}

double tableWidth(double available)
{
    return std::max(600.0, available);
}

}  // namespace TemplatesSectionPresentation

std::optional<std::string> TemplateInspectorState::editableID(const TemplateEditorPresentation& presentation)
{
    if (!presentation.editing || presentation.editing->isBuiltIn) return std::nullopt;
    return presentation.editing->id;
}

TemplateInspectorState TemplateInspectorState::start(const TemplateEditorPresentation& presentation)
{
    return {presentation.editing ? TemplateDraft::of(*presentation.editing) : TemplateDraft {}, editableID(presentation),
            false, std::nullopt};
}

std::optional<TemplateCommitRequest> TemplateInspectorState::commit(std::set<TemplateDraftField> fields) const
{
    if (!draftOwner || fields.empty()) return std::nullopt;
    return TemplateCommitRequest {draft, std::move(fields), *draftOwner};
}

std::optional<TemplateCommitRequest> TemplateInspectorState::focusChanged(std::optional<TemplateDraftField> next)
{
    const auto previous = focus;
    focus = next;
    if (!previous || previous == next) return std::nullopt;
    return commit({*previous});
}

std::optional<TemplateCommitRequest> TemplateInspectorState::presentationChanged(const TemplateEditorPresentation& from,
                                                                               const TemplateEditorPresentation& to)
{
    if (from == to) return std::nullopt;
    if (from.editing && to.editing && from.editing->id == to.editing->id) {
        if (draft.name == from.editing->name) draft.name = to.editing->name;
        if (draft.templateDescription == from.editing->templateDescription)
            draft.templateDescription = to.editing->templateDescription;
        if (draft.promptFragment == from.editing->promptFragment) draft.promptFragment = to.editing->promptFragment;
        return std::nullopt;
    }
    auto pending = commit({TemplateDraftField::name, TemplateDraftField::description, TemplateDraftField::sections});
    draft = to.editing ? TemplateDraft::of(*to.editing) : TemplateDraft {};
    draftOwner = editableID(to);
    isBaseExpanded = false;
    return pending;
}

std::optional<TemplateDraftProblem> TemplateInspectorState::problem(TemplateDraftField field,
                                                                    const TemplateEditorPresentation& presentation) const
{
    if (!presentation.editing || presentation.editing->isBuiltIn) return std::nullopt;
    for (auto& found : TemplateDraftValidation::problems(draft)) {
        if (found.field == field) return found;
    }
    return std::nullopt;
}

bool TemplateInspectorState::canAdd(bool isSaving) const
{
    return !isSaving && draft.canSave() && TemplateDraftValidation::problems(draft).empty();
}

namespace TemplatePromptLength {

std::int64_t assembledCount(std::string_view basePrompt, std::string_view sections)
{
    constexpr std::string_view placeholder = "{TEMPLATE}";
    std::string assembled;
    assembled.reserve(basePrompt.size() + sections.size());
    std::size_t from = 0;
    for (std::size_t at = basePrompt.find(placeholder); at != std::string_view::npos;
         at = basePrompt.find(placeholder, from)) {
        assembled.append(basePrompt.substr(from, at - from));
        assembled.append(sections);
        from = at + placeholder.size();
    }
    assembled.append(basePrompt.substr(from));

    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(assembled.data(), int32_t(assembled.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return text.countChar32();
    it->setText(text);
    std::int64_t count = 0;
    for (int32_t at = it->next(); at != icu::BreakIterator::DONE; at = it->next()) ++count;
    return count;
}

}  // namespace TemplatePromptLength
