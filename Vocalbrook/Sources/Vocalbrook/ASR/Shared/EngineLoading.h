#pragma once

#include "Vocalbrook/ASR/Parakeet/ASRError.h"
#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/Download/DownloadTypes.h"
#include "Vocalbrook/Shared/Download/Repo.h"
#include "Vocalbrook/Shared/MLModel.h"

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace vocalbrook {

// What the additional recognisers share when they load.

// A load's failure: the engine's own, or the model hub's or model layer's as they came.
using EngineLoadError = std::variant<ASRError, DownloadError, MLModelError>;
std::string describe(const EngineLoadError& error);

// "<name>.mlmodelc", else "<name>.mlpackage" compiled on the spot (the compiled copy is not
// kept), else processingFailed "<engine> model not found: <name>".
std::expected<std::shared_ptr<MLModel>, EngineLoadError>
loadCompiledModel(const std::filesystem::path& folder, std::string_view name, const MLModelConfiguration& configuration,
                  std::string_view engine);

// The folder's "vocab.json" through parseIdVocabulary; a file that cannot be read is the file
// system's error.
std::expected<std::map<int, std::string>, EngineLoadError> loadIdVocabulary(const std::filesystem::path& folder);

// A recogniser's "vocab.json": an array of pieces (id = position) or an object from signed
// decimal ids to pieces, read in file order so that of two keys naming one id ("5", "+5") the
// later wins; keys that are not such integers are skipped. Anything else is
// processingFailed "Failed to parse vocab.json (expected array or dict)".
std::expected<std::map<int, std::string>, ASRError> parseIdVocabulary(std::string_view json);

// A set of two compiled models (a front end, then the network) that the hub assembles from a
// public release into <models root>/<the repository's folder>.
struct PublicModelPair {
    struct Part {
        std::string_view name;  // "<name>.mlmodelc"
        std::string_view file;  // the file the set must hold for it
        MLComputeUnits computeUnits;
    };
    Repo repo;
    std::string_view label;  // names the set in the log and in "<label> model not found: <name>"
    Part first;
    Part second;
    const AppLogger& logger;

    // Both files whole, and a downloaded set still matching its digests.
    bool present(const std::filesystem::path& folder) const;
    // The set's folder, downloaded unless present; `force` removes it first. The hub's
    // cancellation is the engine's cancelled, any other failure its modelFailed.
    std::expected<std::filesystem::path, ASRError> download(bool force, ProgressHandler progressHandler,
                                                            const std::optional<std::filesystem::path>& modelsRoot,
                                                            std::stop_token stopToken) const;
    // Both models in order; the first failure ends the load.
    std::expected<std::pair<std::shared_ptr<MLModel>, std::shared_ptr<MLModel>>, ASRError>
    load(const std::filesystem::path& folder) const;
};

}  // namespace vocalbrook
