#pragma once

#include <filesystem>

namespace vocalbrook::ModelCacheLocation {

// The speech-synthesis engines' cache: <$XDG_CACHE_HOME, else ~/.cache>/vocalbrook. The models
// directory itself is MLModelConfigurationUtils::defaultModelsDirectory ($XDG_DATA_HOME, else
// ~/.local/share, then Vocalbrook/Models); tests point both elsewhere through those variables.
std::filesystem::path speechSynthesisCacheDirectory();

}  // namespace vocalbrook::ModelCacheLocation
