#include "MLModelCompilation.h"

namespace vocalbrook {

std::expected<std::shared_ptr<MLModel>, MLModelError> compileAndLoadModel(const std::filesystem::path& packageFolder,
                                                                          const MLModelConfiguration& configuration)
{
    auto compiled = MLModel::compileModel(packageFolder);
    if (!compiled) return std::unexpected(compiled.error());
    auto model = MLModel::load(*compiled, configuration);
    std::error_code ignored;
    std::filesystem::remove_all(compiled->parent_path(), ignored);
    return model;
}

}  // namespace vocalbrook
