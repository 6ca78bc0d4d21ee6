#include "LogitsArgmax.h"

#include <cstdint>

namespace vocalbrook::LogitsArgmax {

std::vector<int> argmaxPerFrame(const MLMultiArray& logits, int frames)
{
    std::vector<int> result;
    if (frames <= 0 || logits.shape().size() < 3) return result;
    const std::int64_t vocabulary = logits.shape()[2];
    const std::int64_t stride = logits.strides()[1];
    std::vector<float> converted;
    const float* values = static_cast<const float*>(logits.dataPointer());
    if (logits.dataType() != MLMultiArrayDataType::float32) {
        const auto* halves = static_cast<const std::uint16_t*>(logits.dataPointer());
        converted.resize(static_cast<std::size_t>(frames * stride));
        for (std::size_t i = 0; i < converted.size(); ++i) converted[i] = halfToFloat(halves[i]);
        values = converted.data();
    }
    result.reserve(static_cast<std::size_t>(frames));
    for (int f = 0; f < frames; ++f) {
        const float* row = values + f * stride;
        // The best score kept in a register, not read back each step: rows are 25,000 wide.
        int best = 0;
        float bestScore = row[0];
        for (std::int64_t v = 1; v < vocabulary; ++v) {
            if (row[v] > bestScore) {
                bestScore = row[v];
                best = static_cast<int>(v);
            }
        }
        result.push_back(best);
    }
    return result;
}

}  // namespace vocalbrook::LogitsArgmax
