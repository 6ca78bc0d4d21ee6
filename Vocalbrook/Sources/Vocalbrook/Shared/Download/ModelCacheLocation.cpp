#include "Vocalbrook/Shared/Download/ModelCacheLocation.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace vocalbrook::ModelCacheLocation {

namespace fs = std::filesystem;

fs::path speechSynthesisCacheDirectory()
{
    // XDG: an unset or relative XDG_CACHE_HOME means ~/.cache.
    if (const char* cacheHome = std::getenv("XDG_CACHE_HOME"); cacheHome && fs::path(cacheHome).is_absolute()) {
        return fs::path(cacheHome) / "vocalbrook";
    }
    fs::path home;
    if (const char* variable = std::getenv("HOME"); variable && *variable) {
        home = variable;
    } else {
        std::vector<char> buffer(16384);
        passwd entry{};
        passwd* found = nullptr;
        if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir) {
            home = found->pw_dir;
        }
    }
    return home / ".cache" / "vocalbrook";
}

}  // namespace vocalbrook::ModelCacheLocation
