#pragma once

// The Templates section's decisions: selection, inspector, deletion, the table's switch rules
// and the template inspector's draft. Pure.

#include "Meetings/Database/ProtocolTemplate.h"
#include "Protocol/Generation/TemplateDrafts.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// What the template inspector shows: a stored template (built-in or not), or a new one.
struct TemplateEditorPresentation {
    std::optional<ProtocolTemplate> editing;  // none: add
    std::string id() const { return editing ? editing->id : std::string("add"); }
    friend bool operator==(const TemplateEditorPresentation&, const TemplateEditorPresentation&) = default;
};

struct TemplatesSectionState {
    std::optional<std::string> selection;
    std::optional<TemplateEditorPresentation> editor;
    std::optional<ProtocolTemplate> deletionTarget;

    static std::optional<ProtocolTemplate> find(const std::vector<ProtocolTemplate>& templates, const std::string& id);
    std::optional<ProtocolTemplate> selectedTemplate(const std::vector<ProtocolTemplate>& templates) const;

    void selectInTable(std::optional<std::string> id, const std::vector<ProtocolTemplate>& templates);
    void closeInspector();
    void beginAdd();
    void cancelAdd();
    // A created or duplicated template is selected and opened, whatever was chosen meanwhile.
    void opened(const ProtocolTemplate& stored);
    void visibleTemplatesChanged(const std::vector<ProtocolTemplate>& visible);
    void templatesChanged(const std::vector<ProtocolTemplate>& templates);
    void requestDelete(ProtocolTemplate target) { deletionTarget = std::move(target); }
    void dismissDelete() { deletionTarget.reset(); }
    std::optional<ProtocolTemplate> confirmDelete();

    friend bool operator==(const TemplatesSectionState&, const TemplatesSectionState&) = default;
};

namespace TemplateRowPresentation {
std::string deleteHelp(const std::optional<ProtocolTemplate>& selected);
bool isGeneral(const ProtocolTemplate& t);
// "Weekly sync, built-in, disabled".
std::string nameAccessibilityLabel(const ProtocolTemplate& t);
}  // namespace TemplateRowPresentation

struct TemplateSwitchCell {
    enum class Kind { enabled, autoDetect };
    static bool isOn(const ProtocolTemplate& t, Kind kind);
    static bool isDisabled(const ProtocolTemplate& t, Kind kind);
    static std::string help(const ProtocolTemplate& t, Kind kind);
    static std::string a11yID(Kind kind);
    static std::string a11yLabel(const ProtocolTemplate& t, Kind kind);
};

namespace TemplatesSectionPresentation {
struct EmptyStateText {
    std::string title;
    std::string systemImage;
    std::string message;
    friend bool operator==(const EmptyStateText&, const EmptyStateText&) = default;
};
EmptyStateText emptyState(const std::string& searchText);
std::string deleteTitle(const std::optional<ProtocolTemplate>& target);
std::string duplicateHelp(bool hasSelection);
bool canDelete(const std::optional<ProtocolTemplate>& selected, bool busy);
// The table never gets narrower than 600 points; below that it scrolls sideways.
double tableWidth(double available);
}  // namespace TemplatesSectionPresentation

struct TemplateCommitRequest {
    TemplateDraft draft;
    std::set<TemplateDraftField> fields;
    std::string owner;
    friend bool operator==(const TemplateCommitRequest&, const TemplateCommitRequest&) = default;
};

struct TemplateInspectorState {
    TemplateDraft draft;
    std::optional<std::string> draftOwner;  // none while adding and for built-in templates
    bool isBaseExpanded = false;
    std::optional<TemplateDraftField> focus;

    // The id commits go to: a user template's, never a built-in one's.
    static std::optional<std::string> editableID(const TemplateEditorPresentation& presentation);
    static TemplateInspectorState start(const TemplateEditorPresentation& presentation);

    std::optional<TemplateCommitRequest> commit(std::set<TemplateDraftField> fields) const;
    std::optional<TemplateCommitRequest> focusChanged(std::optional<TemplateDraftField> next);
    std::optional<TemplateCommitRequest> presentationChanged(const TemplateEditorPresentation& from,
                                                             const TemplateEditorPresentation& to);
    std::optional<TemplateDraftProblem> problem(TemplateDraftField field, const TemplateEditorPresentation& presentation) const;
    bool canAdd(bool isSaving) const;

    friend bool operator==(const TemplateInspectorState&, const TemplateInspectorState&) = default;
};

namespace TemplatePromptLength {
// User-perceived characters of the base prompt with every "{TEMPLATE}" replaced by the sections.
std::int64_t assembledCount(std::string_view basePrompt, std::string_view sections);
}  // namespace TemplatePromptLength
