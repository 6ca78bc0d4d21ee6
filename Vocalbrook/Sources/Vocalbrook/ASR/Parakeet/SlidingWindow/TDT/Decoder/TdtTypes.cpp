#include "TdtTypes.h"

#include "Vocalbrook/Shared/ANEMemoryUtils.h"

namespace vocalbrook {

const TdtConfig& TdtConfig::defaultConfig()
{
    static const TdtConfig config;
    return config;
}

namespace {

std::expected<MLMultiArray::Pointer, ASRError> stateArray(const std::vector<std::int64_t>& shape)
{
    auto array = ANEMemoryUtils::createAlignedArray(shape, MLMultiArrayDataType::float32, /*zeroClear=*/true);
    if (!array) return std::unexpected(ASRError::decoderStateAllocationFailed(std::string(toString(array.error()))));
    return *array;
}

}  // namespace

std::expected<TdtDecoderState, ASRError> TdtDecoderState::create(int decoderLayers)
{
    const std::vector<std::int64_t> shape{decoderLayers, 1, hiddenSize};
    auto hidden = stateArray(shape);
    if (!hidden) return std::unexpected(hidden.error());
    auto cell = stateArray(shape);
    if (!cell) return std::unexpected(cell.error());
    (*hidden)->resetData(0.0);
    (*cell)->resetData(0.0);
    TdtDecoderState state;
    state.hiddenState = std::move(*hidden);
    state.cellState = std::move(*cell);
    return state;
}

std::expected<TdtDecoderState, ASRError> TdtDecoderState::make(int decoderLayers)
{
    return create(decoderLayers);
}

std::expected<TdtDecoderState, ASRError> TdtDecoderState::copyOf(const TdtDecoderState& source)
{
    auto hidden = stateArray(source.hiddenState->shape());
    if (!hidden) return std::unexpected(hidden.error());
    auto cell = stateArray(source.cellState->shape());
    if (!cell) return std::unexpected(cell.error());
    (*hidden)->copyData(*source.hiddenState);
    (*cell)->copyData(*source.cellState);
    TdtDecoderState copy;
    copy.hiddenState = std::move(*hidden);
    copy.cellState = std::move(*cell);
    copy.lastToken = source.lastToken;
    copy.timeJump = source.timeJump;
    return copy;
}

void TdtDecoderState::reset() noexcept
{
    if (hiddenState) hiddenState->resetData(0.0);
    if (cellState) cellState->resetData(0.0);
    lastToken.reset();
    predictorOutput = nullptr;
    timeJump.reset();
}

void TdtDecoderState::update(const MLFeatureProvider& predictionOutput)
{
    if (auto h = predictionOutput.featureValue("h_out")) {
        if (auto array = h->multiArrayValue()) hiddenState = std::move(array);
    }
    if (auto c = predictionOutput.featureValue("c_out")) {
        if (auto array = c->multiArrayValue()) cellState = std::move(array);
    }
}

namespace TdtDurationMapping {

std::expected<int, ASRError> mapDurationBin(int binIndex, const std::vector<int>& durationBins)
{
    if (binIndex < 0 || binIndex >= static_cast<int>(durationBins.size())) {
        return std::unexpected(ASRError::processingFailed("Duration bin index out of range: " + std::to_string(binIndex)));
    }
    return durationBins[static_cast<std::size_t>(binIndex)];
}

}  // namespace TdtDurationMapping

}  // namespace vocalbrook
