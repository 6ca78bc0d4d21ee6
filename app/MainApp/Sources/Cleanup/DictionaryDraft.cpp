#include "Cleanup/DictionaryDraft.h"

#include "Cleanup/DictionaryFormatting.h"
#include "Cleanup/TerminologyApplier.h"

#include <QUuid>

#include <map>
#include <ostream>

namespace {

std::string spellingKey(std::string_view text)
{
    return TerminologyNormalizer::normalizedForMatching(text);
}

}  // namespace

DictionaryEntryDraft DictionaryEntryDraft::of(const TerminologyEntryRow& row)
{
    return {row.entry.canonicalText, DictionaryFormatting::editorText(row.entry.variants), row.isEnabled};
}

bool DictionaryEntryDraft::canSave() const
{
    return !terminologytext::trimmed(canonicalText).empty() && !DictionaryFormatting::variants(variantsText).empty();
}

TerminologyEntryRow DictionaryEntryDraft::updatedEntry(const TerminologyEntryRow& stored, jsonenc::Timestamp updatedAt) const
{
    std::map<std::string, std::string> idsByKey;
    for (const TerminologyVariant& variant : stored.entry.variants) {
        idsByKey.emplace(spellingKey(variant.text), variant.id);
    }
    TerminologyEntryRow row;
    row.entry.id = stored.entry.id;
    row.entry.canonicalText = terminologytext::trimmed(canonicalText);
    for (std::string& text : DictionaryFormatting::variants(variantsText)) {
        const auto kept = idsByKey.find(spellingKey(text));
        std::string id = kept != idsByKey.end() ? kept->second : jsonenc::formatUuid(QUuid::createUuid());
        row.entry.variants.push_back({std::move(id), std::move(text)});
    }
    row.isEnabled = isEnabled;
    row.createdAt = stored.createdAt;
    row.updatedAt = updatedAt;
    return row;
}

std::string_view toString(DictionaryDraftField field)
{
    switch (field) {
    case DictionaryDraftField::correctForm:
        return "correctForm";
    case DictionaryDraftField::recognizedSpellings:
        return "recognizedSpellings";
    }
    return "correctForm";
}

std::ostream& operator<<(std::ostream& os, DictionaryDraftField field)
{
    return os << toString(field);
}

namespace DictionaryDraftValidation {

namespace {

std::optional<DictionaryDraftProblem> correctFormProblem(std::string_view text, const std::vector<const TerminologyEntryRow*>& others)
{
    const std::string trimmed = terminologytext::trimmed(text);
    if (trimmed.empty()) {
        return DictionaryDraftProblem {DictionaryDraftField::correctForm, "Enter a correct form.", std::nullopt};
    }
    const std::string key = terminologytext::canonicalIdentity(trimmed);
    for (const TerminologyEntryRow* row : others) {
        if (terminologytext::canonicalIdentity(row->entry.canonicalText) == key) {
            return DictionaryDraftProblem {DictionaryDraftField::correctForm,
                                           row->entry.canonicalText + " is already in the Dictionary.",
                                           "Not saved while another term has this correct form."};
        }
    }
    return std::nullopt;
}

std::optional<DictionaryDraftProblem> spellingsProblem(const std::vector<std::string>& spellings,
                                                       const std::vector<const TerminologyEntryRow*>& others)
{
    if (spellings.empty()) {
        return DictionaryDraftProblem {DictionaryDraftField::recognizedSpellings, "Add a recognized spelling.", std::nullopt};
    }
    for (const std::string& spelling : spellings) {
        const std::string key = spellingKey(spelling);
        for (const TerminologyEntryRow* row : others) {
            for (const TerminologyVariant& variant : row->entry.variants) {
                if (spellingKey(variant.text) == key) {
                    return DictionaryDraftProblem {
                        DictionaryDraftField::recognizedSpellings,
                        "\xE2\x80\x9C" + spelling + "\xE2\x80\x9D is already recognized as " + row->entry.canonicalText + ".",
                        "Not saved while a recognized spelling belongs to another term."};
                }
            }
        }
    }
    return std::nullopt;
}

bool hasProblemIn(const std::vector<DictionaryDraftProblem>& problems, DictionaryDraftField field)
{
    return std::any_of(problems.begin(), problems.end(), [field](const auto& problem) { return problem.field == field; });
}

}  // namespace

std::vector<DictionaryDraftProblem> problems(const DictionaryEntryDraft& draft, const std::optional<std::string>& editingID,
                                             const std::vector<TerminologyEntryRow>& rows)
{
    std::vector<const TerminologyEntryRow*> others;
    for (const TerminologyEntryRow& row : rows) {
        if (!editingID || row.entry.id != *editingID) {
            others.push_back(&row);
        }
    }
    std::vector<DictionaryDraftProblem> found;
    if (auto problem = correctFormProblem(draft.canonicalText, others)) {
        found.push_back(std::move(*problem));
    }
    if (auto problem = spellingsProblem(DictionaryFormatting::variants(draft.variantsText), others)) {
        found.push_back(std::move(*problem));
    }
    return found;
}

std::optional<DictionaryEntryDraft> commit(const DictionaryEntryDraft& edited, const DictionaryEntryDraft& stored,
                                           const std::set<DictionaryDraftField>& leaving, const std::string& editingID,
                                           const std::vector<TerminologyEntryRow>& rows)
{
    DictionaryEntryDraft result = stored;
    if (leaving.contains(DictionaryDraftField::correctForm)
        && terminologytext::trimmed(edited.canonicalText) != terminologytext::trimmed(result.canonicalText)) {
        DictionaryEntryDraft candidate = result;
        candidate.canonicalText = edited.canonicalText;
        if (!hasProblemIn(problems(candidate, editingID, rows), DictionaryDraftField::correctForm)) {
            result = std::move(candidate);
        }
    }
    if (leaving.contains(DictionaryDraftField::recognizedSpellings)
        && DictionaryFormatting::variants(edited.variantsText) != DictionaryFormatting::variants(result.variantsText)) {
        DictionaryEntryDraft candidate = result;
        candidate.variantsText = edited.variantsText;
        if (!hasProblemIn(problems(candidate, editingID, rows), DictionaryDraftField::recognizedSpellings)) {
            result = std::move(candidate);
        }
    }
    const bool changed = terminologytext::trimmed(result.canonicalText) != terminologytext::trimmed(stored.canonicalText)
        || DictionaryFormatting::variants(result.variantsText) != DictionaryFormatting::variants(stored.variantsText);
    if (!changed) {
        return std::nullopt;
    }
    return result;
}

}  // namespace DictionaryDraftValidation
