#include "Vocalbrook/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>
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

// The element offset of row `row` (rows of the innermost dimension), as floatBuffer walks them.
std::int64_t rowOffset(const MLMultiArray& array, std::int64_t row)
{
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    std::int64_t offset = 0;
    std::int64_t remaining = row;
    for (std::size_t d = shape.empty() ? 0 : shape.size() - 1; d-- > 0;) {
        offset += (remaining % shape[d]) * strides[d];
        remaining /= shape[d];
    }
    return offset;
}

std::expected<std::int64_t, ChatterboxError> checkedCount(const MLMultiArray& array)
{
    const auto& strides = array.strides();
    if (strides.empty() || strides.back() != 1) {
        return std::unexpected(ChatterboxError::processingFailed("innermost stride " + printed(strides) + " unsupported"));
    }
    const auto type = array.dataType();
    if (type != MLMultiArrayDataType::float16 && type != MLMultiArrayDataType::float32) {
        return std::unexpected(ChatterboxError::processingFailed(
            "unexpected MLMultiArray dataType " + std::to_string(static_cast<std::int32_t>(type))));
    }
    std::int64_t count = 1;
    for (const auto dimension : array.shape()) {
        count *= dimension;
    }
    return count;
}

// Writes the flat elements [begin, begin + n) of `array` as halves into `into`, row run by row run.
void copyAsHalves(const MLMultiArray& array, std::int64_t begin, std::int64_t n, std::uint16_t* into)
{
    const std::int64_t inner = array.shape().empty() ? 1 : array.shape().back();
    const bool halves = array.dataType() == MLMultiArrayDataType::float16;
    std::int64_t done = 0;
    while (done < n) {
        const std::int64_t flat = begin + done;
        const std::int64_t row = inner >= 1 ? flat / inner : flat;
        const std::int64_t column = inner >= 1 ? flat % inner : 0;
        const std::int64_t run = std::min(n - done, std::max<std::int64_t>(inner, 1) - column);
        const std::int64_t offset = rowOffset(array, row) + column;
        if (halves) {
            std::memcpy(into + done, static_cast<const std::uint16_t*>(array.dataPointer()) + offset,
                static_cast<std::size_t>(run) * sizeof(std::uint16_t));
        } else {
            const float* from = static_cast<const float*>(array.dataPointer()) + offset;
            for (std::int64_t i = 0; i < run; ++i) {
                into[done + i] = floatToHalf(from[i]);
            }
        }
        done += run;
    }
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

std::expected<void, ChatterboxError> seedState(MLState& state, const MLMultiArray& kvK, const MLMultiArray& kvV,
                                               std::int64_t layerCount, std::int64_t elements)
{
    const std::int64_t needed = layerCount * elements;
    for (const auto& [array, name] : {std::pair{&kvK, "kv_k"}, std::pair{&kvV, "kv_v"}}) {
        const auto count = checkedCount(*array);
        if (!count) {
            return std::unexpected(count.error());
        }
        if (*count < needed) {
            return std::unexpected(ChatterboxError::processingFailed(std::string(name) + " holds " + std::to_string(*count)
                + " values, fewer than the " + std::to_string(needed) + " of its layers"));
        }
    }
    for (std::int64_t layer = 0; layer < layerCount; ++layer) {
        for (const auto& [array, prefix] : {std::pair{&kvK, "kv_k_"}, std::pair{&kvV, "kv_v_"}}) {
            const std::string name = prefix + std::to_string(layer);
            std::optional<ChatterboxError> refused;
            const auto opened = state.withMultiArray(name, [&](MLMultiArray& buffer) {
                if (buffer.dataType() != MLMultiArrayDataType::float16 || !buffer.isContiguous()) {
                    refused = ChatterboxError::processingFailed("state buffer " + name + " is not dense float16");
                    return;
                }
                if (buffer.count() < elements) {
                    refused = ChatterboxError::processingFailed("state buffer " + name + " holds " + std::to_string(buffer.count())
                        + " values, fewer than " + std::to_string(elements));
                    return;
                }
                if (buffer.dataPointer() == nullptr) {
                    return;
                }
                copyAsHalves(*array, layer * elements, elements, static_cast<std::uint16_t*>(buffer.dataPointer()));
            });
            if (!opened) {
                return std::unexpected(ChatterboxError::processingFailed("state buffer " + name + " missing"));
            }
            if (refused) {
                return std::unexpected(*refused);
            }
        }
    }
    return {};
}

}  // namespace vocalbrook::ChatterboxMLSupport
