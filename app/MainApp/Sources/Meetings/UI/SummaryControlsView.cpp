#include "Meetings/UI/SummaryControlsView.h"

#include "Settings/Store/SettingsValueTypes.h"

#include <algorithm>

namespace ProtocolTemplatePresentation {

std::string name(const std::optional<std::string>& templateID, const std::vector<ProtocolTemplate>& templates)
{
    if (templateID) {
        if (const auto it = std::ranges::find(templates, *templateID, &ProtocolTemplate::id); it != templates.end()) {
            return it->name;
        }
    }
    if (const auto it = std::ranges::find(templates, std::string("general"), &ProtocolTemplate::id); it != templates.end()) {
        return it->name;
    }
    return ProtocolTemplateCatalog::general().name;
}

std::vector<ProtocolTemplate> choices(const std::vector<ProtocolTemplate>& templates,
                                      const std::optional<std::string>& currentID)
{
    std::vector<ProtocolTemplate> offered;
    for (const auto& candidate : templates) {
        if (candidate.isEnabled || candidate.id == currentID) {
            offered.push_back(candidate);
        }
    }
    return offered;
}

}  // namespace ProtocolTemplatePresentation

namespace SummaryLanguagePresentation {

std::vector<std::string> others(const std::string& defaultLanguage)
{
    std::vector<std::string> names;
    for (const auto& language : supportedLanguages) {
        if (language.name != defaultLanguage) {
            names.emplace_back(language.name);
        }
    }
    return names;
}

std::vector<Entry> entries(const std::string& current, const std::string& defaultLanguage)
{
    std::vector<Entry> result {{defaultLanguage, defaultLanguage + " (Default)", defaultLanguage == current, true}};
    for (auto& name : others(defaultLanguage)) {
        const bool checked = name == current;
        result.push_back({name, name, checked, false});
    }
    return result;
}

std::string current(const MeetingRecord& record, const std::string& defaultLanguage)
{
    return record.protocolLanguage.value_or(record.protocolLanguageApplied.value_or(defaultLanguage));
}

}  // namespace SummaryLanguagePresentation

std::optional<SummaryPlatePresentation> SummaryNoticeInputs::plate(
    const MeetingRecord& record, const SummaryPlatePresentation::Regeneration& regeneration,
    const std::vector<ProtocolTemplate>& templates, const std::string& defaultLanguage)
{
    SummaryStaleReasons reasons;
    if (record.protocolIsStale) {
        reasons.rawValue |= SummaryStaleReasons::olderTranscript;
    }
    if (record.protocolTemplateChanged()) {
        reasons.rawValue |= SummaryStaleReasons::otherTemplate;
    }
    if (record.protocolLanguageChanged()) {
        reasons.rawValue |= SummaryStaleReasons::otherLanguage;
    }
    const std::string appliedLanguage = record.protocolLanguageApplied.value_or(defaultLanguage);
    return SummaryPlatePresentation::make(
        regeneration, record.liveStage.has_value(), record.hasProtocol, reasons,
        {ProtocolTemplatePresentation::name(record.protocolTemplateAppliedID, templates),
         ProtocolTemplatePresentation::name(record.protocolTemplateID, templates)},
        {appliedLanguage, record.protocolLanguage.value_or(appliedLanguage)});
}
