#pragma once

#include "Vocalbrook/ASR/Parakeet/ASRError.h"
#include "Vocalbrook/Shared/MLFeatureProvider.h"
#include "Vocalbrook/Shared/MLModel.h"
#include "Vocalbrook/Shared/MLMultiArray.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

namespace vocalbrook {

// One encoder frame at a time, read by stride straight out of the encoder's output, whichever
// axis runs over time and whatever the sign of its stride.
struct EncoderFrameView {
    int hiddenSize = 0;
    int count = 0;  // usable frames
    MLMultiArray::Pointer array;  // held so the memory stays valid
    int timeAxis = 2;
    int hiddenAxis = 1;
    std::int64_t timeStride = 0;
    std::int64_t hiddenStride = 0;
    std::int64_t timeBaseOffset = 0;  // elements from frame 0 to the lowest frame row: stride × (frames − 1) when negative
    const float* basePointer = nullptr;  // frame 0

    static std::expected<EncoderFrameView, ASRError> make(const MLMultiArray::Pointer& encoderOutput, int validLength,
                                                          int expectedHiddenSize);
    std::expected<void, ASRError> copyFrame(int index, float* destination, std::int64_t destinationStride) const;
};

// The joint's input: two step arrays made once and only overwritten between runs.
class ReusableJointInputProvider final : public MLFeatureProvider {
public:
    ReusableJointInputProvider(MLMultiArray::Pointer encoderStep, MLMultiArray::Pointer decoderStep)
        : m_encoderStep(std::move(encoderStep)), m_decoderStep(std::move(decoderStep))
    {
    }
    std::set<std::string> featureNames() const override { return {"encoder_step", "decoder_step"}; }
    std::optional<MLFeatureValue> featureValue(std::string_view name) const override;
    const MLMultiArray::Pointer& encoderStep() const noexcept { return m_encoderStep; }
    const MLMultiArray::Pointer& decoderStep() const noexcept { return m_decoderStep; }

private:
    MLMultiArray::Pointer m_encoderStep;
    MLMultiArray::Pointer m_decoderStep;
};

struct TdtJointDecision {
    int token = 0;
    float probability = 0.0f;  // unclamped
    int durationBin = 0;
    std::optional<std::vector<int>> topKIds;
    std::optional<std::vector<float>> topKLogits;
};

// The model calls of one decode call; its prediction options hold the output backings and are
// rewritten before every run, so one instance serves one decode call at a time.
struct TdtModelInference {
    std::shared_ptr<MLPredictionOptions> predictionOptions = std::make_shared<MLPredictionOptions>();

    struct JointBuffers {
        MLMultiArray::Pointer tokenId;  // int32 [1, 1, 1]
        MLMultiArray::Pointer tokenProb;  // float32 [1, 1, 1]
        MLMultiArray::Pointer duration;  // int32 [1, 1, 1]
    };

    std::expected<TdtJointDecision, ASRError>
    runJointPrepared(const EncoderFrameView& encoderFrames, int timeIndex, const MLMultiArray& preparedDecoderStep,
                     const MLModel& model, const MLMultiArray& encoderStep, float* encoderDestPtr,
                     std::int64_t encoderDestStride, const ReusableJointInputProvider& inputProvider,
                     const JointBuffers& backings, bool needsTopK) const;

    // The 640 values of the prediction output as [1, 640, 1], into `destination` or a new array.
    static std::expected<MLMultiArray::Pointer, ASRError> normalizeDecoderProjection(const MLMultiArray& projection,
                                                                                      MLMultiArray::Pointer destination);

    // Reads the three scalar outputs and, when asked, the top-K pair of a joint output.
    static std::expected<TdtJointDecision, ASRError> readDecision(const MLFeatureProvider& output, bool needsTopK);
    static std::expected<std::optional<std::vector<int>>, ASRError> extractInt32Array(const MLFeatureProvider& output,
                                                                                       std::string_view key);
    static std::expected<std::optional<std::vector<float>>, ASRError>
    extractFloat32Array(const MLFeatureProvider& output, std::string_view key);
};

// Strided single-precision copy (BLAS scopy semantics for non-negative counts).
void stridedCopy(int count, const float* source, std::int64_t sourceStride, float* destination,
                 std::int64_t destinationStride) noexcept;

}  // namespace vocalbrook
