#pragma once

// The Dictionary section's decisions: what is selected, what the term inspector shows, which
// term waits for the delete confirmation and which deep-linked term waits to be listed. Pure;
// the view model feeds it the store's lists and carries out the store calls it asks for.

#include "Cleanup/DictionaryDraft.h"
#include "Cleanup/DictionaryFormatting.h"
#include "Meetings/Database/TerminologyRows.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace DictionaryTermDeepLink {

struct Resolution {
    enum class Kind { idle, select, waiting, missing };
    Kind kind = Kind::idle;
    std::string id;  // for select
    friend bool operator==(const Resolution&, const Resolution&) = default;
};

// An empty list keeps the id waiting: the terms may not be loaded yet.
Resolution resolve(const std::optional<std::string>& pending, const VisibleTerms& list);

}  // namespace DictionaryTermDeepLink

struct DictionarySectionState {
    std::optional<std::string> selection;
    std::optional<DictionaryEditorPresentation> editor;  // none: inspector closed
    std::optional<TerminologyEntryRow> deletionTarget;
    std::optional<std::string> pendingTermID;

    static std::optional<TerminologyEntryRow> find(const std::vector<TerminologyEntryRow>& rows, const std::string& id);
    std::optional<TerminologyEntryRow> selectedEntry(const std::vector<TerminologyEntryRow>& entries) const;

    // The table (or a resolved deep link) selects a row; an id that is not loaded closes the inspector.
    void selectInTable(std::optional<std::string> id, const std::vector<TerminologyEntryRow>& entries);
    // The inspector pane was collapsed by hand.
    void closeInspector();
    void beginAdd();
    void cancelAdd();
    void added(const TerminologyEntryRow& created);
    void deleted(const TerminologyEntryRow& row, bool succeeded);

    // The filtered list changed: drop a selection it no longer lists, then try the pending term.
    void visibleEntriesChanged(const VisibleTerms& visible, const std::vector<TerminologyEntryRow>& entries);
    void visibleEntriesChanged(const std::vector<TerminologyEntryRow>& visible, const std::vector<TerminologyEntryRow>& entries)
    {
        visibleEntriesChanged(VisibleTerms(visible), entries);
    }
    // The loaded terms changed: an open edit follows its stored row.
    void entriesChanged(const std::vector<TerminologyEntryRow>& entries);
    // A request to show a term; the caller has already set the filter to the request's query.
    void deepLink(std::string id, const VisibleTerms& visible, const std::vector<TerminologyEntryRow>& entries);
    void deepLink(std::string id, const std::vector<TerminologyEntryRow>& visible, const std::vector<TerminologyEntryRow>& entries)
    {
        deepLink(std::move(id), VisibleTerms(visible), entries);
    }

    void requestDelete(TerminologyEntryRow row) { deletionTarget = std::move(row); }
    void dismissDelete() { deletionTarget.reset(); }
    // "Delete" in the confirmation: the term to delete, and the confirmation closes.
    std::optional<TerminologyEntryRow> confirmDelete();

    friend bool operator==(const DictionarySectionState&, const DictionarySectionState&) = default;

private:
    void resolvePendingTerm(const VisibleTerms& visible, const std::vector<TerminologyEntryRow>& entries);
};

// How the terms table moves from one filter's rows to the next one's, both given as ascending
// positions in the same loaded list: runs of rows removed, last run first, then runs inserted,
// first run first, so that each run's positions hold at the moment it is applied.
namespace DictionaryTableEdits {

struct Run {
    enum class Kind { remove, insert };
    Kind kind = Kind::remove;
    std::size_t first = 0;  // table rows, inclusive
    std::size_t last = 0;
    friend bool operator==(const Run&, const Run&) = default;
};

std::vector<Run> between(const std::vector<std::size_t>& from, const std::vector<std::size_t>& to);

}  // namespace DictionaryTableEdits

// The section's fixed texts and enabled states.
namespace DictionarySectionPresentation {

struct EmptyStateText {
    std::string title;
    std::string systemImage;
    std::string message;
    friend bool operator==(const EmptyStateText&, const EmptyStateText&) = default;
};
// By the filter as typed: blanks count as a filter.
EmptyStateText emptyState(const std::string& searchText);
// `Delete "Kubernetes"?`
std::string deleteTitle(const std::optional<TerminologyEntryRow>& target);
std::string removeHelp(bool hasSelection);
// "Kubernetes", or "Kubernetes, paused".
std::string termAccessibilityLabel(const TerminologyEntryRow& row);

}  // namespace DictionarySectionPresentation

// A commit the inspector hands its host: these fields of this draft, for this term.
struct DictionaryCommitRequest {
    DictionaryEntryDraft draft;
    std::set<DictionaryDraftField> fields;
    std::string owner;
    friend bool operator==(const DictionaryCommitRequest&, const DictionaryCommitRequest&) = default;
};

// The term inspector's own state: the text being edited, the term it belongs to and the focus.
struct DictionaryInspectorState {
    DictionaryEntryDraft draft;
    std::optional<std::string> draftOwner;  // none while adding
    std::optional<DictionaryDraftField> focus;

    static DictionaryEntryDraft initialDraft(const DictionaryEditorPresentation& presentation);
    static DictionaryInspectorState start(const DictionaryEditorPresentation& presentation);

    std::optional<DictionaryCommitRequest> commit(std::set<DictionaryDraftField> fields) const;
    // Focus moved: the field that lost it is committed alone.
    std::optional<DictionaryCommitRequest> focusChanged(std::optional<DictionaryDraftField> next);
    // A new stored row of the same term merges into untouched fields; another term (or add)
    // first commits both fields to the term being left, then starts over.
    std::optional<DictionaryCommitRequest> presentationChanged(const DictionaryEditorPresentation& from,
                                                               const DictionaryEditorPresentation& to);

    std::optional<DictionaryDraftProblem> problem(DictionaryDraftField field, const DictionaryEditorPresentation& presentation,
                                                  const std::vector<TerminologyEntryRow>& entries) const;
    bool canAdd(bool isSaving, const std::vector<TerminologyEntryRow>& entries) const;
    bool isApplied(const DictionaryEditorPresentation& presentation) const;

    friend bool operator==(const DictionaryInspectorState&, const DictionaryInspectorState&) = default;
};
