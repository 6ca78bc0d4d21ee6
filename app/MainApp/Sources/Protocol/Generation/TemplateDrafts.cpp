#include "Protocol/Generation/TemplateDrafts.h"

#include "Protocol/Generation/GenerationText.h"

#include <unicode/coll.h>
#include <unicode/stsearch.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

namespace {

std::string trimmed(std::string_view text)
{
    return std::string(generationtext::trimWhitespace(text));
}

std::string& fieldOf(TemplateDraft& draft, TemplateDraftField field)
{
    switch (field) {
    case TemplateDraftField::name:
        return draft.name;
    case TemplateDraftField::description:
        return draft.templateDescription;
    case TemplateDraftField::sections:
        return draft.promptFragment;
    }
    return draft.name;
}

icu::UnicodeString unicode(std::string_view text)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), std::int32_t(text.size())));
}

// The user's locale, case ignored, accents kept.
std::unique_ptr<icu::Collator> caseInsensitiveCollator()
{
    // The C and POSIX locales collate by code point, upper case apart from lower: use the root
    // order there, as the user has chosen no language.
    const icu::Locale user = icu::Locale::getDefault();
    const bool posix = std::string_view(user.getVariant()) == "POSIX" || std::string_view(user.getName()) == "c";
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(
        icu::Collator::createInstance(posix ? icu::Locale::getRoot() : user, status));
    if (U_FAILURE(status) || !collator) {
        return nullptr;
    }
    collator->setStrength(icu::Collator::SECONDARY);
    return collator;
}

}  // namespace

bool TemplateDraft::canSave() const
{
    return TemplateDraftValidation::problems(*this).empty();
}

ProtocolTemplate TemplateDraft::updatedTemplate(const ProtocolTemplate& stored, jsonenc::Timestamp updatedAt) const
{
    ProtocolTemplate updated = stored;
    updated.name = trimmed(name);
    updated.templateDescription = trimmed(templateDescription);
    updated.promptFragment = trimmed(promptFragment);
    updated.updatedAt = updatedAt;
    return updated;
}

namespace TemplateDraftValidation {

std::vector<TemplateDraftProblem> problems(const TemplateDraft& draft)
{
    std::vector<TemplateDraftProblem> found;
    if (trimmed(draft.name).empty()) {
        found.push_back({TemplateDraftField::name, "Give the template a name."});
    }
    if (trimmed(draft.promptFragment).empty()) {
        found.push_back({TemplateDraftField::sections, "Describe the sections the summary should have."});
    }
    return found;
}

std::optional<TemplateDraft> commit(const TemplateDraft& edited, const TemplateDraft& stored,
                                    const std::set<TemplateDraftField>& leaving)
{
    constexpr TemplateDraftField order[] = {TemplateDraftField::name, TemplateDraftField::description,
                                            TemplateDraftField::sections};
    TemplateDraft working = stored;
    for (const auto field : order) {
        if (!leaving.contains(field)) {
            continue;
        }
        TemplateDraft editedCopy = edited;
        TemplateDraft storedCopy = stored;
        if (trimmed(fieldOf(editedCopy, field)) == trimmed(fieldOf(storedCopy, field))) {
            continue;
        }
        TemplateDraft candidate = working;
        fieldOf(candidate, field) = fieldOf(editedCopy, field);
        const auto issues = problems(candidate);
        if (std::any_of(issues.begin(), issues.end(), [field](const auto& p) { return p.field == field; })) {
            continue;
        }
        working = std::move(candidate);
    }
    const bool unchanged = trimmed(working.name) == trimmed(stored.name)
                           && trimmed(working.templateDescription) == trimmed(stored.templateDescription)
                           && trimmed(working.promptFragment) == trimmed(stored.promptFragment);
    if (unchanged) {
        return std::nullopt;
    }
    return working;
}

}  // namespace TemplateDraftValidation

namespace TemplateFormatting {

std::vector<ProtocolTemplate> ordered(std::vector<ProtocolTemplate> templates)
{
    const auto collator = caseInsensitiveCollator();
    const auto before = [&collator](const ProtocolTemplate& a, const ProtocolTemplate& b) {
        if (a.id != b.id && (a.id == "general" || b.id == "general")) {
            return a.id == "general";
        }
        if (a.isBuiltIn != b.isBuiltIn) {
            return a.isBuiltIn;
        }
        int names = 0;
        if (collator) {
            UErrorCode status = U_ZERO_ERROR;
            names = int(collator->compare(unicode(a.name), unicode(b.name), status));
        } else {
            names = generationtext::lowercased(a.name).compare(generationtext::lowercased(b.name));
        }
        if (names != 0) {
            return names < 0;
        }
        return a.id < b.id;
    };
    std::stable_sort(templates.begin(), templates.end(), before);
    return templates;
}

std::string summary(const std::vector<ProtocolTemplate>& templates)
{
    if (templates.empty()) {
        return "No templates";
    }
    const auto detecting = std::count_if(templates.begin(), templates.end(),
                                         [](const ProtocolTemplate& t) { return t.isEnabled && t.autoDetect; });
    const std::string count = templates.size() == 1 ? "1 template" : std::to_string(templates.size()) + " templates";
    return count + " \u00b7 " + std::to_string(detecting) + " in auto-detection";
}

std::vector<ProtocolTemplate> filter(const std::vector<ProtocolTemplate>& templates, std::string_view query)
{
    const std::string needle = trimmed(query);
    if (needle.empty()) {
        return templates;
    }
    const auto collator = caseInsensitiveCollator();
    const auto contains = [&](const std::string& haystack) {
        if (haystack.empty()) {
            return false;
        }
        if (!collator) {
            return generationtext::lowercased(haystack).find(generationtext::lowercased(needle)) != std::string::npos;
        }
        UErrorCode status = U_ZERO_ERROR;
        icu::StringSearch search(unicode(needle), unicode(haystack),
                                 dynamic_cast<icu::RuleBasedCollator*>(collator.get()), nullptr, status);
        if (U_FAILURE(status)) {
            return generationtext::lowercased(haystack).find(generationtext::lowercased(needle)) != std::string::npos;
        }
        return search.first(status) != USEARCH_DONE && U_SUCCESS(status);
    };
    std::vector<ProtocolTemplate> kept;
    for (const auto& t : templates) {
        if (contains(t.name) || contains(t.templateDescription)) {
            kept.push_back(t);
        }
    }
    return kept;
}

}  // namespace TemplateFormatting
