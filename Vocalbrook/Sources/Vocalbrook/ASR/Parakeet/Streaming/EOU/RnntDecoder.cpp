#include "RnntDecoder.h"

#include "Vocalbrook/ASR/Parakeet/Streaming/StreamingHelpers.h"

#include <algorithm>
#include <ostream>

namespace vocalbrook {

std::string RnntDecoderError::userMessage() const
{
    switch (kind) {
    case Kind::missingOutput: return "RNNT decoder missing expected output: " + name;
    case Kind::modelFailed: return modelError ? modelError->userMessage() : std::string("model failed");
    }
    return name;
}

std::ostream& operator<<(std::ostream& os, const RnntDecoderError& error)
{
    return os << error.userMessage();
}

RnntDecoder::RnntDecoder(std::shared_ptr<MLModel> decoderModel, std::shared_ptr<MLModel> jointModel,
                         std::shared_ptr<MLModel> fusedModel)
    : m_decoderModel(std::move(decoderModel)), m_jointModel(std::move(jointModel)), m_fusedModel(std::move(fusedModel))
{
}

std::expected<RnntDecoder, MLModelError> RnntDecoder::make(std::shared_ptr<MLModel> decoderModel,
                                                           std::shared_ptr<MLModel> jointModel,
                                                           std::shared_ptr<MLModel> fusedModel)
{
    RnntDecoder decoder(std::move(decoderModel), std::move(jointModel), std::move(fusedModel));
    if (auto reset = decoder.resetState(); !reset) return std::unexpected(std::move(reset.error()));
    return decoder;
}

std::expected<void, MLModelError> RnntDecoder::resetState()
{
    auto h = EncoderCacheManager::createZeroArray({layers, 1, hiddenSize}, MLMultiArrayDataType::float32);
    if (!h) return std::unexpected(std::move(h.error()));
    auto c = EncoderCacheManager::createZeroArray({layers, 1, hiddenSize}, MLMultiArrayDataType::float32);
    if (!c) return std::unexpected(std::move(c.error()));
    m_state = State{std::move(*h), std::move(*c), blankId};
    return {};
}

std::expected<RnntDecoder::Step, RnntDecoderError> RnntDecoder::step(const MLMultiArray::Pointer& frame) const
{
    const std::int32_t token[] = {m_state.lastToken};
    auto targets = int32Array({1, 1}, token);
    if (!targets) return std::unexpected(RnntDecoderError::modelFailed(targets.error()));
    const auto value = [](const MLMultiArray::Pointer& array) { return MLFeatureValue::fromMultiArray(array); };

    if (m_fusedModel) {
        MLDictionaryFeatureProvider input({{"targets", value(*targets)},
                                           {"h_in", value(m_state.hState)},
                                           {"c_in", value(m_state.cState)},
                                           {"encoder_step", value(frame)}});
        auto output = m_fusedModel->prediction(input);
        if (!output) return std::unexpected(RnntDecoderError::modelFailed(output.error()));
        const auto tokenId = arrayOutput(**output, "token_id");
        if (!tokenId || tokenId->count() < 1) return std::unexpected(RnntDecoderError::missingOutput("token_id"));
        auto hOut = arrayOutput(**output, "h_out");
        if (!hOut) return std::unexpected(RnntDecoderError::missingOutput("h_out"));
        auto cOut = arrayOutput(**output, "c_out");
        if (!cOut) return std::unexpected(RnntDecoderError::missingOutput("c_out"));
        return Step{static_cast<std::int32_t>((*tokenId)[0]), std::move(hOut), std::move(cOut)};
    }

    const std::int32_t one[] = {1};
    auto targetLength = int32Array({1}, one);
    if (!targetLength) return std::unexpected(RnntDecoderError::modelFailed(targetLength.error()));
    MLDictionaryFeatureProvider decoderInput({{"targets", value(*targets)},
                                              {"target_length", value(*targetLength)},
                                              {"h_in", value(m_state.hState)},
                                              {"c_in", value(m_state.cState)}});
    auto decoded = m_decoderModel->prediction(decoderInput);
    if (!decoded) return std::unexpected(RnntDecoderError::modelFailed(decoded.error()));
    auto decoderOutput = arrayOutput(**decoded, "decoder");
    if (!decoderOutput) return std::unexpected(RnntDecoderError::missingOutput("decoder"));
    // A decoder that returns several steps: only the last one feeds the joint.
    if (decoderOutput->shape().size() == 3 && decoderOutput->shape()[2] >= 2) {
        auto last = frameVector(*decoderOutput, decoderOutput->shape()[2] - 1);
        if (!last) return std::unexpected(RnntDecoderError::modelFailed(last.error()));
        decoderOutput = std::move(*last);
    }
    MLDictionaryFeatureProvider jointInput({{"encoder_step", value(frame)}, {"decoder_step", value(decoderOutput)}});
    auto joint = m_jointModel->prediction(jointInput);
    if (!joint) return std::unexpected(RnntDecoderError::modelFailed(joint.error()));
    const auto tokenId = arrayOutput(**joint, "token_id");
    if (!tokenId || tokenId->count() < 1) return std::unexpected(RnntDecoderError::missingOutput("token_id"));
    auto hOut = arrayOutput(**decoded, "h_out");
    if (!hOut) return std::unexpected(RnntDecoderError::missingOutput("h_out"));
    auto cOut = arrayOutput(**decoded, "c_out");
    if (!cOut) return std::unexpected(RnntDecoderError::missingOutput("c_out"));
    return Step{static_cast<std::int32_t>((*tokenId)[0]), std::move(hOut), std::move(cOut)};
}

std::expected<RnntDecoder::DecodeResult, RnntDecoderError>
RnntDecoder::decodeWithEOU(const MLMultiArray& encoderOutput, double /*timeOffset*/, std::int64_t skipFrames,
                           std::optional<std::int64_t> validOutLen)
{
    DecodeResult result;
    const std::int64_t frames = encoderOutput.shape().size() >= 3 ? encoderOutput.shape()[2] : 0;
    const std::int64_t end = validOutLen ? std::min(frames, *validOutLen) : frames;
    if (end <= skipFrames) return result;
    for (std::int64_t t = std::max<std::int64_t>(skipFrames, 0); t < end; ++t) {
        auto frame = frameVector(encoderOutput, t);
        if (!frame) return std::unexpected(RnntDecoderError::modelFailed(frame.error()));
        for (std::int64_t emitted = 0; emitted < maxSymbolsPerStep;) {
            auto next = step(*frame);
            if (!next) return std::unexpected(std::move(next.error()));
            if (next->token == eouId) {
                result.eouDetected = true;
                return result;
            }
            if (next->token == blankId) break;
            result.tokenIds.push_back(next->token);
            result.tokenFrames.push_back(t);
            m_state = State{std::move(next->hOut), std::move(next->cOut), next->token};
            ++emitted;
        }
    }
    return result;
}

}  // namespace vocalbrook
