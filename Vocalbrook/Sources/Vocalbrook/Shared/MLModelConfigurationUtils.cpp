#include "MLModelConfigurationUtils.h"

#include <cstdlib>

#include <pwd.h>
#include <unistd.h>

namespace vocalbrook::MLModelConfigurationUtils {

namespace fs = std::filesystem;

MLModelConfiguration defaultConfiguration(MLComputeUnits computeUnits)
{
    MLModelConfiguration configuration;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    configuration.computeUnits = computeUnits;
    return configuration;
}

fs::path applicationSupportDirectory()
{
    // XDG: an unset or relative XDG_DATA_HOME means ~/.local/share.
    if (const char* dataHome = std::getenv("XDG_DATA_HOME"); dataHome && fs::path(dataHome).is_absolute()) {
        return fs::path(dataHome);
    }
    fs::path home;
    if (const char* variable = std::getenv("HOME"); variable && *variable) {
        home = variable;
    } else if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) {
        home = entry->pw_dir;
    }
    return home / ".local" / "share";
}

fs::path defaultModelsDirectory(std::optional<std::string_view> repositoryFolderName)
{
    fs::path models = applicationSupportDirectory() / "Vocalbrook" / "Models";
    if (repositoryFolderName) models /= fs::path(*repositoryFolderName);
    return models;
}

}  // namespace vocalbrook::MLModelConfigurationUtils
