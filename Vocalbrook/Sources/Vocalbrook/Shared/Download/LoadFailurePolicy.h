#pragma once

#include "Vocalbrook/Shared/Download/DownloadTypes.h"

#include <iosfwd>
#include <string_view>

namespace vocalbrook {

// What a loader does with the first failure of a load.
enum class LoadFailureAction {
    keepCacheOffline,     // offline: re-downloading is impossible
    keepCacheCancelled,   // the caller cancelled
    keepCacheTransient,   // a network hiccup: the partial files are worth resuming
    keepCacheNotCorrupt,  // refused, missing on the hub, disk full and the like: a fresh download cannot help
    purgeAndRetry,        // the cached files themselves failed to load
};

std::string_view toString(LoadFailureAction action) noexcept;
std::ostream& operator<<(std::ostream& os, LoadFailureAction action);

struct LoadFailurePolicy {
    // Only a model that fails to load (or a compiled folder with a broken layout) points at the
    // cache; every other failure keeps it.
    static LoadFailureAction decide(const DownloadError& error, bool offline) noexcept;
};

}  // namespace vocalbrook
