#include "Vocalbrook/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.h"

#include <cstring>
#include <string>

namespace vocalbrook::ChatterboxMLSupport {

namespace {

std::string printed(const std::vector<std::int64_t>& values)
{
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        text += (i == 0 ? "" : ", ") + std::to_string(values[i]);
    }
    return text + "]";
}

}  // namespace

std::expected<std::vector<float>, ChatterboxError> floatBuffer(const MLMultiArray& array)
{
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    if (strides.empty() || strides.back() != 1) {
        return std::unexpected(ChatterboxError::processingFailed("innermost stride " + printed(strides) + " unsupported"));
    }
    std::int64_t count = 1;
    for (const auto dimension : shape) {
        count *= dimension;
    }
    const std::int64_t inner = shape.empty() ? 1 : shape.back();
    std::vector<float> result(static_cast<std::size_t>(count), 0.0F);
    const auto type = array.dataType();
    const bool supported = type == MLMultiArrayDataType::float16 || type == MLMultiArrayDataType::float32;
    const std::int64_t rows = inner >= 2 ? count / inner : count;
    const std::size_t outer = shape.empty() ? 0 : shape.size() - 1;
    for (std::int64_t row = 0; supported && row < rows; ++row) {
        std::int64_t offset = 0;
        std::int64_t remaining = row;
        for (std::size_t d = outer; d-- > 0;) {
            offset += (remaining % shape[d]) * strides[d];
            remaining /= shape[d];
        }
        float* into = result.data() + row * inner;
        if (type == MLMultiArrayDataType::float16) {
            const auto* from = static_cast<const std::uint16_t*>(array.dataPointer()) + offset;
            for (std::int64_t i = 0; i < inner; ++i) {
                into[i] = halfToFloat(from[i]);
            }
        } else {
            std::memcpy(into, static_cast<const float*>(array.dataPointer()) + offset,
                static_cast<std::size_t>(inner) * sizeof(float));
        }
    }
    if (!supported) {
        return std::unexpected(ChatterboxError::processingFailed(
            "unexpected MLMultiArray dataType " + std::to_string(static_cast<std::int32_t>(type))));
    }
    return result;
}

}  // namespace vocalbrook::ChatterboxMLSupport
