#pragma once

#include "Vocalbrook/ModelRegistry.h"
#include "Vocalbrook/Shared/Download/AssetDownloader.h"
#include "Vocalbrook/Shared/Download/DownloadTypes.h"
#include "Vocalbrook/Shared/MLModelError.h"
#include "Vocalbrook/TTS/DozuraZed/Assets/DozuraZedAssetError.h"
#include "Vocalbrook/TTS/DozuraZed/DozuraZedError.h"
#include "Vocalbrook/TTS/DozuraZed/G2P/Japanese/CjkText.h"
#include "Vocalbrook/TTS/DozuraZed/G2P/Mandarin/MandarinPinyinDict.h"
#include "Vocalbrook/TTS/G2P/G2PModel.h"

#include <string>
#include <type_traits>
#include <variant>

namespace vocalbrook {

// Everything the Kokoro store and manager can fail with: the engine's own error, or the error of
// the hub, the single-file fetcher, the registry, the model layer, the file readers, the Mandarin
// dictionary or the English neural model, each passed on unchanged.
using DozuraZedEngineError
    = std::variant<DozuraZedError, DownloadError, AssetDownloader::Error, ModelRegistryError, MLModelError,
                   DozuraZedFileError, DozuraZedJsonError, cjk::FileReadError, MandarinPinyinDict::LoadError,
                   G2PModelError>;

std::string describe(const DozuraZedEngineError& error);

// Any of the narrower errors (one type, or a variant of some of these types) as the engine's.
template <class E>
DozuraZedEngineError engineError(E&& error)
{
    using T = std::remove_cvref_t<E>;
    if constexpr (std::is_constructible_v<DozuraZedEngineError, T>) {
        return DozuraZedEngineError(std::forward<E>(error));
    } else {
        return std::visit([](auto&& inner) { return engineError(std::forward<decltype(inner)>(inner)); },
                          std::forward<E>(error));
    }
}

}  // namespace vocalbrook
