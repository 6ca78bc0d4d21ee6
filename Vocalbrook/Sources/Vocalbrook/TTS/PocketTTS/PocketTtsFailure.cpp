#include "PocketTtsFailure.h"

#include <Vocalbrook/Shared/Download/RetryPolicy.h>

namespace vocalbrook {

std::string describe(const PocketTtsFailure& failure)
{
    return std::visit(
        [](const auto& error) -> std::string {
            using T = std::decay_t<decltype(error)>;
            if constexpr (std::is_same_v<T, std::error_code>) return error.message();
            else if constexpr (std::is_same_v<T, PocketTtsConstantsLoader::LoadError> || std::is_same_v<T, PocketTtsLayerKeys::DiscoveryError>
                               || std::is_same_v<T, PocketTtsMimiKeys::DiscoveryError> || std::is_same_v<T, PocketTtsStateError>)
                return error.description();
            else return error.userMessage();
        },
        failure);
}

std::string PocketTtsStateError::description() const
{
    switch (kind) {
    case Kind::stateBufferMismatch:
        return "PocketTTS state buffer " + name + " holds " + std::to_string(actual) + " elements, expected " + std::to_string(expected);
    case Kind::unsupportedStateLayout: return "PocketTTS state buffer " + name + " is not half precision";
    case Kind::missingOutput: return "PocketTTS stateful model gave no " + name + " output";
    }
    return name;
}

bool isCancellation(const PocketTtsFailure& failure) noexcept
{
    if (const auto* download = std::get_if<DownloadError>(&failure)) return RetryPolicy::isCancellation(*download);
    if (const auto* asset = std::get_if<AssetDownloader::Error>(&failure))
        return asset->kind == AssetDownloader::Error::Kind::failed && RetryPolicy::isCancellation(asset->underlying);
    return false;
}

}  // namespace vocalbrook
