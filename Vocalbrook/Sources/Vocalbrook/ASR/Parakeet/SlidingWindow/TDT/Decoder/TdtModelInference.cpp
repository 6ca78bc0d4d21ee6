#include "TdtModelInference.h"

#include "Vocalbrook/Shared/ANEMemoryUtils.h"

#include <cstring>
#include <limits>
#include <sstream>

namespace vocalbrook {

namespace {

ASRError failed(std::string message)
{
    return ASRError::processingFailed(std::move(message));
}

bool fitsInt32(std::int64_t value)
{
    return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

std::string typeText(MLMultiArrayDataType type)
{
    std::ostringstream text;
    text << type;
    return text.str();
}

}  // namespace

void stridedCopy(int count, const float* source, std::int64_t sourceStride, float* destination,
                 std::int64_t destinationStride) noexcept
{
    // BLAS walks a negative stride from the far end of the vector.
    const std::int64_t sourceStart = sourceStride < 0 ? -sourceStride * (count - 1) : 0;
    const std::int64_t destinationStart = destinationStride < 0 ? -destinationStride * (count - 1) : 0;
    for (int i = 0; i < count; ++i) {
        destination[destinationStart + i * destinationStride] = source[sourceStart + i * sourceStride];
    }
}

std::expected<EncoderFrameView, ASRError> EncoderFrameView::make(const MLMultiArray::Pointer& encoderOutput,
                                                                 int validLength, int expectedHiddenSize)
{
    const auto& shape = encoderOutput->shape();
    if (shape.size() != 3) return std::unexpected(failed("Invalid encoder output shape: " + shapeText(shape)));
    if (shape[0] != 1) return std::unexpected(failed("Unsupported batch dimension: " + std::to_string(shape[0])));
    EncoderFrameView view;
    if (shape[1] == expectedHiddenSize) {
        view.hiddenAxis = 1;
        view.timeAxis = 2;
    } else if (shape[2] == expectedHiddenSize) {
        view.hiddenAxis = 2;
        view.timeAxis = 1;
    } else {
        return std::unexpected(failed("Encoder hidden size mismatch: " + shapeText(shape) + ", expected "
                                      + std::to_string(expectedHiddenSize)));
    }
    const auto& strides = encoderOutput->strides();
    view.timeStride = strides[static_cast<std::size_t>(view.timeAxis)];
    view.hiddenStride = strides[static_cast<std::size_t>(view.hiddenAxis)];
    const std::int64_t timeExtent = shape[static_cast<std::size_t>(view.timeAxis)];
    view.count = static_cast<int>(std::min<std::int64_t>(timeExtent, validLength));
    if (view.count < 1) return std::unexpected(failed("Encoder output has no frames"));
    if (encoderOutput->dataType() != MLMultiArrayDataType::float32) {
        return std::unexpected(failed("Unsupported encoder output type: " + typeText(encoderOutput->dataType())));
    }
    view.array = encoderOutput;
    view.basePointer = static_cast<const float*>(encoderOutput->dataPointer());
    view.timeBaseOffset = view.timeStride >= 0 ? 0 : view.timeStride * (timeExtent - 1);
    view.hiddenSize = expectedHiddenSize;
    return view;
}

std::expected<void, ASRError> EncoderFrameView::copyFrame(int index, float* destination,
                                                          std::int64_t destinationStride) const
{
    if (index < 0 || index >= count) {
        return std::unexpected(failed("Encoder frame index out of range: " + std::to_string(index)));
    }
    // A multi-array's data pointer is its element at index 0 whatever the signs of its strides, so
    // frame f lies f time strides from it; timeBaseOffset is where the lowest frame row starts.
    const float* source = basePointer + static_cast<std::int64_t>(index) * timeStride;
    if (hiddenStride == 0) return std::unexpected(failed("Invalid hidden stride: 0"));
    if (!fitsInt32(hiddenSize)) return std::unexpected(failed("Hidden size exceeds supported range"));
    if (!fitsInt32(hiddenStride)) return std::unexpected(failed("Hidden stride exceeds supported range"));
    if (!fitsInt32(destinationStride)) return std::unexpected(failed("Destination stride exceeds supported range"));
    if (hiddenStride == 1 && destinationStride == 1) {
        if (source != destination) std::memmove(destination, source, static_cast<std::size_t>(hiddenSize) * sizeof(float));
        return {};
    }
    stridedCopy(hiddenSize, source, hiddenStride, destination, destinationStride);
    return {};
}

std::optional<MLFeatureValue> ReusableJointInputProvider::featureValue(std::string_view name) const
{
    if (name == "encoder_step") return MLFeatureValue::fromMultiArray(m_encoderStep);
    if (name == "decoder_step") return MLFeatureValue::fromMultiArray(m_decoderStep);
    return std::nullopt;
}

std::expected<std::optional<std::vector<int>>, ASRError>
TdtModelInference::extractInt32Array(const MLFeatureProvider& output, std::string_view key)
{
    const auto value = output.featureValue(key);
    const MLMultiArray::Pointer array = value ? value->multiArrayValue() : nullptr;
    if (!array) return std::optional<std::vector<int>>{};
    if (array->dataType() != MLMultiArrayDataType::int32) {
        return std::unexpected(failed("Expected Int32 for " + std::string(key) + ", got "
                                      + std::to_string(static_cast<std::int32_t>(array->dataType()))));
    }
    const auto* data = static_cast<const std::int32_t*>(array->dataPointer());
    // Read on every step while a language is set: a dense array is one block.
    if (array->isContiguous()) return std::optional<std::vector<int>>(std::in_place, data, data + array->count());
    std::vector<int> values(static_cast<std::size_t>(array->count()));
    for (std::int64_t i = 0; i < array->count(); ++i) {
        values[static_cast<std::size_t>(i)] = data[array->elementOffset(i)];
    }
    return std::optional<std::vector<int>>(std::move(values));
}

std::expected<std::optional<std::vector<float>>, ASRError>
TdtModelInference::extractFloat32Array(const MLFeatureProvider& output, std::string_view key)
{
    const auto value = output.featureValue(key);
    const MLMultiArray::Pointer array = value ? value->multiArrayValue() : nullptr;
    if (!array) return std::optional<std::vector<float>>{};
    if (array->dataType() != MLMultiArrayDataType::float32) {
        return std::unexpected(failed("Expected Float32 for " + std::string(key) + ", got "
                                      + std::to_string(static_cast<std::int32_t>(array->dataType()))));
    }
    const auto* data = static_cast<const float*>(array->dataPointer());
    if (array->isContiguous()) return std::optional<std::vector<float>>(std::in_place, data, data + array->count());
    std::vector<float> values(static_cast<std::size_t>(array->count()));
    for (std::int64_t i = 0; i < array->count(); ++i) {
        values[static_cast<std::size_t>(i)] = data[array->elementOffset(i)];
    }
    return std::optional<std::vector<float>>(std::move(values));
}

std::expected<TdtJointDecision, ASRError> TdtModelInference::readDecision(const MLFeatureProvider& output,
                                                                          bool needsTopK)
{
    const auto array = [&output](std::string_view name) -> MLMultiArray::Pointer {
        const auto value = output.featureValue(name);
        return value ? value->multiArrayValue() : nullptr;
    };
    const MLMultiArray::Pointer tokenId = array("token_id");
    if (!tokenId) return std::unexpected(failed("Joint decision output missing token_id"));
    const MLMultiArray::Pointer tokenProb = array("token_prob");
    if (!tokenProb) return std::unexpected(failed("Joint decision output missing token_prob"));
    const MLMultiArray::Pointer duration = array("duration");
    if (!duration) return std::unexpected(failed("Joint decision output missing duration"));
    if (tokenId->count() != 1 || tokenProb->count() != 1 || duration->count() != 1) {
        return std::unexpected(failed("Joint decision returned unexpected tensor shapes"));
    }
    TdtJointDecision decision;
    decision.token = *static_cast<const std::int32_t*>(tokenId->dataPointer());
    decision.probability = *static_cast<const float*>(tokenProb->dataPointer());
    decision.durationBin = *static_cast<const std::int32_t*>(duration->dataPointer());
    if (!needsTopK) return decision;
    auto ids = extractInt32Array(output, "top_k_ids");
    if (!ids) return std::unexpected(ids.error());
    auto logits = extractFloat32Array(output, "top_k_logits");
    if (!logits) return std::unexpected(logits.error());
    if (!*ids && !*logits) return decision;
    if (!*ids || !*logits) {
        return std::unexpected(
            failed("Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)"));
    }
    if ((*ids)->size() != (*logits)->size()) {
        return std::unexpected(failed("Joint decision top-K length mismatch: " + std::to_string((*ids)->size()) + " vs "
                                      + std::to_string((*logits)->size())));
    }
    decision.topKIds = std::move(**ids);
    decision.topKLogits = std::move(**logits);
    return decision;
}

std::expected<TdtJointDecision, ASRError>
TdtModelInference::runJointPrepared(const EncoderFrameView& encoderFrames, int timeIndex,
                                    const MLMultiArray& /*preparedDecoderStep*/, const MLModel& model,
                                    const MLMultiArray& /*encoderStep*/, float* encoderDestPtr,
                                    std::int64_t encoderDestStride, const ReusableJointInputProvider& inputProvider,
                                    const JointBuffers& backings, bool needsTopK) const
{
    // The prepared decoder step already sits in the provider's decoder-step array.
    if (auto copied = encoderFrames.copyFrame(timeIndex, encoderDestPtr, encoderDestStride); !copied) {
        return std::unexpected(copied.error());
    }
    // Set once per decode call: rebuilding the map would allocate on every step.
    auto& outputs = predictionOptions->outputBackings;
    const auto holds = [&outputs](std::string_view name, const MLMultiArray::Pointer& array) {
        const auto found = outputs.find(name);
        return found != outputs.end() && found->second == array;
    };
    if (outputs.size() != 3 || !holds("token_id", backings.tokenId) || !holds("token_prob", backings.tokenProb)
        || !holds("duration", backings.duration)) {
        outputs = {{"token_id", backings.tokenId}, {"token_prob", backings.tokenProb}, {"duration", backings.duration}};
    }
    auto output = model.prediction(inputProvider, *predictionOptions);
    if (!output) return std::unexpected(ASRError::modelFailed(output.error().userMessage()));
    return readDecision(**output, needsTopK);
}

std::expected<MLMultiArray::Pointer, ASRError>
TdtModelInference::normalizeDecoderProjection(const MLMultiArray& projection, MLMultiArray::Pointer destination)
{
    constexpr int hidden = 640;
    const auto& shape = projection.shape();
    if (shape.size() != 3) return std::unexpected(failed("Invalid decoder projection rank: " + shapeText(shape)));
    if (shape[0] != 1) {
        return std::unexpected(failed("Unsupported decoder batch dimension: " + std::to_string(shape[0])));
    }
    if (projection.dataType() != MLMultiArrayDataType::float32) {
        return std::unexpected(failed("Unsupported decoder projection type: " + typeText(projection.dataType())));
    }
    std::size_t hiddenAxis = 0;
    if (shape[2] == hidden) {
        hiddenAxis = 2;
    } else if (shape[1] == hidden) {
        hiddenAxis = 1;
    } else {
        return std::unexpected(failed("Decoder projection hidden size mismatch: " + shapeText(shape)));
    }
    const std::size_t timeAxis = hiddenAxis == 2 ? 1 : 2;
    if (shape[timeAxis] != 1) return std::unexpected(failed("Decoder projection time axis must be 1: " + shapeText(shape)));
    if (destination) {
        const auto& target = destination->shape();
        if (destination->dataType() != MLMultiArrayDataType::float32
            || target != std::vector<std::int64_t>{1, hidden, 1}) {
            std::string extents;
            for (std::size_t i = 0; i < target.size(); ++i) extents += (i ? "x" : "") + std::to_string(target[i]);
            return std::unexpected(failed("Prepared decoder step shape mismatch: " + extents));
        }
    } else {
        auto made = ANEMemoryUtils::createAlignedArray({1, hidden, 1}, MLMultiArrayDataType::float32, true);
        if (!made) return std::unexpected(ASRError::modelFailed(std::string(toString(made.error()))));
        destination = *made;
    }
    const std::int64_t sourceStride = projection.strides()[hiddenAxis];
    const std::int64_t destinationStride = destination->strides()[1];
    if (!fitsInt32(destinationStride)) return std::unexpected(failed("Decoder destination stride exceeds supported range"));
    if (!fitsInt32(sourceStride)) return std::unexpected(failed("Decoder projection stride exceeds supported range"));
    stridedCopy(hidden, static_cast<const float*>(projection.dataPointer()), sourceStride,
                static_cast<float*>(destination->dataPointer()), destinationStride);
    return destination;
}

}  // namespace vocalbrook
