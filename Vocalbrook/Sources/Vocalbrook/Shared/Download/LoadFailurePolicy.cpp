#include "Vocalbrook/Shared/Download/LoadFailurePolicy.h"

#include "Vocalbrook/Shared/Download/RetryPolicy.h"

#include <ostream>

namespace vocalbrook {

std::string_view toString(LoadFailureAction action) noexcept
{
    switch (action) {
    case LoadFailureAction::keepCacheOffline: return "keepCacheOffline";
    case LoadFailureAction::keepCacheCancelled: return "keepCacheCancelled";
    case LoadFailureAction::keepCacheTransient: return "keepCacheTransient";
    case LoadFailureAction::keepCacheNotCorrupt: return "keepCacheNotCorrupt";
    case LoadFailureAction::purgeAndRetry: return "purgeAndRetry";
    }
    return "purgeAndRetry";
}

std::ostream& operator<<(std::ostream& os, LoadFailureAction action)
{
    return os << toString(action);
}

LoadFailureAction LoadFailurePolicy::decide(const DownloadError& error, bool offline) noexcept
{
    if (offline) return LoadFailureAction::keepCacheOffline;
    if (RetryPolicy::isCancellation(error)) return LoadFailureAction::keepCacheCancelled;
    if (RetryPolicy::isRetryable(error)) return LoadFailureAction::keepCacheTransient;
    using Kind = DownloadError::Kind;
    switch (error.kind) {
    case Kind::modelLoadFailed:
    case Kind::invalidModelLayout: return LoadFailureAction::purgeAndRetry;
    case Kind::rateLimited:
    case Kind::downloadFailed:
    case Kind::modelNotFound:
    case Kind::htmlErrorResponse:
    case Kind::invalidArtifact:
    case Kind::stalled:
    case Kind::networkDisabled:
    case Kind::modelMissing:
    case Kind::invalidResponse:
    case Kind::transport:
    case Kind::cancelled:
    case Kind::fileSystem:
    case Kind::invalidURL:
    case Kind::malformedJSON:
    case Kind::unsafePath: return LoadFailureAction::keepCacheNotCorrupt;
    }
    return LoadFailureAction::keepCacheNotCorrupt;
}

}  // namespace vocalbrook
