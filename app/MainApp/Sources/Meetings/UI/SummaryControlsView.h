#pragma once

#include "Meetings/Database/MeetingRecord.h"
#include "Meetings/Database/ProtocolTemplate.h"
#include "Meetings/Presentation/SummaryPlatePresentation.h"

#include <optional>
#include <string>
#include <vector>

// The summary template chooser: display names and menu entries.
namespace ProtocolTemplatePresentation {
// The template of that id, else the list's "general", else the built-in general template.
std::string name(const std::optional<std::string>& templateID, const std::vector<ProtocolTemplate>& templates);
// Enabled templates, plus the current one even when disabled, in list order.
std::vector<ProtocolTemplate> choices(const std::vector<ProtocolTemplate>& templates,
                                      const std::optional<std::string>& currentID);
}  // namespace ProtocolTemplatePresentation

// The summary language chooser.
namespace SummaryLanguagePresentation {
// Every supported language's English name but the default, in the languages' order.
std::vector<std::string> others(const std::string& defaultLanguage);

struct Entry {
    std::string name;  // what a pick reports
    std::string label;
    bool checked = false;
    bool dividerAfter = false;
    friend bool operator==(const Entry&, const Entry&) = default;
};
// The default (labelled " (Default)"), a divider, then the others.
std::vector<Entry> entries(const std::string& current, const std::string& defaultLanguage);
// The chosen language, else the applied one, else the default.
std::string current(const MeetingRecord& record, const std::string& defaultLanguage);
}  // namespace SummaryLanguagePresentation

// The notice above a meeting's summary, from the record, the service's regeneration state and
// the loaded templates.
namespace SummaryNoticeInputs {
std::optional<SummaryPlatePresentation> plate(const MeetingRecord& record,
                                              const SummaryPlatePresentation::Regeneration& regeneration,
                                              const std::vector<ProtocolTemplate>& templates,
                                              const std::string& defaultLanguage);
}
