#include "EngineLoading.h"

#include "Vocalbrook/Shared/BoundedJson.h"
#include "Vocalbrook/Shared/Download/PublicSetFolder.h"
#include "Vocalbrook/Shared/MLModelCompilation.h"
#include "Vocalbrook/Shared/MLModelConfigurationUtils.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>

namespace vocalbrook {

std::expected<std::map<int, std::string>, ASRError> parseIdVocabulary(std::string_view text)
{
    const auto refused = [] {
        return std::unexpected(ASRError::processingFailed("Failed to parse vocab.json (expected array or dict)"));
    };
    const auto document = vocalbrook::parseJson<nlohmann::ordered_json>(text);
    if (document.is_discarded()) return refused();
    std::map<int, std::string> vocabulary;
    if (document.is_array()) {
        int id = 0;
        for (const auto& piece : document) {
            if (!piece.is_string()) return refused();
            vocabulary[id++] = piece.get<std::string>();
        }
        return vocabulary;
    }
    if (!document.is_object()) return refused();
    for (const auto& [key, piece] : document.items()) {
        if (!piece.is_string()) return refused();
        std::string_view digits = key;
        if (digits.starts_with('+')) digits.remove_prefix(1);
        if (digits.empty() || digits.starts_with('+')) continue;
        int id = 0;
        const auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
        if (failure != std::errc() || end != digits.data() + digits.size()) continue;
        if (digits.starts_with('-') && key.starts_with('+')) continue;  // "+-5"
        vocabulary[id] = piece.get<std::string>();
    }
    return vocabulary;
}

std::string describe(const EngineLoadError& error)
{
    return std::visit([](const auto& inner) { return inner.userMessage(); }, error);
}

std::expected<std::shared_ptr<MLModel>, EngineLoadError>
loadCompiledModel(const std::filesystem::path& folder, std::string_view name, const MLModelConfiguration& configuration,
                  std::string_view engine)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path compiled = folder / (std::string(name) + ".mlmodelc");
    if (fs::is_directory(compiled, error)) {
        auto model = MLModel::load(compiled, configuration);
        if (!model) return std::unexpected(model.error());
        return *model;
    }
    const fs::path package = folder / (std::string(name) + ".mlpackage");
    if (!fs::is_directory(package, error))
        return std::unexpected(ASRError::processingFailed(std::string(engine) + " model not found: " + std::string(name)));
    auto model = compileAndLoadModel(package, configuration);
    if (!model) return std::unexpected(model.error());
    return *model;
}

std::expected<std::map<int, std::string>, EngineLoadError> loadIdVocabulary(const std::filesystem::path& folder)
{
    const auto file = folder / "vocab.json";
    std::ifstream stream(file, std::ios::binary);
    if (!stream) return std::unexpected(DownloadError::fileSystemError("read", file.string(), ENOENT));
    std::ostringstream bytes;
    bytes << stream.rdbuf();
    auto vocabulary = parseIdVocabulary(bytes.str());
    if (!vocabulary) return std::unexpected(vocabulary.error());
    return std::move(*vocabulary);
}

bool PublicModelPair::present(const std::filesystem::path& folder) const
{
    return PublicSetFolder::present(folder, repo, {std::string(first.file), std::string(second.file)});
}

std::expected<std::filesystem::path, ASRError>
PublicModelPair::download(bool force, ProgressHandler progressHandler, const std::optional<std::filesystem::path>& modelsRoot,
                          std::stop_token stopToken) const
{
    auto folder = PublicSetFolder::ensure(repo, modelsRoot.value_or(MLModelConfigurationUtils::defaultModelsDirectory()),
                                          {std::string(first.file), std::string(second.file)}, force,
                                          std::move(progressHandler), stopToken, logger, label);
    if (!folder) {
        if (folder.error().kind == DownloadError::Kind::cancelled) return std::unexpected(ASRError::cancelled());
        return std::unexpected(ASRError::modelFailed(folder.error().userMessage()));
    }
    return *folder;
}

std::expected<std::pair<std::shared_ptr<MLModel>, std::shared_ptr<MLModel>>, ASRError>
PublicModelPair::load(const std::filesystem::path& folder) const
{
    const auto loadPart = [&](const Part& part) -> std::expected<std::shared_ptr<MLModel>, ASRError> {
        auto model = loadCompiledModel(folder, part.name, MLModelConfiguration{.computeUnits = part.computeUnits}, label);
        if (!model) {
            if (const auto* own = std::get_if<ASRError>(&model.error())) return std::unexpected(*own);
            return std::unexpected(ASRError::modelFailed(describe(model.error())));
        }
        return *model;
    };
    auto front = loadPart(first);
    if (!front) return std::unexpected(front.error());
    auto network = loadPart(second);
    if (!network) return std::unexpected(network.error());
    return std::pair{std::move(*front), std::move(*network)};
}

}  // namespace vocalbrook
