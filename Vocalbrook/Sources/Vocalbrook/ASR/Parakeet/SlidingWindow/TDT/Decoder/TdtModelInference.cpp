#include "TdtModelInference.h"

#include "Vocalbrook/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtTypes.h"
#include "Vocalbrook/Shared/ANEMemoryUtils.h"

#include <algorithm>
#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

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

namespace {

// Every frame of the encoder output into consecutive rows `pitch` floats apart. Unit by unit, so
// that a hidden-major output is read in the order it lies in memory.
void copyFramesToRows(const EncoderFrameView& frames, float* rows, std::int64_t pitch) noexcept
{
    const std::int64_t hidden = frames.hiddenSize;
    const int count = frames.count;
    std::int64_t h = 0;
#if defined(__SSE2__)
    // Four units of four frames each are a 4 × 4 tile, turned in registers.
    if (frames.timeStride == 1) {
        const int tiled = count / 4 * 4;
        for (; h + 4 <= hidden; h += 4) {
            const float* unit = frames.basePointer + h * frames.hiddenStride;
            const std::int64_t stride = frames.hiddenStride;
            for (int k = 0; k < tiled; k += 4) {
                __m128 r0 = _mm_loadu_ps(unit + k);
                __m128 r1 = _mm_loadu_ps(unit + stride + k);
                __m128 r2 = _mm_loadu_ps(unit + 2 * stride + k);
                __m128 r3 = _mm_loadu_ps(unit + 3 * stride + k);
                _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
                float* out = rows + k * pitch + h;
                _mm_storeu_ps(out, r0);
                _mm_storeu_ps(out + pitch, r1);
                _mm_storeu_ps(out + 2 * pitch, r2);
                _mm_storeu_ps(out + 3 * pitch, r3);
            }
            for (int k = tiled; k < count; ++k) {
                for (std::int64_t u = 0; u < 4; ++u) rows[k * pitch + h + u] = unit[u * stride + k];
            }
        }
    }
#endif
    for (; h < hidden; ++h) {
        const float* unit = frames.basePointer + h * frames.hiddenStride;
        for (int k = 0; k < count; ++k) rows[k * pitch + h] = unit[k * frames.timeStride];
    }
}

}  // namespace

std::expected<void, ASRError> JointFrames::reset(const EncoderFrameView& frames)
{
    if (frames.hiddenStride == 0) return std::unexpected(failed("Invalid hidden stride: 0"));
    m_frames = &frames;
    m_inPlace = frames.hiddenStride == 1;
    m_frameArrays.assign(static_cast<std::size_t>(frames.count), nullptr);
    if (m_inPlace) return {};
    // Rows a multiple of 4 KiB apart would all fall into the same cache sets while they are
    // written; one cache line more keeps them apart.
    const std::int64_t pitch = frames.hiddenSize + 16;
    if (!m_rows || m_rows->shape()[1] != pitch || m_rows->shape()[0] < frames.count) {
        auto rows = MLMultiArray::make({frames.count, pitch}, MLMultiArrayDataType::float32);
        if (!rows) return std::unexpected(ASRError::modelFailed(rows.error().userMessage()));
        m_rows = std::move(*rows);
        m_rowArrays.assign(static_cast<std::size_t>(frames.count), nullptr);
    }
    m_rowsReady = false;
    return {};
}

std::expected<MLMultiArray::Pointer, ASRError> JointFrames::frame(int index)
{
    const EncoderFrameView& frames = *m_frames;
    if (index < 0 || index >= frames.count) {
        return std::unexpected(failed("Encoder frame index out of range: " + std::to_string(index)));
    }
    const auto at = static_cast<std::size_t>(index);
    const std::int64_t hidden = frames.hiddenSize;
    if (m_inPlace) {
        if (!m_frameArrays[at]) {
            // A multi-array's data pointer is its element at index 0 whatever the signs of its
            // strides, so frame f starts f time strides from it.
            auto* row = const_cast<float*>(frames.basePointer + static_cast<std::int64_t>(index) * frames.timeStride);
            auto array = MLMultiArray::view(frames.array, row, {1, hidden, 1}, MLMultiArrayDataType::float32, {hidden, 1, 1});
            if (!array) return std::unexpected(ASRError::modelFailed(array.error().userMessage()));
            m_frameArrays[at] = std::move(*array);
        }
        return m_frameArrays[at];
    }
    const std::int64_t pitch = m_rows->shape()[1];
    auto* rows = static_cast<float*>(m_rows->dataPointer());
    if (!m_rowsReady) {
        // The decoder reaches nearly every frame, and every cache line of the output holds
        // several: all of them at once reads the output once, front to back.
        copyFramesToRows(frames, rows, pitch);
        m_rowsReady = true;
    }
    if (!m_rowArrays[at]) {
        auto array = MLMultiArray::view(m_rows, rows + static_cast<std::int64_t>(index) * pitch, {1, hidden, 1},
                                        MLMultiArrayDataType::float32, {hidden, 1, 1});
        if (!array) return std::unexpected(ASRError::modelFailed(array.error().userMessage()));
        m_rowArrays[at] = std::move(*array);
    }
    return m_rowArrays[at];
}

namespace {

template <class T>
std::expected<bool, ASRError> readValues(const MLMultiArray* array, std::string_view key, MLMultiArrayDataType type,
                                         std::optional<std::vector<T>>& values)
{
    if (!array) {
        values.reset();
        return false;
    }
    if (array->dataType() != type) {
        return std::unexpected(failed("Expected " + std::string(type == MLMultiArrayDataType::int32 ? "Int32" : "Float32")
                                      + " for " + std::string(key) + ", got "
                                      + std::to_string(static_cast<std::int32_t>(array->dataType()))));
    }
    if (!values) values.emplace();
    const auto* data = static_cast<const T*>(array->dataPointer());
    // Read on every step while a language is set: a dense array is one block, into memory kept
    // from the step before.
    if (array->isContiguous()) {
        values->assign(data, data + array->count());
        return true;
    }
    values->resize(static_cast<std::size_t>(array->count()));
    for (std::int64_t i = 0; i < array->count(); ++i) (*values)[static_cast<std::size_t>(i)] = data[array->elementOffset(i)];
    return true;
}

}  // namespace

std::expected<TdtJointDecision, ASRError> TdtModelInference::readDecision(const MLFeatureProvider& output,
                                                                          bool needsTopK)
{
    const auto array = [&output](std::string_view name) -> MLMultiArray::Pointer {
        const auto value = output.featureValue(name);
        return value ? value->multiArrayValue() : nullptr;
    };
    const MLMultiArray::Pointer arrays[] = {array("token_id"), array("token_prob"), array("duration"),
                                            needsTopK ? array("top_k_ids") : nullptr,
                                            needsTopK ? array("top_k_logits") : nullptr};
    TdtJointDecision decision;
    auto read = readDecision({arrays[0].get(), arrays[1].get(), arrays[2].get(), arrays[3].get(), arrays[4].get()},
                             needsTopK, decision);
    if (!read) return std::unexpected(read.error());
    return decision;
}

std::expected<void, ASRError> TdtModelInference::readDecision(const TdtJointOutputs& output, bool needsTopK,
                                                              TdtJointDecision& decision)
{
    if (!output.tokenId) return std::unexpected(failed("Joint decision output missing token_id"));
    if (!output.tokenProb) return std::unexpected(failed("Joint decision output missing token_prob"));
    if (!output.duration) return std::unexpected(failed("Joint decision output missing duration"));
    if (output.tokenId->count() != 1 || output.tokenProb->count() != 1 || output.duration->count() != 1) {
        return std::unexpected(failed("Joint decision returned unexpected tensor shapes"));
    }
    decision.token = *static_cast<const std::int32_t*>(output.tokenId->dataPointer());
    decision.probability = *static_cast<const float*>(output.tokenProb->dataPointer());
    decision.durationBin = *static_cast<const std::int32_t*>(output.duration->dataPointer());
    if (!needsTopK) {
        decision.topKIds.reset();
        decision.topKLogits.reset();
        return {};
    }
    const auto ids = readValues(output.topKIds, "top_k_ids", MLMultiArrayDataType::int32, decision.topKIds);
    if (!ids) return std::unexpected(ids.error());
    const auto logits = readValues(output.topKLogits, "top_k_logits", MLMultiArrayDataType::float32, decision.topKLogits);
    if (!logits) return std::unexpected(logits.error());
    if (*ids != *logits) {
        return std::unexpected(
            failed("Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)"));
    }
    if (*ids && decision.topKIds->size() != decision.topKLogits->size()) {
        return std::unexpected(failed("Joint decision top-K length mismatch: " + std::to_string(decision.topKIds->size())
                                      + " vs " + std::to_string(decision.topKLogits->size())));
    }
    return {};
}

BoundJoint::BoundJoint(MLBoundPrediction bound, std::vector<MLMultiArray::Pointer> backings, bool topKIds,
                       bool topKLogits)
    : m_bound(std::move(bound)), m_backings(std::move(backings)), m_outputs(m_backings.size()),
      m_topKIdsAt(topKIds ? 3 : -1), m_topKLogitsAt(topKLogits ? (topKIds ? 4 : 3) : -1),
      m_needsTopK(topKIds || topKLogits)
{
}

std::expected<BoundJoint, ASRError> BoundJoint::make(const MLModel& joint, bool needsTopK)
{
    const MLModelDescription& description = joint.modelDescription();
    std::vector<std::string> names{"token_id", "token_prob", "duration"};
    // The top-K pair is read only with a language, and only where the joint declares it; one of
    // the two alone is read so that the decision can refuse it.
    const bool topKIds = needsTopK && description.output("top_k_ids");
    const bool topKLogits = needsTopK && description.output("top_k_logits");
    if (topKIds) names.emplace_back("top_k_ids");
    if (topKLogits) names.emplace_back("top_k_logits");
    std::vector<MLMultiArray::Pointer> backings;
    for (const std::string& name : names) {
        const MLFeatureDescription* declared = description.output(name);
        const bool fixed = declared && !declared->shape.empty() && declared->enumeratedShapes.empty()
            && std::all_of(declared->shape.begin(), declared->shape.end(), [](std::int64_t size) { return size >= 0; });
        MLMultiArray::Pointer backing;
        if (fixed) {
            auto made = MLMultiArray::make(declared->shape, declared->dataType);
            if (!made) return std::unexpected(ASRError::modelFailed(made.error().userMessage()));
            backing = std::move(*made);
        }
        backings.push_back(std::move(backing));
    }
    auto bound = joint.bind({"encoder_step", "decoder_step"}, names);
    if (!bound) return std::unexpected(ASRError::modelFailed(bound.error().userMessage()));
    return BoundJoint(std::move(*bound), std::move(backings), topKIds, topKLogits);
}

std::expected<void, ASRError> BoundJoint::run(const MLMultiArray::Pointer& encoderStep,
                                              const MLMultiArray::Pointer& decoderStep, TdtJointDecision& decision)
{
    if (m_inputs[0] != encoderStep) m_inputs[0] = encoderStep;
    if (m_inputs[1] != decoderStep) m_inputs[1] = decoderStep;
    if (auto ran = m_bound.run(m_inputs, m_outputs, m_backings); !ran) {
        return std::unexpected(ASRError::modelFailed(ran.error().userMessage()));
    }
    const auto at = [this](int position) { return position < 0 ? nullptr : m_outputs[static_cast<std::size_t>(position)].get(); };
    return TdtModelInference::readDecision({m_outputs[0].get(), m_outputs[1].get(), m_outputs[2].get(), at(m_topKIdsAt),
                                            at(m_topKLogitsAt)},
                                           m_needsTopK, decision);
}

std::expected<BoundJoint*, ASRError> TdtDecodeWorkspace::joint(const MLModel& model, bool needsTopK)
{
    if (!m_joint || m_jointModel != &model || m_jointTopK != needsTopK) {
        m_joint.reset();
        auto made = BoundJoint::make(model, needsTopK);
        if (!made) return std::unexpected(made.error());
        m_joint.emplace(std::move(*made));
        m_jointModel = &model;
        m_jointTopK = needsTopK;
    }
    return &*m_joint;
}

std::expected<MLBoundPrediction*, ASRError> TdtDecodeWorkspace::predictor(const MLModel& model)
{
    if (!m_predictor || m_predictorModel != &model) {
        m_predictor.reset();
        m_projections.clear();
        auto bound = model.bind({"targets", "target_length", "h_in", "c_in"}, {"decoder", "h_out", "c_out"});
        if (!bound) return std::unexpected(ASRError::modelFailed(bound.error().userMessage()));
        m_predictor.emplace(std::move(*bound));
        m_predictorModel = &model;
    }
    return &*m_predictor;
}

std::expected<MLMultiArray::Pointer, ASRError> TdtDecodeWorkspace::freeProjection(const MLModel& model)
{
    for (const MLMultiArray::Pointer& array : m_projections) {
        if (array.use_count() == 1) return array;
    }
    const MLFeatureDescription* declared = model.modelDescription().output("decoder");
    if (!declared || declared->shape.empty() || !declared->enumeratedShapes.empty()
        || std::any_of(declared->shape.begin(), declared->shape.end(), [](std::int64_t size) { return size < 0; })) {
        return MLMultiArray::Pointer();
    }
    // Outputs a caller keeps (a decoder state's cached output) leave the pool to their holders.
    if (m_projections.size() >= 8) {
        std::erase_if(m_projections, [](const MLMultiArray::Pointer& array) { return array.use_count() > 1; });
    }
    auto made = MLMultiArray::make(declared->shape, declared->dataType);
    if (!made) return std::unexpected(ASRError::modelFailed(made.error().userMessage()));
    m_projections.push_back(*made);
    return std::move(*made);
}

std::vector<signed char>& TdtDecodeWorkspace::scriptMarks(const void* vocabulary, Script script, std::size_t tokens)
{
    if (m_marksVocabulary != vocabulary || m_marksScript != script) {
        m_scriptMarks.clear();
        m_marksVocabulary = vocabulary;
        m_marksScript = script;
    }
    if (m_scriptMarks.size() < tokens) m_scriptMarks.resize(tokens, -1);
    return m_scriptMarks;
}

void TdtDecodeWorkspace::reset()
{
    *this = TdtDecodeWorkspace();
}

bool TdtModelInference::isPreparedDecoderStep(const MLMultiArray& projection) noexcept
{
    return projection.dataType() == MLMultiArrayDataType::float32
        && projection.shape() == std::vector<std::int64_t>{1, TdtDecoderState::hiddenSize, 1} && projection.isContiguous()
        && !projection.hasNegativeStrides();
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
