#include "Settings/LanguageModels/AskSettingsLogic.h"

namespace AskSettingsLogic {

namespace {

using Tone = SettingsStatus::Tone;

std::string pauseText(const AskIndexPause& paused)
{
    switch (paused.kind) {
    case AskIndexPause::Kind::held:
        switch (paused.hold ? paused.hold->kind() : ProcessingHold::Kind::onBattery) {
        case ProcessingHold::Kind::lowBattery:
        case ProcessingHold::Kind::onBattery:
            return "paused to save battery";
        case ProcessingHold::Kind::lowPowerMode:
            return "paused in Low Power Mode";
        case ProcessingHold::Kind::thermal:
            return "paused while the computer cools down";
        case ProcessingHold::Kind::vaultLocked:
            return "paused while your meetings are locked";
        }
        break;
    case AskIndexPause::Kind::unavailable:
        return paused.message;
    case AskIndexPause::Kind::pipelineBusy:
        return "paused while a meeting is processing";
    case AskIndexPause::Kind::notConfigured:
        return "no embedding model configured";
    }
    return {};
}

}  // namespace

std::string indexStatus(const std::optional<AskIndexCoverage>& coverage, const std::optional<AskIndexProgress>& progress,
                        const std::optional<AskIndexPause>& paused)
{
    if (progress) {
        return "Indexing " + std::to_string(progress->completed) + " of " + std::to_string(progress->total) + " meetings…";
    }
    if (paused) {
        return "Paused: " + pauseText(*paused);
    }
    if (!coverage) {
        return "Not indexed yet";
    }
    if (coverage->total == 0) {
        return "No meetings to index yet";
    }
    if (coverage->indexed < coverage->total) {
        return std::to_string(coverage->indexed) + " of " + std::to_string(coverage->total) + " meetings indexed";
    }
    if (coverage->total == 1) {
        return "1 meeting indexed";
    }
    return "All " + std::to_string(coverage->total) + " meetings indexed";
}

std::optional<std::string> modelChangeWarning(const std::optional<AskIndexCoverage>& coverage)
{
    if (!coverage || coverage->indexed < 1) {
        return std::nullopt;
    }
    const std::string count = coverage->indexed == 1 ? "1 meeting" : std::to_string(coverage->indexed) + " meetings";
    return "Changing the search index provider re-indexes everything. " + count +
           " would be embedded again, because vectors from two models cannot be compared.";
}

std::string downloadingCaption(double fraction)
{
    return "Downloading model… " + std::to_string(static_cast<int>(fraction * 100)) + "%";
}

ModelRows chatModelRows(const std::optional<LlamaModelState>& state)
{
    using Kind = LlamaModelState::Kind;
    ModelRows rows;
    switch (state ? state->kind : Kind::missing) {
    case Kind::downloading:
        return {ModelRows::Kind::downloading, {}, state->fraction, downloadingCaption(state->fraction), {}};
    case Kind::failed:
        return {ModelRows::Kind::failed, {state->message, Tone::failed, {}}, 0, {}, {}};
    case Kind::downloaded:
        return {ModelRows::Kind::ready, {"Model ready", Tone::ready, {}}, 0, {}, {}};
    case Kind::missing:
        break;
    }
    return {ModelRows::Kind::notDownloaded, {"Not downloaded", Tone::attention, {}}, 0, "Download it in Settings → Summary.", {}};
}

ModelRows embeddingModelRows(const std::optional<LlamaModelCatalog::Entry>& entry, const std::optional<LlamaModelState>& state)
{
    if (!entry || entry->role != LlamaModelCatalog::Role::embedding) {
        return {ModelRows::Kind::notConfigured, {"no embedding model configured", Tone::attention, {}}, 0, {}, {}};
    }
    ModelRows rows = chatModelRows(state);
    rows.caption = rows.kind == ModelRows::Kind::downloading ? rows.caption : std::string();
    if (rows.kind == ModelRows::Kind::failed) {
        rows.downloadTitle = "Try Again";
    } else if (rows.kind == ModelRows::Kind::notDownloaded) {
        rows.downloadTitle = "Download Model (" + entry->sizeGB + ")";
    }
    return rows;
}

std::string downloadConfirmTitle(const std::optional<LlamaModelCatalog::Entry>& entry)
{
    if (!entry) {
        return "Download model?";
    }
    const std::string name = entry->displayName();
    return "Download " + name + " (" + entry->sizeGB + ")?";
}

}  // namespace AskSettingsLogic
