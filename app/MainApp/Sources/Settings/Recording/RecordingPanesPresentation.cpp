#include "Settings/Recording/RecordingPanesPresentation.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace AudioPanePresentation {

std::string warnAfterLabel(double seconds)
{
    if (!std::isfinite(seconds)) {
        return "0s";
    }
    return std::to_string(static_cast<long long>(std::trunc(seconds))) + "s";
}

}  // namespace AudioPanePresentation

namespace CallDetectionPanePresentation {

std::string ignoredAppDisplayName(const std::string& bundleID, const std::optional<std::string>& resolvedName,
                                  const std::function<std::optional<std::string>(const std::string&)>& runningName,
                                  const std::function<std::optional<std::string>(const std::string&)>& installedName)
{
    if (resolvedName && !resolvedName->empty()) {
        return *resolvedName;
    }
    for (const auto* lookup : {&runningName, &installedName}) {
        if (*lookup) {
            if (const auto name = (*lookup)(bundleID); name && !name->empty()) {
                return *name;
            }
        }
    }
    return "Name unavailable";
}

}  // namespace CallDetectionPanePresentation

namespace TranscriptionPanePresentation {

int downloadPercent(double fraction)
{
    if (!std::isfinite(fraction)) {
        return 0;
    }
    return static_cast<int>(std::trunc(std::clamp(fraction, 0.0, 1.0) * 100));
}

std::string downloadCaption(double fraction)
{
    return "Downloading model\xE2\x80\xA6 " + std::to_string(downloadPercent(fraction)) + "%";
}

ModelStatus modelStatus(ModelState state, double downloadProgress, const std::optional<std::string>& lastLoadError)
{
    switch (state) {
    case ModelState::unloaded:
        return {state, lastLoadError, lastLoadError ? "Try Again" : "Load Model", 0, {}};
    case ModelState::downloading:
        return {state, std::nullopt, {}, downloadProgress, downloadCaption(downloadProgress)};
    case ModelState::loading:
        return {state, std::nullopt, {}, 0, "Loading model\xE2\x80\xA6"};
    case ModelState::loaded:
        return {state, std::nullopt, {}, 0, "Model ready"};
    }
    return {};
}

std::string thresholdText(double threshold)
{
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, threshold, std::chars_format::fixed, 2);
    return std::string(text, end.ptr);
}

float snappedThreshold(double value)
{
    const double clamped = std::clamp(std::isfinite(value) ? value : 0.5, 0.3, 0.9);
    const double steps = std::round((clamped - 0.3) / 0.05);
    return static_cast<float>(0.3 + steps * 0.05);
}

}  // namespace TranscriptionPanePresentation

namespace SpeakersPanePresentation {

bool exactNumberSelected(int numSpeakers)
{
    return numSpeakers > 0;
}

int countForExactNumber(int numSpeakers)
{
    return numSpeakers > 1 ? numSpeakers : 1;
}

std::string totalPeopleLabel(int numSpeakers)
{
    return "Total people: " + std::to_string(numSpeakers);
}

bool consentIsCurrent(int acknowledgedTextVersion)
{
    return acknowledgedTextVersion > 3;
}

std::string retainedProfiles(long long count)
{
    return std::to_string(count) + " " + (count == 1 ? "saved voice is" : "saved voices are") +
        " kept but no longer used. Delete them in People.";
}

std::string staleMessage()
{
    return "The description of what this collects has changed. Review and confirm it again to keep recognizing "
           "people. Until then, voices are separated within each meeting only.";
}

RecognitionNotice recognitionNotice(bool enabled, int acknowledgedTextVersion,
                                    const std::optional<std::string>& acknowledgedOn, long long savedVoices)
{
    using Kind = RecognitionNotice::Kind;
    if (enabled) {
        if (!consentIsCurrent(acknowledgedTextVersion)) {
            return {Kind::stale, staleMessage()};
        }
        if (acknowledgedOn) {
            return {Kind::acknowledged, "Acknowledged " + *acknowledgedOn + "."};
        }
        return {};
    }
    if (savedVoices >= 1) {
        return {Kind::retained, retainedProfiles(savedVoices)};
    }
    return {};
}

}  // namespace SpeakersPanePresentation

namespace SummaryPanePresentation {

std::vector<ProtocolProviders::PickerGroup> providerGroups(bool builtInAvailable)
{
    auto groups = ProtocolProviders::pickerGroups();
    if (!builtInAvailable) {
        for (auto& group : groups) std::erase(group.providers, ProtocolProvider::builtIn);
        std::erase_if(groups, [](const ProtocolProviders::PickerGroup& group) { return group.providers.empty(); });
    }
    return groups;
}

std::string providerLabel(ProtocolProvider provider)
{
    switch (provider) {
    case ProtocolProvider::claudeCLI:
        return "Claude Code";
    case ProtocolProvider::codex:
        return "Codex";
    case ProtocolProvider::builtIn:
        return "Built-in";
    case ProtocolProvider::openAICompatible:
        return "OpenAI-Compatible API";
    case ProtocolProvider::none:
        return "None (Transcript Only)";
    }
    return {};
}

ProtocolProvider effectiveProvider(ProtocolProvider protocolProvider, ProtocolProvider lastGenerating)
{
    return protocolProvider == ProtocolProvider::none ? lastGenerating : protocolProvider;
}

LocalReadiness readiness(const std::optional<LlamaModelState>& state)
{
    if (!state) {
        return LocalReadiness::needsDownload;
    }
    switch (state->kind) {
    case LlamaModelState::Kind::downloading:
        return LocalReadiness::downloading;
    case LlamaModelState::Kind::downloaded:
        return LocalReadiness::ready;
    case LlamaModelState::Kind::failed:
    case LlamaModelState::Kind::missing:
        break;
    }
    return LocalReadiness::needsDownload;
}

bool showsLocalModelWarning(ProtocolProvider protocolProvider, LocalReadiness readiness)
{
    return protocolProvider == ProtocolProvider::builtIn && readiness == LocalReadiness::needsDownload;
}

ModelStatus modelStatus(const std::optional<LlamaModelState>& state, const std::optional<LlamaModelCatalog::Entry>& entry)
{
    using Kind = ModelStatus::Kind;
    const std::string size = entry ? entry->sizeGB : std::string();
    if (state) {
        switch (state->kind) {
        case LlamaModelState::Kind::downloaded:
            return {Kind::ready, "Model ready", 0, {}};
        case LlamaModelState::Kind::downloading:
            return {Kind::downloading, TranscriptionPanePresentation::downloadCaption(state->fraction), state->fraction, {}};
        case LlamaModelState::Kind::failed:
            return {Kind::failed, state->message, 0, "Try Again"};
        case LlamaModelState::Kind::missing:
            break;
        }
    }
    return {Kind::notDownloaded, "Not downloaded", 0, "Download Model (" + size + ")"};
}

std::string confirmTitle(const std::optional<LlamaModelCatalog::Entry>& entry)
{
    const std::string role = entry ? entry->displayName() : std::string("model");
    const std::string size = entry ? entry->sizeGB : std::string();
    return "Download " + role + " (" + size + ")?";
}

}  // namespace SummaryPanePresentation
