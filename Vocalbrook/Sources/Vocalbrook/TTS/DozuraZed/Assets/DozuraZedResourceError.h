#pragma once

#include "Vocalbrook/ModelRegistry.h"
#include "Vocalbrook/Shared/Download/AssetDownloader.h"
#include "Vocalbrook/Shared/Download/DownloadTypes.h"
#include "Vocalbrook/TTS/DozuraZed/DozuraZedError.h"

#include <string>
#include <variant>

namespace vocalbrook {

// What finding or fetching the Kokoro engine's files can fail with: the engine's own error, or the
// hub's, the single-file fetcher's or the registry's, passed on unchanged. File-system failures
// come as the hub's fileSystem case.
using DozuraZedResourceError = std::variant<DozuraZedError, DownloadError, AssetDownloader::Error, ModelRegistryError>;

std::string describe(const DozuraZedResourceError& error);

}  // namespace vocalbrook
