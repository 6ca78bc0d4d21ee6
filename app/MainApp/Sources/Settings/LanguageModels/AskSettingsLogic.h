#pragma once

#include "Inference/LlamaModelCatalog.h"
#include "Inference/LlamaModelInventory.h"
#include "Meetings/Database/AskIndexRows.h"
#include "Meetings/Database/ProcessingHold.h"
#include "Settings/LanguageModels/AssistantsSettingsWording.h"

#include <optional>
#include <string>
#include <vector>

// What the Ask tab reads of the index besides its coverage (meetings indexed for the embedding
// model in force): the pass under way, and why a pass could not run.
struct AskIndexProgress {
    int completed = 0;
    int total = 0;
    friend bool operator==(const AskIndexProgress&, const AskIndexProgress&) = default;
};

struct AskIndexPause {
    enum class Kind { held, unavailable, pipelineBusy, notConfigured };
    Kind kind = Kind::notConfigured;
    std::optional<ProcessingHold> hold;  // held
    std::string message;                 // unavailable
    friend bool operator==(const AskIndexPause&, const AskIndexPause&) = default;
};

// The Ask tab's texts and rows. Pure.
namespace AskSettingsLogic {

std::string indexStatus(const std::optional<AskIndexCoverage>& coverage, const std::optional<AskIndexProgress>& progress,
                        const std::optional<AskIndexPause>& paused);
std::optional<std::string> modelChangeWarning(const std::optional<AskIndexCoverage>& coverage);

// The state rows under a model picker.
struct ModelRows {
    enum class Kind { downloading, failed, ready, notDownloaded, notConfigured };
    Kind kind = Kind::notDownloaded;
    SettingsStatus status;       // every kind but downloading
    double fraction = 0;         // downloading
    std::string caption;         // downloading: the percentage; chat model missing: where to download
    std::string downloadTitle;   // embedding model: the button; empty when none
    friend bool operator==(const ModelRows&, const ModelRows&) = default;
};

std::string downloadingCaption(double fraction);
ModelRows chatModelRows(const std::optional<LlamaModelState>& state);
ModelRows embeddingModelRows(const std::optional<LlamaModelCatalog::Entry>& entry, const std::optional<LlamaModelState>& state);
// "Download Search index (0.6 GB)?"
std::string downloadConfirmTitle(const std::optional<LlamaModelCatalog::Entry>& entry);

}  // namespace AskSettingsLogic
