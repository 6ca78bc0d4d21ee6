#pragma once

#include "Meetings/Database/TerminologyRows.h"
#include "Support/JsonEncoding.h"

#include <iosfwd>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// A term as the editor holds it: two texts and the enabled flag.
struct DictionaryEntryDraft {
    std::string canonicalText;  // as typed
    std::string variantsText;  // one spelling per line, as typed
    bool isEnabled = true;

    static DictionaryEntryDraft of(const TerminologyEntryRow& row);

    bool canSave() const;
    // The stored row with this draft's texts: a spelling kept under the same matching form
    // keeps its id, a new one gets a fresh id.
    TerminologyEntryRow updatedEntry(const TerminologyEntryRow& stored, jsonenc::Timestamp updatedAt) const;

    friend bool operator==(const DictionaryEntryDraft&, const DictionaryEntryDraft&) = default;
};

// In processing order.
enum class DictionaryDraftField { correctForm, recognizedSpellings };
std::string_view toString(DictionaryDraftField field);
std::ostream& operator<<(std::ostream& os, DictionaryDraftField field);

struct DictionaryDraftProblem {
    DictionaryDraftField field = DictionaryDraftField::correctForm;
    std::string message;
    std::optional<std::string> detail;  // absent for an empty field
    friend bool operator==(const DictionaryDraftProblem&, const DictionaryDraftProblem&) = default;
};

// What the term editor shows: a stored row being edited, or an addition.
struct DictionaryEditorPresentation {
    std::optional<TerminologyEntryRow> editing;  // absent: add
    friend bool operator==(const DictionaryEditorPresentation&, const DictionaryEditorPresentation&) = default;
};

namespace DictionaryDraftValidation {

// At most one problem per field, the correct form's first; none: the draft may be saved.
std::vector<DictionaryDraftProblem> problems(const DictionaryEntryDraft& draft, const std::optional<std::string>& editingID,
                                             const std::vector<TerminologyEntryRow>& rows);

// The valid edits of the fields being left, over the stored term's draft; absent when that
// leaves nothing to save.
std::optional<DictionaryEntryDraft> commit(const DictionaryEntryDraft& edited, const DictionaryEntryDraft& stored,
                                           const std::set<DictionaryDraftField>& leaving, const std::string& editingID,
                                           const std::vector<TerminologyEntryRow>& rows);

}  // namespace DictionaryDraftValidation
