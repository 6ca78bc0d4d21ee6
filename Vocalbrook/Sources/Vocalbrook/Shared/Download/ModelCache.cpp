#include "Vocalbrook/Shared/Download/ModelCache.h"

#include "Vocalbrook/Shared/AppLogger.h"
#include "Vocalbrook/Shared/Download/FileOperations.h"
#include "Vocalbrook/Shared/Download/Utf8Text.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>

namespace vocalbrook {

namespace {

namespace fs = std::filesystem;

const AppLogger& cacheLogger()
{
    static const AppLogger cacheLogger("DownloadUtils");
    return cacheLogger;
}

std::optional<std::string> readWholeFile(const fs::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    if (!stream) return std::nullopt;
    std::ostringstream contents;
    contents << stream.rdbuf();
    if (stream.bad()) return std::nullopt;
    return std::move(contents).str();
}

// FileManager.fileExists(atPath:) follows symbolic links.
bool existsAt(const fs::path& path)
{
    std::error_code error;
    return fs::exists(path, error);
}

bool isDirectoryAt(const fs::path& path)
{
    std::error_code error;
    return fs::is_directory(path, error);
}

// Whether `path` lies strictly below `boundary`, compared component by component.
bool isStrictlyBelow(const fs::path& path, const fs::path& boundary)
{
    const fs::path normalPath = path.lexically_normal();
    fs::path normalBoundary = boundary.lexically_normal();
    if (!normalBoundary.has_filename()) normalBoundary = normalBoundary.parent_path();
    auto pathIt = normalPath.begin();
    for (auto boundaryIt = normalBoundary.begin(); boundaryIt != normalBoundary.end(); ++boundaryIt, ++pathIt) {
        if (pathIt == normalPath.end() || *pathIt != *boundaryIt) return false;
    }
    return pathIt != normalPath.end() && !pathIt->empty();
}

}  // namespace

bool ModelCache::isRevisionCurrent(const fs::path& folder, std::string_view revision)
{
    const auto contents = readWholeFile(folder / revisionMarkerName);
    if (!contents) return revision == "main";
    const auto text = utf8::decodeStrict(*contents);
    if (!text) return false;
    return utf8::encode(utf8::trimWhitespaceAndNewlines(*text)) == revision;
}

std::vector<std::string> ModelCache::missingModels(const fs::path& folder, const std::set<std::string>& models)
{
    std::vector<std::string> missing;
    for (const std::string& name : models) {
        if (!existsAt(folder / name)) missing.push_back(name);
    }
    return missing;  // a std::set iterates in ascending order
}

std::vector<std::string> ModelCache::incompleteFiles(const fs::path& folder, const std::set<std::string>& requiredFiles)
{
    std::vector<std::string> incomplete;
    for (const std::string& name : requiredFiles) {
        const fs::path item = folder / name;
        if (name.ends_with(".mlmodelc")) {
            if (!validateCompiledModelLayout(item, name)) {
                incomplete.push_back(name);
                continue;
            }
            std::error_code error;
            fs::recursive_directory_iterator entries(item, error);
            if (error) continue;
            for (auto it = entries; it != fs::recursive_directory_iterator(); it.increment(error)) {
                if (error) break;
                if (it->path().extension() == ".partial") {
                    incomplete.push_back(name);
                    break;
                }
            }
        } else if (!existsAt(item)) {
            incomplete.push_back(name);
        }
    }
    return incomplete;
}

std::expected<void, DownloadError> ModelCache::prepareForDownload(const fs::path& folder, std::string_view revision)
{
    std::error_code error;
    if (isRevisionCurrent(folder, revision)) {
        fs::create_directories(folder, error);
        if (error) return std::unexpected(DownloadError::fileSystemError("create the folder", folder.string(), error));
        return {};
    }
    if (fileops::existsNoFollow(folder)) {
        fs::remove_all(folder, error);
        if (error) return std::unexpected(DownloadError::fileSystemError("empty the folder", folder.string(), error));
    }
    fs::create_directories(folder, error);
    if (error) return std::unexpected(DownloadError::fileSystemError("create the folder", folder.string(), error));
    if (revision != "main") {
        return fileops::writeFileAtomically(folder / revisionMarkerName, std::string(revision) + "\n");
    }
    return {};
}

std::expected<void, DownloadError> ModelCache::createDirectoryRobustly(const fs::path& target,
                                                                      const fs::path& boundary)
{
    if (isDirectoryAt(target)) return {};
    fs::path built = "/";
    const fs::path absoluteTarget = target.is_absolute() ? target : fs::absolute(target);
    std::error_code error;
    for (const fs::path& component : absoluteTarget.relative_path()) {
        if (component.empty()) continue;
        built /= component;
        if (isDirectoryAt(built)) continue;
        if (!fileops::existsNoFollow(built)) {
            fs::create_directories(absoluteTarget, error);
            if (error) {
                return std::unexpected(DownloadError::fileSystemError("create the folder", absoluteTarget.string(), error));
            }
            return {};
        }
        // Something that is not a folder stands in the way. Only what lies inside the cache may go.
        if (!isStrictlyBelow(built, boundary)) {
            return std::unexpected(DownloadError::fileSystemError("create the folder", built.string(), ENOTDIR));
        }
        cacheLogger().warning("Removing file blocking directory creation: " + built.string());
        fs::remove(built, error);
        if (error) return std::unexpected(DownloadError::fileSystemError("remove", built.string(), error));
        fs::create_directory(built, error);
        if (error) return std::unexpected(DownloadError::fileSystemError("create the folder", built.string(), error));
    }
    return {};
}

std::expected<void, DownloadError> ModelCache::verifyModelsPresent(const fs::path& folder,
                                                                  const std::set<std::string>& models)
{
    const auto missing = missingModels(folder, models);
    if (!missing.empty()) return std::unexpected(DownloadError::modelNotFound(missing.front()));
    return {};
}

std::expected<void, DownloadError> ModelCache::validateCompiledModelLayout(const fs::path& model, std::string_view name)
{
    constexpr int kNoSuchFile = 4;
    constexpr int kCorruptFile = 259;
    if (!existsAt(model)) {
        return std::unexpected(
            DownloadError::invalidModelLayout(kNoSuchFile, model.string(), "Model file not found: " + std::string(name)));
    }
    if (!isDirectoryAt(model)) {
        return std::unexpected(DownloadError::invalidModelLayout(kCorruptFile, model.string(),
                                                                 "Model path is not a directory: " + std::string(name)));
    }
    const fs::path description = model / compiledModelDescriptionName;
    if (!existsAt(description)) {
        cacheLogger().error("Missing coremldata.bin in " + std::string(name));
        return std::unexpected(DownloadError::invalidModelLayout(
            kCorruptFile, description.string(), "Missing coremldata.bin in model: " + std::string(name)));
    }
    return {};
}

void ModelCache::purgeCorruptedCache(const fs::path& folder)
{
    if (!fileops::existsNoFollow(folder)) return;  // nothing to delete is no failure
    std::error_code error;
    fs::remove_all(folder, error);
    if (!error) {
        cacheLogger().info("Successfully deleted corrupted cache at " + folder.string());
        return;
    }
    cacheLogger().warning("Failed to delete cache: " + error.message());
    cacheLogger().info("Will attempt to overwrite during re-download");
}

std::vector<std::string> ModelCache::undersizedFiles(const std::vector<RemoteFile>& remote, const fs::path& folder,
                                                     std::optional<std::string_view> subPath)
{
    std::vector<std::string> descriptions;
    for (const RemoteFile& file : remote) {
        if (file.size <= 0) continue;
        std::string relative = file.path;
        if (subPath && relative.starts_with(std::string(*subPath) + "/")) relative = relative.substr(subPath->size() + 1);
        std::error_code error;
        const auto size = fs::file_size(folder / relative, error);
        const std::int64_t localSize = error ? 0 : static_cast<std::int64_t>(size);
        if (localSize < file.size) {
            descriptions.push_back(relative + " (" + std::to_string(localSize) + "/" + std::to_string(file.size) +
                                   " bytes)");
        }
    }
    std::sort(descriptions.begin(), descriptions.end());
    return descriptions;
}

}  // namespace vocalbrook
