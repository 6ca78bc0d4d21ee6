#pragma once

#include <Vocalbrook/ModelRegistry.h>
#include <Vocalbrook/Shared/Download/AssetDownloader.h>
#include <Vocalbrook/Shared/Download/DownloadTypes.h>
#include <Vocalbrook/Shared/MLModelError.h>
#include <Vocalbrook/TTS/Chatterbox/ChatterboxError.h>

#include <string>
#include <system_error>
#include <variant>

namespace vocalbrook {

// What a Chatterbox operation ends with: the engine's own error, or a lower layer's (hub,
// single-file fetch, address, model layer, file system) passed on as it came.
using ChatterboxFailure = std::variant<ChatterboxError, DownloadError, AssetDownloader::Error, ModelRegistryError, MLModelError,
                                       std::error_code>;

std::string describe(const ChatterboxFailure& failure);

// A stop the caller asked for, at any layer.
bool isCancellation(const ChatterboxFailure& failure) noexcept;

}  // namespace vocalbrook
