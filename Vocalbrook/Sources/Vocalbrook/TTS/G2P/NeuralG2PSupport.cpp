#include "Vocalbrook/TTS/G2P/NeuralG2PSupport.h"

#include "Vocalbrook/TTS/Shared/TtsCacheDirectory.h"

#include <cstdlib>
#include <limits>

namespace vocalbrook {

NeuralG2PSettings NeuralG2PSettings::processDefaults()
{
    return {
        [] { return TtsCacheDirectory::ensure(); },
        [](std::string_view name) -> std::optional<std::string> {
            if (const char* value = std::getenv(std::string(name).c_str())) {
                return std::string(value);
            }
            return std::nullopt;
        },
    };
}

namespace NeuralG2P {

std::filesystem::path modelFolder(const std::filesystem::path& cacheFolder)
{
    return cacheFolder / "Models" / "kokoro";
}

std::expected<MLMultiArray::Pointer, MLModelError> idRow(const std::vector<std::int32_t>& ids)
{
    auto array = MLMultiArray::make({1, static_cast<std::int64_t>(ids.size())}, MLMultiArrayDataType::int32);
    if (!array) {
        return array;
    }
    auto* data = static_cast<std::int32_t*>((*array)->dataPointer());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        data[i] = ids[i];
    }
    return array;
}

std::int64_t greedyIndex(const MLMultiArray& logits, std::int64_t position)
{
    const auto& shape = logits.shape();
    if (shape.empty() || shape.back() <= 0) {
        return 0;
    }
    const std::int64_t vocabulary = shape.back();
    const std::int64_t rows = logits.count() / vocabulary;
    // A logits array shorter than the sequence: its last row is the newest position.
    const std::int64_t row = position < rows ? position : rows - 1;
    if (row < 0) {
        return 0;
    }
    std::int64_t best = 0;
    if (logits.dataType() == MLMultiArrayDataType::float32 && logits.isContiguous()) {
        // The common case, read in place: this runs once per decoder step over the whole vocabulary.
        const float* scores = static_cast<const float*>(logits.dataPointer()) + row * vocabulary;
        float bestScore = -std::numeric_limits<float>::infinity();
        for (std::int64_t j = 0; j < vocabulary; ++j) {
            if (scores[j] > bestScore) {
                bestScore = scores[j];
                best = j;
            }
        }
        return best;
    }
    double bestScore = -std::numeric_limits<double>::infinity();
    for (std::int64_t j = 0; j < vocabulary; ++j) {
        const double score = logits[row * vocabulary + j];
        if (score > bestScore) {
            bestScore = score;
            best = j;
        }
    }
    return best;
}

}  // namespace NeuralG2P

}  // namespace vocalbrook
