#pragma once

#include "Vocalbrook/Shared/MLModel.h"

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vocalbrook {

struct RnntDecoderError {
    enum class Kind {
        missingOutput,  // `name`: an output absent or not a multi-array
        modelFailed,  // the model runtime's own error
    };

    Kind kind = Kind::missingOutput;
    std::string name;
    std::optional<MLModelError> modelError;

    static RnntDecoderError missingOutput(std::string name) { return {Kind::missingOutput, std::move(name), {}}; }
    static RnntDecoderError modelFailed(MLModelError error) { return {Kind::modelFailed, {}, std::move(error)}; }

    // "RNNT decoder missing expected output: c_out"
    std::string userMessage() const;
    friend bool operator==(const RnntDecoderError&, const RnntDecoderError&) = default;
};

std::ostream& operator<<(std::ostream& os, const RnntDecoderError& error);

// Greedy RNN-T decoding of the end-of-utterance model, frame by frame, stopping at its
// end-of-utterance token. The prediction network's state and last token carry over from window
// to window. Not for concurrent use: its recogniser calls it one window at a time.
class RnntDecoder {
public:
    static constexpr std::int32_t blankId = 1026;
    static constexpr std::int32_t eouId = 1024;
    static constexpr std::int64_t maxSymbolsPerStep = 2;
    static constexpr std::int64_t hiddenSize = 640;
    static constexpr std::int64_t layers = 1;

    struct DecodeResult {
        std::vector<std::int64_t> tokenIds;
        std::vector<std::int64_t> tokenFrames;  // index into the given encoder output
        bool eouDetected = false;
        friend bool operator==(const DecodeResult&, const DecodeResult&) = default;
    };

    // The carried state; arrays are shared, never written in place.
    struct State {
        MLMultiArray::Pointer hState;
        MLMultiArray::Pointer cState;
        std::int32_t lastToken = blankId;
    };

    static std::expected<RnntDecoder, MLModelError> make(std::shared_ptr<MLModel> decoderModel,
                                                         std::shared_ptr<MLModel> jointModel,
                                                         std::shared_ptr<MLModel> fusedModel = nullptr);

    std::expected<void, MLModelError> resetState();

    // Decodes frames skipFrames … min(T, validOutLen) − 1 of a [1, D, T] float output. On a failure
    // the tokens emitted before it have advanced the state; callers that must not keep a half
    // window restore `state()` taken before the call.
    std::expected<DecodeResult, RnntDecoderError> decodeWithEOU(const MLMultiArray& encoderOutput, double timeOffset,
                                                                std::int64_t skipFrames,
                                                                std::optional<std::int64_t> validOutLen);

    const State& state() const noexcept { return m_state; }
    void restoreState(State state) noexcept { m_state = std::move(state); }
    bool usesFusedModel() const noexcept { return m_fusedModel != nullptr; }

private:
    RnntDecoder(std::shared_ptr<MLModel> decoderModel, std::shared_ptr<MLModel> jointModel,
                std::shared_ptr<MLModel> fusedModel);

    struct Step {
        std::int32_t token = blankId;
        MLMultiArray::Pointer hOut;
        MLMultiArray::Pointer cOut;
    };
    std::expected<Step, RnntDecoderError> step(const MLMultiArray::Pointer& frame) const;

    std::shared_ptr<MLModel> m_decoderModel;
    std::shared_ptr<MLModel> m_jointModel;
    std::shared_ptr<MLModel> m_fusedModel;
    State m_state;
};

}  // namespace vocalbrook
