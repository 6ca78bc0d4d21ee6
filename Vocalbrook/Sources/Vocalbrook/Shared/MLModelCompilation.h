#pragma once

#include "Vocalbrook/Shared/MLModel.h"

#include <expected>
#include <filesystem>
#include <memory>

namespace vocalbrook {

// MLModel::compileModel, then MLModel::load, then the compiled folder removed again: the loaded
// model no longer needs it, and the next load compiles afresh.
std::expected<std::shared_ptr<MLModel>, MLModelError> compileAndLoadModel(const std::filesystem::path& packageFolder,
                                                                          const MLModelConfiguration& configuration);

}  // namespace vocalbrook
