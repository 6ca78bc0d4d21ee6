#pragma once

#include "MLModel.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace vocalbrook::MLModelConfigurationUtils {

// computeUnits as given, low-precision accumulation on the GPU allowed, nothing else set.
MLModelConfiguration defaultConfiguration(MLComputeUnits computeUnits);

// The package's model cache: <user data folder>/Vocalbrook/Models ($XDG_DATA_HOME, else
// ~/.local/share), with a repository's folder name appended when one is given (it may span two
// folder levels). Only composes the location; nothing is created or looked at.
std::filesystem::path defaultModelsDirectory(std::optional<std::string_view> repositoryFolderName = std::nullopt);

// The user data folder the models directory lives in.
std::filesystem::path applicationSupportDirectory();

}  // namespace vocalbrook::MLModelConfigurationUtils
