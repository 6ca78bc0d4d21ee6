#pragma once

#include "Inference/LlamaModelCatalog.h"
#include "Inference/LlamaModelInventory.h"
#include "Protocol/Generation/GeneratorSpec.h"
#include "Settings/Store/SettingsValueTypes.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// What the recording and processing panes show, as plain values.

namespace AudioPanePresentation {
// Whole seconds, fraction dropped, then "s": 90 → "90s".
std::string warnAfterLabel(double seconds);
}  // namespace AudioPanePresentation

namespace CallDetectionPanePresentation {
// First match: the stored name, a running app's name, the installed app's Name=, else "Name unavailable".
std::string ignoredAppDisplayName(const std::string& bundleID, const std::optional<std::string>& resolvedName,
                                  const std::function<std::optional<std::string>(const std::string&)>& runningName,
                                  const std::function<std::optional<std::string>(const std::string&)>& installedName);
}  // namespace CallDetectionPanePresentation

namespace TranscriptionPanePresentation {

enum class ModelState { unloaded, downloading, loading, loaded };

struct ModelStatus {
    ModelState state = ModelState::unloaded;
    std::optional<std::string> error;  // unloaded after a failed load
    std::string buttonTitle;           // unloaded: "Load Model" or "Try Again"
    double progress = 0;               // downloading
    std::string caption;               // downloading: "Downloading model… 42%"; loading, loaded: the status line
    friend bool operator==(const ModelStatus&, const ModelStatus&) = default;
};
ModelStatus modelStatus(ModelState state, double downloadProgress, const std::optional<std::string>& lastLoadError);
// f × 100 cut toward zero: 0.999 → 99; not a number → 0.
int downloadPercent(double fraction);
std::string downloadCaption(double fraction);
// "%.2f" in the C locale.
std::string thresholdText(double threshold);
// The slider's value on its grid: 0.30 to 0.90 in steps of 0.05.
float snappedThreshold(double value);

}  // namespace TranscriptionPanePresentation

namespace SpeakersPanePresentation {

bool exactNumberSelected(int numSpeakers);
// "Exact number": the current count when above 1, else 1.
int countForExactNumber(int numSpeakers);
std::string totalPeopleLabel(int numSpeakers);

// The saved-voices consent text is version 4; 3 and below ask for a review.
inline constexpr int consentTextVersion = 4;
bool consentIsCurrent(int acknowledgedTextVersion);
// "1 saved voice is kept…", "3 saved voices are kept…".
std::string retainedProfiles(long long count);

struct RecognitionNotice {
    enum class Kind { nothing, acknowledged, stale, retained };
    Kind kind = Kind::nothing;
    std::string text;
    friend bool operator==(const RecognitionNotice&, const RecognitionNotice&) = default;
};
// `acknowledgedOn` is the acknowledgement date as the user's locale writes it, if one is stored.
RecognitionNotice recognitionNotice(bool enabled, int acknowledgedTextVersion,
                                    const std::optional<std::string>& acknowledgedOn, long long savedVoices);
std::string staleMessage();

}  // namespace SpeakersPanePresentation

namespace SummaryPanePresentation {

std::string providerLabel(ProtocolProvider provider);
// The picker's groups. Built-in is offered only while the catalogue holds a summary model: with
// none shipped it cannot work, and a group left empty goes.
std::vector<ProtocolProviders::PickerGroup> providerGroups(bool builtInAvailable);
// The provider last chosen while the summary step is off.
ProtocolProvider effectiveProvider(ProtocolProvider protocolProvider, ProtocolProvider lastGenerating);

enum class LocalReadiness { downloading, ready, needsDownload };
LocalReadiness readiness(const std::optional<LlamaModelState>& state);
// Only the stored provider counts, not the effective one.
bool showsLocalModelWarning(ProtocolProvider protocolProvider, LocalReadiness readiness);

struct ModelStatus {
    enum class Kind { ready, downloading, failed, notDownloaded };
    Kind kind = Kind::notDownloaded;
    std::string text;          // the status line, or the progress caption
    double progress = 0;
    std::string buttonTitle;   // failed, notDownloaded
    friend bool operator==(const ModelStatus&, const ModelStatus&) = default;
};
ModelStatus modelStatus(const std::optional<LlamaModelState>& state, const std::optional<LlamaModelCatalog::Entry>& entry);
// "Download Lighter (1.6 GB)?"; "model" and an empty size without a catalogue entry.
std::string confirmTitle(const std::optional<LlamaModelCatalog::Entry>& entry);

}  // namespace SummaryPanePresentation
