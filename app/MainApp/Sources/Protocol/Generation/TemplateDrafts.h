#pragma once

#include "Meetings/Database/ProtocolTemplate.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// The editable texts of a summary template.
struct TemplateDraft {
    std::string name;
    std::string templateDescription;
    std::string promptFragment;

    static TemplateDraft of(const ProtocolTemplate& stored)
    {
        return {stored.name, stored.templateDescription, stored.promptFragment};
    }
    // A name and sections that are more than white space; the description may be empty.
    bool canSave() const;
    // `stored` with the draft's trimmed texts and a new update time; id, flags and creation stay.
    ProtocolTemplate updatedTemplate(const ProtocolTemplate& stored, jsonenc::Timestamp updatedAt) const;

    friend bool operator==(const TemplateDraft&, const TemplateDraft&) = default;
};

enum class TemplateDraftField { name, description, sections };

struct TemplateDraftProblem {
    TemplateDraftField field;
    std::string message;
    friend bool operator==(const TemplateDraftProblem&, const TemplateDraftProblem&) = default;
};

namespace TemplateDraftValidation {

// The name's problem first, then the sections'; the description never has one.
std::vector<TemplateDraftProblem> problems(const TemplateDraft& draft);
// What to store when focus leaves `leaving`: the stored draft with each left field that changed
// and is valid taken over as typed; none when nothing differs from what is stored.
std::optional<TemplateDraft> commit(const TemplateDraft& edited, const TemplateDraft& stored,
                                    const std::set<TemplateDraftField>& leaving);

}  // namespace TemplateDraftValidation

namespace TemplateFormatting {

// "general" first, then the other built-ins, then the user's templates, each by name under
// the user's locale without regard to case, then by id.
std::vector<ProtocolTemplate> ordered(std::vector<ProtocolTemplate> templates);
// "3 templates · 2 in auto-detection", or "No templates".
std::string summary(const std::vector<ProtocolTemplate>& templates);
// The templates whose name or description holds the trimmed query, ignoring case under the
// user's locale; all of them for a blank query.
std::vector<ProtocolTemplate> filter(const std::vector<ProtocolTemplate>& templates, std::string_view query);

}  // namespace TemplateFormatting
