#include "Vocalbrook/TTS/Shared/TtsCacheDirectory.h"

#include "Vocalbrook/Shared/Download/ModelCacheLocation.h"

namespace vocalbrook::TtsCacheDirectory {

namespace fs = std::filesystem;

std::expected<fs::path, std::error_code> ensure()
{
    const fs::path folder = ModelCacheLocation::speechSynthesisCacheDirectory();
    std::error_code error;
    if (fs::exists(fs::symlink_status(folder, error))) {
        return folder;
    }
    // create_directories reports success when another caller made the folder meanwhile.
    fs::create_directories(folder, error);
    if (error) {
        return std::unexpected(error);
    }
    return folder;
}

std::expected<fs::path, std::error_code> models()
{
    const auto cache = ensure();
    if (!cache) return std::unexpected(cache.error());
    const fs::path root = *cache / "Models";
    std::error_code error;
    fs::create_directories(root, error);
    if (error && !fs::is_directory(root)) return std::unexpected(error);
    return root;
}

}  // namespace vocalbrook::TtsCacheDirectory
