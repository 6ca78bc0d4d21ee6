#pragma once

#include "Vocalbrook/Shared/MLFeatureProvider.h"
#include "Vocalbrook/Shared/MLModel.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vocalbrook {

// Where the neural grapheme-to-phoneme models find their files and how they read the
// environment. The shared instances use the synthesis cache folder and the process environment;
// tests give their own.
struct NeuralG2PSettings {
    std::function<std::expected<std::filesystem::path, std::error_code>()> cacheFolder;
    std::function<std::optional<std::string>(std::string_view name)> readEnvironment;

    static NeuralG2PSettings processDefaults();
};

namespace NeuralG2P {

// "<cache>/Models/kokoro".
std::filesystem::path modelFolder(const std::filesystem::path& cacheFolder);

// A [1, n] int32 array of the ids.
std::expected<MLMultiArray::Pointer, MLModelError> idRow(const std::vector<std::int32_t>& ids);

// The index with the greatest score in the logits row of position `position` (the last dimension
// holds the scores): strictly greater wins, so ties go to the lowest index and NaN never wins;
// 0 when nothing beats negative infinity or there are no scores.
std::int64_t greedyIndex(const MLMultiArray& logits, std::int64_t position);

}  // namespace NeuralG2P

}  // namespace vocalbrook
