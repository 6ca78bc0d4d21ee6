#pragma once

#include <Vocalbrook/ModelRegistry.h>
#include <Vocalbrook/Shared/Download/AssetDownloader.h>
#include <Vocalbrook/Shared/Download/DownloadTypes.h>
#include <Vocalbrook/Shared/MLModelError.h>
#include <Vocalbrook/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.h>
#include <Vocalbrook/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.h>
#include <Vocalbrook/TTS/PocketTTS/Pipeline/PocketTtsMimiKeys.h>
#include <Vocalbrook/TTS/PocketTTS/PocketTtsConfig.h>

#include <cstdint>
#include <string>
#include <system_error>
#include <variant>

namespace vocalbrook {

// A failure reading or writing the stateful model's state buffers; no user sentence of its own.
struct PocketTtsStateError {
    enum class Kind {
        stateBufferMismatch,  // name, expected, actual
        unsupportedStateLayout,  // name
        missingOutput,  // name: the output
    };
    Kind kind = Kind::missingOutput;
    std::string name;
    std::int64_t expected = 0;
    std::int64_t actual = 0;
    std::string description() const;
    friend bool operator==(const PocketTtsStateError&, const PocketTtsStateError&) = default;
};

// What an engine operation ends with: the engine's own error, or a lower layer's passed on as it came.
using PocketTtsFailure = std::variant<PocketTTSError, DownloadError, AssetDownloader::Error, ModelRegistryError,
                                      PocketTtsConstantsLoader::LoadError, MLModelError, std::error_code,
                                      PocketTtsLayerKeys::DiscoveryError, PocketTtsMimiKeys::DiscoveryError, PocketTtsStateError>;

std::string describe(const PocketTtsFailure& failure);

// A user's stop or a dropped stream, which is passed on rather than logged and swallowed.
bool isCancellation(const PocketTtsFailure& failure) noexcept;

}  // namespace vocalbrook
