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

}  // namespace vocalbrook::TtsCacheDirectory
