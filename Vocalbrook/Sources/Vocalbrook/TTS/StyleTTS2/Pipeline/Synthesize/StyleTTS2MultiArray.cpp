#include "Vocalbrook/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2MultiArray.h"

#include <cstring>

namespace vocalbrook::StyleTTS2MultiArray {

namespace {

template <class T>
std::expected<MLMultiArray::Pointer, StyleTTS2Error> make(std::span<const T> values, const std::vector<std::int64_t>& shape,
                                                          MLMultiArrayDataType type)
{
    std::int64_t product = 1;
    for (const std::int64_t dimension : shape) {
        if (dimension < 0) return std::unexpected(StyleTTS2Error::underlying("negative array dimension"));
        product *= dimension;
    }
    if (product != static_cast<std::int64_t>(values.size())) {
        return std::unexpected(StyleTTS2Error::underlying("array of " + std::to_string(values.size())
                                                          + " values does not fill shape " + shapeText(shape)));
    }
    auto array = MLMultiArray::make(shape, type);
    if (!array) return std::unexpected(StyleTTS2Error::underlying(array.error().userMessage()));
    if (!values.empty()) std::memcpy((*array)->dataPointer(), values.data(), values.size_bytes());
    return *array;
}

}  // namespace

std::expected<MLMultiArray::Pointer, StyleTTS2Error> makeFloat32(std::span<const float> values,
                                                                 const std::vector<std::int64_t>& shape)
{
    return make(values, shape, MLMultiArrayDataType::float32);
}

std::expected<MLMultiArray::Pointer, StyleTTS2Error> makeInt32(std::span<const std::int32_t> values,
                                                               const std::vector<std::int64_t>& shape)
{
    return make(values, shape, MLMultiArrayDataType::int32);
}

std::expected<MLMultiArray::Pointer, StyleTTS2Error> adoptFloat32(std::vector<float> values,
                                                                  const std::vector<std::int64_t>& shape)
{
    std::int64_t product = 1;
    for (const std::int64_t dimension : shape) {
        if (dimension < 0) return std::unexpected(StyleTTS2Error::underlying("negative array dimension"));
        product *= dimension;
    }
    if (product != static_cast<std::int64_t>(values.size()) || values.empty()) return makeFloat32(values, shape);
    std::vector<std::int64_t> strides(shape.size(), 1);
    for (std::size_t i = shape.size(); i-- > 1;) strides[i - 1] = strides[i] * shape[i];
    auto owner = std::make_shared<std::vector<float>>(std::move(values));
    auto array = MLMultiArray::view(owner, owner->data(), shape, MLMultiArrayDataType::float32, std::move(strides));
    if (!array) return std::unexpected(StyleTTS2Error::underlying(array.error().userMessage()));
    return *array;
}

std::vector<float> extractFloats(const MLMultiArray& array)
{
    const std::int64_t count = array.count();
    std::vector<float> out(static_cast<std::size_t>(count > 0 ? count : 0));
    if (out.empty()) return out;
    if (!array.isContiguous()) {
        for (std::int64_t i = 0; i < count; ++i) out[static_cast<std::size_t>(i)] = static_cast<float>(array[i]);
        return out;
    }
    const void* data = array.dataPointer();
    switch (array.dataType()) {
    case MLMultiArrayDataType::float16: {
        const auto* halves = static_cast<const std::uint16_t*>(data);
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = halfToFloat(halves[i]);
        break;
    }
    case MLMultiArrayDataType::float32: std::memcpy(out.data(), data, out.size() * sizeof(float)); break;
    case MLMultiArrayDataType::float64: {
        const auto* doubles = static_cast<const double*>(data);
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(doubles[i]);
        break;
    }
    case MLMultiArrayDataType::int32: {
        const auto* ints = static_cast<const std::int32_t*>(data);
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(ints[i]);
        break;
    }
    }
    return out;
}

std::vector<std::int64_t> shape(const MLMultiArray& array)
{
    return array.shape();
}

std::string shapeText(const std::vector<std::int64_t>& shape)
{
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(shape[i]);
    }
    return text + "]";
}

}  // namespace vocalbrook::StyleTTS2MultiArray
