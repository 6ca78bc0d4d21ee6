#pragma once

#include "Vocalbrook/ASR/Parakeet/ASRError.h"
#include "Vocalbrook/Shared/Language.h"
#include "Vocalbrook/Shared/MLFeatureProvider.h"
#include "Vocalbrook/Shared/MLModel.h"
#include "Vocalbrook/Shared/MLMultiArray.h"

#include <array>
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

// The encoder frames as the joint reads them, each a dense [1, hidden, 1] array: over the encoder
// output itself where a frame's values lie side by side, else over a frame-major copy made when
// the decoder first asks for a frame. Kept by the caller from window to window so that the copy's
// memory and the arrays over it are made once; one decode call uses it at a time.
class JointFrames {
public:
    // Starts a decode call over `frames`, which must outlive it.
    std::expected<void, ASRError> reset(const EncoderFrameView& frames);
    // Valid until the next reset.
    std::expected<MLMultiArray::Pointer, ASRError> frame(int index);

private:
    const EncoderFrameView* m_frames = nullptr;
    bool m_inPlace = false;
    MLMultiArray::Pointer m_rows;  // float32 [capacity, pitch], a frame per row
    std::vector<MLMultiArray::Pointer> m_rowArrays;  // over the rows, kept while m_rows is
    std::vector<MLMultiArray::Pointer> m_frameArrays;  // over the encoder output, this call only
    bool m_rowsReady = false;
};

struct TdtJointDecision {
    int token = 0;
    float probability = 0.0f;  // unclamped
    int durationBin = 0;
    std::optional<std::vector<int>> topKIds;
    std::optional<std::vector<float>> topKLogits;
};

// The joint's outputs a decision is read from; null where the joint gave none.
struct TdtJointOutputs {
    const MLMultiArray* tokenId = nullptr;
    const MLMultiArray* tokenProb = nullptr;
    const MLMultiArray* duration = nullptr;
    const MLMultiArray* topKIds = nullptr;
    const MLMultiArray* topKLogits = nullptr;
};

// The joint bound once for a decode call: outputs the description gives a fixed shape are written
// into arrays made here, and the top-K pair (asked for with a language, when the joint declares
// it) is read into the decision's vectors, which keep their memory from step to step.
class BoundJoint {
public:
    static std::expected<BoundJoint, ASRError> make(const MLModel& joint, bool needsTopK);
    // The decision for one encoder frame and one prepared decoder step.
    std::expected<void, ASRError> run(const MLMultiArray::Pointer& encoderStep, const MLMultiArray::Pointer& decoderStep,
                                      TdtJointDecision& decision);

private:
    BoundJoint(MLBoundPrediction bound, std::vector<MLMultiArray::Pointer> backings, bool topKIds, bool topKLogits);
    MLBoundPrediction m_bound;
    std::vector<MLMultiArray::Pointer> m_backings;
    std::vector<MLMultiArray::Pointer> m_outputs;
    std::array<MLMultiArray::Pointer, 2> m_inputs;
    int m_topKIdsAt = -1;  // output positions; -1: not bound
    int m_topKLogitsAt = -1;
    bool m_needsTopK = false;
};

// What a recogniser keeps from one window's decode call to the next: the joint's frames, the two
// models bound once, and the arrays the prediction network writes its output into. One decode
// call uses it at a time; the owner resets it before its models change or go.
class TdtDecodeWorkspace {
public:
    JointFrames frames;

    std::expected<BoundJoint*, ASRError> joint(const MLModel& model, bool needsTopK);
    std::expected<MLBoundPrediction*, ASRError> predictor(const MLModel& model);
    // An array for the prediction network's next "decoder" output that nothing else holds, so
    // that no output still in use is overwritten; null when the model gives it no fixed shape.
    std::expected<MLMultiArray::Pointer, ASRError> freeProjection(const MLModel& model);
    // Per token id of `vocabulary`, what the decoder found about its piece in `script`
    // (-1: not looked at yet); kept while both stay the same.
    std::vector<signed char>& scriptMarks(const void* vocabulary, Script script, std::size_t tokens);
    void reset();

private:
    const MLModel* m_jointModel = nullptr;
    bool m_jointTopK = false;
    std::optional<BoundJoint> m_joint;
    const MLModel* m_predictorModel = nullptr;
    std::optional<MLBoundPrediction> m_predictor;
    std::vector<MLMultiArray::Pointer> m_projections;
    const void* m_marksVocabulary = nullptr;
    Script m_marksScript = Script::latin;
    std::vector<signed char> m_scriptMarks;
};

// The helpers of a decode call's model steps.
struct TdtModelInference {
    // The 640 values of the prediction output as [1, 640, 1], into `destination` or a new array.
    static std::expected<MLMultiArray::Pointer, ASRError> normalizeDecoderProjection(const MLMultiArray& projection,
                                                                                      MLMultiArray::Pointer destination);
    // Whether the joint can read a prediction output as it is, as its [1, 640, 1] decoder step.
    static bool isPreparedDecoderStep(const MLMultiArray& projection) noexcept;

    // Reads the three scalar outputs and, when asked, the top-K pair of a joint output.
    static std::expected<TdtJointDecision, ASRError> readDecision(const MLFeatureProvider& output, bool needsTopK);
    // The same over the arrays themselves, into a decision whose vectors are reused.
    static std::expected<void, ASRError> readDecision(const TdtJointOutputs& output, bool needsTopK,
                                                      TdtJointDecision& decision);
};

// Strided single-precision copy (BLAS scopy semantics for non-negative counts).
void stridedCopy(int count, const float* source, std::int64_t sourceStride, float* destination,
                 std::int64_t destinationStride) noexcept;

}  // namespace vocalbrook
