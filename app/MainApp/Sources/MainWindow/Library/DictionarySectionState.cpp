#include "MainWindow/Library/DictionarySectionState.h"

#include "Cleanup/DictionaryFormatting.h"

#include <QString>

#include <algorithm>

namespace DictionaryTermDeepLink {

Resolution resolve(const std::optional<std::string>& pending, const VisibleTerms& list)
{
    if (!pending) return {};
    if (const auto* row = list.find(*pending)) return {Resolution::Kind::select, row->entry.id};
    return {list.empty() ? Resolution::Kind::waiting : Resolution::Kind::missing, {}};
}

}  // namespace DictionaryTermDeepLink

namespace DictionaryTableEdits {

std::vector<Run> between(const std::vector<std::size_t>& from, const std::vector<std::size_t>& to)
{
    std::vector<Run> removed, inserted;
    const auto add = [](std::vector<Run>& runs, Run::Kind kind, std::size_t row) {
        if (!runs.empty() && runs.back().last + 1 == row) {
            runs.back().last = row;
        } else {
            runs.push_back({kind, row, row});
        }
    };
    std::size_t i = 0, j = 0;
    while (i < from.size() || j < to.size()) {
        if (j == to.size() || (i < from.size() && from[i] < to[j])) {
            add(removed, Run::Kind::remove, i++);
        } else if (i == from.size() || to[j] < from[i]) {
            add(inserted, Run::Kind::insert, j++);
        } else {
            ++i;
            ++j;
        }
    }
    std::ranges::reverse(removed);
    removed.insert(removed.end(), inserted.begin(), inserted.end());
    return removed;
}

}  // namespace DictionaryTableEdits

std::optional<TerminologyEntryRow> DictionarySectionState::find(const std::vector<TerminologyEntryRow>& rows, const std::string& id)
{
    const auto it = std::ranges::find(rows, id, [](const TerminologyEntryRow& r) { return r.entry.id; });
    if (it == rows.end()) return std::nullopt;
    return *it;
}

std::optional<TerminologyEntryRow> DictionarySectionState::selectedEntry(const std::vector<TerminologyEntryRow>& entries) const
{
    if (!selection) return std::nullopt;
    return find(entries, *selection);
}

void DictionarySectionState::selectInTable(std::optional<std::string> id, const std::vector<TerminologyEntryRow>& entries)
{
    selection = std::move(id);
    const auto row = selection ? find(entries, *selection) : std::nullopt;
    if (row) {
        editor = DictionaryEditorPresentation {row};
    } else {
        editor.reset();
    }
}

void DictionarySectionState::closeInspector()
{
    editor.reset();
    selection.reset();
}

void DictionarySectionState::beginAdd()
{
    selection.reset();
    editor = DictionaryEditorPresentation {};
}

void DictionarySectionState::cancelAdd()
{
    editor.reset();
}

void DictionarySectionState::added(const TerminologyEntryRow& created)
{
    selection = created.entry.id;
    editor = DictionaryEditorPresentation {created};
}

void DictionarySectionState::deleted(const TerminologyEntryRow& row, bool succeeded)
{
    if (succeeded && selection == row.entry.id) closeInspector();
}

void DictionarySectionState::visibleEntriesChanged(const VisibleTerms& visible, const std::vector<TerminologyEntryRow>& entries)
{
    if (selection && !visible.find(*selection)) closeInspector();
    resolvePendingTerm(visible, entries);
}

void DictionarySectionState::entriesChanged(const std::vector<TerminologyEntryRow>& entries)
{
    if (!editor || !editor->editing) return;
    const auto fresh = find(entries, editor->editing->entry.id);
    if (fresh && *fresh != *editor->editing) editor = DictionaryEditorPresentation {fresh};
}

void DictionarySectionState::deepLink(std::string id, const VisibleTerms& visible,
                                      const std::vector<TerminologyEntryRow>& entries)
{
    pendingTermID = std::move(id);
    resolvePendingTerm(visible, entries);
}

std::optional<TerminologyEntryRow> DictionarySectionState::confirmDelete()
{
    auto target = std::move(deletionTarget);
    deletionTarget.reset();
    return target;
}

void DictionarySectionState::resolvePendingTerm(const VisibleTerms& visible, const std::vector<TerminologyEntryRow>& entries)
{
    const auto outcome = DictionaryTermDeepLink::resolve(pendingTermID, visible);
    switch (outcome.kind) {
    case DictionaryTermDeepLink::Resolution::Kind::idle:
    case DictionaryTermDeepLink::Resolution::Kind::waiting:
        return;
    case DictionaryTermDeepLink::Resolution::Kind::select:
        pendingTermID.reset();
        selectInTable(outcome.id, entries);
        return;
    case DictionaryTermDeepLink::Resolution::Kind::missing:
        pendingTermID.reset();
        return;
    }
}

namespace DictionarySectionPresentation {

EmptyStateText emptyState(const std::string& searchText)
{
    if (searchText.empty()) {
        return {"No Dictionary Terms", "book.closed",
                "Correct recurring names, product terms, and phrases in future transcripts. Add a term here, or "
                "remember a correction from a transcript."};
    }
    return {"No Matching Terms", "line.3.horizontal.decrease", "No term or recognized spelling matches this filter."};
}

std::string deleteTitle(const std::optional<TerminologyEntryRow>& target)
{
    return "Delete \"" + (target ? target->entry.canonicalText : std::string()) + "\"?";
}

std::string removeHelp(bool hasSelection)
{
    return hasSelection ? "Delete the selected term." : "Select a term first.";
}

std::string termAccessibilityLabel(const TerminologyEntryRow& row)
{
    return row.entry.canonicalText + (row.isEnabled ? "" : ", paused");
}

}  // namespace DictionarySectionPresentation

DictionaryEntryDraft DictionaryInspectorState::initialDraft(const DictionaryEditorPresentation& presentation)
{
    if (!presentation.editing) return {};
    return {presentation.editing->entry.canonicalText, DictionaryFormatting::editorText(presentation.editing->entry.variants),
            presentation.editing->isEnabled};
}

DictionaryInspectorState DictionaryInspectorState::start(const DictionaryEditorPresentation& presentation)
{
    return {initialDraft(presentation),
            presentation.editing ? std::optional<std::string>(presentation.editing->entry.id) : std::nullopt, std::nullopt};
}

std::optional<DictionaryCommitRequest> DictionaryInspectorState::commit(std::set<DictionaryDraftField> fields) const
{
    if (!draftOwner || fields.empty()) return std::nullopt;
    return DictionaryCommitRequest {draft, std::move(fields), *draftOwner};
}

std::optional<DictionaryCommitRequest> DictionaryInspectorState::focusChanged(std::optional<DictionaryDraftField> next)
{
    const auto previous = focus;
    focus = next;
    if (!previous || previous == next) return std::nullopt;
    return commit({*previous});
}

std::optional<DictionaryCommitRequest> DictionaryInspectorState::presentationChanged(const DictionaryEditorPresentation& from,
                                                                                   const DictionaryEditorPresentation& to)
{
    if (from == to) return std::nullopt;
    if (from.editing && to.editing && from.editing->entry.id == to.editing->entry.id) {
        const auto before = initialDraft(from);
        const auto after = initialDraft(to);
        if (draft.canonicalText == before.canonicalText) draft.canonicalText = after.canonicalText;
        if (draft.variantsText == before.variantsText) draft.variantsText = after.variantsText;
        return std::nullopt;
    }
    auto pending = commit({DictionaryDraftField::correctForm, DictionaryDraftField::recognizedSpellings});
    draft = initialDraft(to);
    draftOwner = to.editing ? std::optional<std::string>(to.editing->entry.id) : std::nullopt;
    return pending;
}

std::optional<DictionaryDraftProblem> DictionaryInspectorState::problem(DictionaryDraftField field,
                                                                        const DictionaryEditorPresentation& presentation,
                                                                        const std::vector<TerminologyEntryRow>& entries) const
{
    if (!presentation.editing) {
        const std::string& text = field == DictionaryDraftField::correctForm ? draft.canonicalText : draft.variantsText;
        // An untouched field of a new term shows no complaint.
        if (QString::fromStdString(text).trimmed().isEmpty()) return std::nullopt;
    }
    const auto editingID =
        presentation.editing ? std::optional<std::string>(presentation.editing->entry.id) : std::nullopt;
    for (auto& found : DictionaryDraftValidation::problems(draft, editingID, entries)) {
        if (found.field == field) return found;
    }
    return std::nullopt;
}

bool DictionaryInspectorState::canAdd(bool isSaving, const std::vector<TerminologyEntryRow>& entries) const
{
    return !isSaving && draft.canSave() && DictionaryDraftValidation::problems(draft, std::nullopt, entries).empty();
}

bool DictionaryInspectorState::isApplied(const DictionaryEditorPresentation& presentation) const
{
    return presentation.editing ? presentation.editing->isEnabled : draft.isEnabled;
}
