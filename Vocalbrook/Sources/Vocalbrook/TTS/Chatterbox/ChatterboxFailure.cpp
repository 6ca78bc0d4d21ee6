#include "Vocalbrook/TTS/Chatterbox/ChatterboxFailure.h"

#include <Vocalbrook/Shared/Download/RetryPolicy.h>

namespace vocalbrook {

std::string describe(const ChatterboxFailure& failure)
{
    return std::visit(
        [](const auto& error) -> std::string {
            using T = std::decay_t<decltype(error)>;
            if constexpr (std::is_same_v<T, std::error_code>) {
                return error.message();
            } else {
                return error.userMessage();
            }
        },
        failure);
}

bool isCancellation(const ChatterboxFailure& failure) noexcept
{
    if (const auto* own = std::get_if<ChatterboxError>(&failure)) {
        return own->kind == ChatterboxError::Kind::cancelled;
    }
    if (const auto* download = std::get_if<DownloadError>(&failure)) {
        return RetryPolicy::isCancellation(*download);
    }
    if (const auto* asset = std::get_if<AssetDownloader::Error>(&failure)) {
        return asset->kind == AssetDownloader::Error::Kind::failed && RetryPolicy::isCancellation(asset->underlying);
    }
    return false;
}

}  // namespace vocalbrook
