#pragma once

#include "Inference/LlamaModelInventory.h"
#include "SetupWizard/DeviceVerdict.h"
#include "Support/Platform/LoginItem.h"

#include <optional>
#include <string>
#include <vector>

enum class NotificationAuthorizationStatus;

// What the outcome page's two ask rows show.
enum class SetupAskControl { settled, ask, openSettings };

namespace SetupOutcomePresentation {
// A notification server answers: settled ("Allowed"); none: "Open Settings"; not asked: "Allow".
SetupAskControl notifications(NotificationAuthorizationStatus status);
// Approval first, then on ("On"), else "Turn On".
SetupAskControl launchAtLogin(const LaunchAtLoginPresentation& presentation);
// Said under the rows when a row's settings button found no settings application to open, so
// the button is never a silent dead end.
enum class SettingsPage { notifications, startup };
std::string noSettingsApplication(SettingsPage page);
}  // namespace SetupOutcomePresentation

// One feature row of the device page.
struct SetupCapabilityRow {
    std::string symbol;
    std::string title;
    CapabilityStatus status = CapabilityStatus::ready;
    std::string detail;
    friend bool operator==(const SetupCapabilityRow&, const SetupCapabilityRow&) = default;
};

namespace SetupDevicePresentation {
// Recording, transcript and summary; only the summary row may name a download size.
std::vector<SetupCapabilityRow> rows(const DeviceVerdict& verdict,
                                     const std::vector<LlamaModelCatalog::Entry>& catalog = LlamaModelCatalog::all());
std::string factsLine(const DeviceFacts& facts);
}  // namespace SetupDevicePresentation

// The depth page's summary-model row.
struct SetupSummaryRow {
    bool shown = false;
    std::string sizeText;  // empty when the catalogue lacks the chosen model
    LlamaModelState state;
    int percent = 0;            // downloading
    std::string progressText;  // downloading
    // Summaries are chosen, Built-in is the provider and the catalogue has no summary model:
    // the step says a provider is needed instead of offering a download.
    bool needsProvider = false;
    friend bool operator==(const SetupSummaryRow&, const SetupSummaryRow&) = default;
};

namespace SetupDepthPresentation {
// A model with no state counts as missing.
LlamaModelState summaryState(const std::map<std::string, LlamaModelState>& states, const std::string& localModel);
SetupSummaryRow summaryRow(ProcessingDepth depth, const DeviceVerdict& verdict, const std::string& localModel,
                           const std::map<std::string, LlamaModelState>& states,
                           const std::vector<LlamaModelCatalog::Entry>& catalog = LlamaModelCatalog::all(),
                           ProtocolProvider provider = ProtocolProvider::builtIn);
}  // namespace SetupDepthPresentation
