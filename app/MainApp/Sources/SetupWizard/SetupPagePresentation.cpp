#include "SetupWizard/SetupPagePresentation.h"

#include "SetupWizard/SetupSteps.h"
#include "Support/Platform/NotificationManager.h"

namespace SetupOutcomePresentation {

SetupAskControl notifications(NotificationAuthorizationStatus status)
{
    switch (status) {
    case NotificationAuthorizationStatus::authorized:
        return SetupAskControl::settled;
    case NotificationAuthorizationStatus::denied:
        return SetupAskControl::openSettings;
    case NotificationAuthorizationStatus::notDetermined:
        return SetupAskControl::ask;
    }
    return SetupAskControl::ask;
}

SetupAskControl launchAtLogin(const LaunchAtLoginPresentation& presentation)
{
    if (presentation.showsOpenSettingsButton) {
        return SetupAskControl::openSettings;
    }
    return presentation.isOn ? SetupAskControl::settled : SetupAskControl::ask;
}

std::string noSettingsApplication(SettingsPage page)
{
    switch (page) {
    case SettingsPage::notifications:
        return "No settings app found: allow notifications in your desktop's settings.";
    case SettingsPage::startup:
        return "No settings app found: add Tallyhollow to your desktop's startup applications.";
    }
    return {};
}

}  // namespace SetupOutcomePresentation

namespace SetupDevicePresentation {

std::vector<SetupCapabilityRow> rows(const DeviceVerdict& verdict, const std::vector<LlamaModelCatalog::Entry>& catalog)
{
    std::optional<std::string> size;
    if (verdict.recommendedChatModelID) {
        if (const auto entry = LlamaModelCatalog::entry(*verdict.recommendedChatModelID, catalog)) {
            size = entry->sizeGB;
        }
    }
    return {
        {"microphone", "Record your calls", verdict.recording, SetupGuideCopy::Device::detail(verdict.recording, std::nullopt)},
        {"text.bubble", "Write down what was said", verdict.transcript,
         SetupGuideCopy::Device::detail(verdict.transcript, std::nullopt)},
        {"doc.text", "Summarize the meeting for you", verdict.summary, SetupGuideCopy::Device::summaryDetail(verdict.summary, verdict.summaryLimit, size)},
    };
}

std::string factsLine(const DeviceFacts& facts)
{
    return "Checked for this computer: " + facts.summaryLine();
}

}  // namespace SetupDevicePresentation

namespace SetupDepthPresentation {

LlamaModelState summaryState(const std::map<std::string, LlamaModelState>& states, const std::string& localModel)
{
    const auto found = states.find(localModel);
    return found == states.end() ? LlamaModelState::missing() : found->second;
}

SetupSummaryRow summaryRow(ProcessingDepth depth, const DeviceVerdict& verdict, const std::string& localModel,
                           const std::map<std::string, LlamaModelState>& states,
                           const std::vector<LlamaModelCatalog::Entry>& catalog, ProtocolProvider provider)
{
    SetupSummaryRow row;
    row.needsProvider = depth == ProcessingDepth::protocolFull && provider == ProtocolProvider::builtIn
        && LlamaModelCatalog::chatModels(catalog).empty();
    row.shown = !row.needsProvider && depth == ProcessingDepth::protocolFull && verdict.recommendedChatModelID.has_value();
    if (const auto entry = LlamaModelCatalog::entry(localModel, catalog)) {
        row.sizeText = entry->sizeGB;
    }
    row.state = summaryState(states, localModel);
    if (row.state.kind == LlamaModelState::Kind::downloading) {
        row.percent = SetupGuideCopy::Depth::percent(row.state.fraction);
        row.progressText = SetupGuideCopy::Depth::progressDetail(row.percent, row.sizeText);
    }
    return row;
}

}  // namespace SetupDepthPresentation
