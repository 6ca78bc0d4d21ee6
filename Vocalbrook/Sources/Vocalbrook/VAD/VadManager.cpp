#include "VadManager.h"

#include "VadSpeechSegmenter.h"

#include "Vocalbrook/Shared/MLFeatureProvider.h"
#include "Vocalbrook/Shared/MLModelConfigurationUtils.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <set>

namespace vocalbrook {

namespace {

constexpr std::string_view audioInputName = "audio_input";
constexpr std::string_view hiddenStateName = "hidden_state";
constexpr std::string_view cellStateName = "cell_state";
constexpr std::array<std::string_view, 1> probabilityNames = {"vad_output"};
constexpr std::array<std::string_view, 1> hiddenOutputNames = {"new_hidden_state"};
constexpr std::array<std::string_view, 1> cellOutputNames = {"new_cell_state"};

// ASCII only, whatever the process's locale: feature names are identifiers, not user text.
std::string lowercased(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

// The first `count` values of an array as floats: one block copy when dense Float32.
std::vector<float> firstValues(const MLMultiArray& array, std::size_t count)
{
    std::vector<float> values(count);
    if (array.dataType() == MLMultiArrayDataType::float32 && array.isContiguous() && !array.hasNegativeStrides()) {
        std::memcpy(values.data(), array.dataPointer(), count * sizeof(float));
    } else {
        for (std::size_t i = 0; i < count; ++i) values[i] = static_cast<float>(array[static_cast<std::int64_t>(i)]);
    }
    return values;
}

// The chunk brought to exactly 4096 samples: cut, or extended by repeating its last sample.
std::vector<float> fittedChunk(std::span<const float> chunk)
{
    std::vector<float> fitted(VadManager::chunkSize, 0.0f);
    const std::size_t kept = std::min(chunk.size(), VadManager::chunkSize);
    std::copy_n(chunk.begin(), kept, fitted.begin());
    if (kept > 0 && kept < VadManager::chunkSize)
        std::fill(fitted.begin() + static_cast<std::ptrdiff_t>(kept), fitted.end(), chunk[kept - 1]);
    return fitted;
}

}  // namespace

MLMultiArray::Pointer featureValue(const MLFeatureProvider& result,
                                   std::span<const std::string_view> matchingSubstrings)
{
    for (const std::string_view name : matchingSubstrings) {
        if (const auto value = result.featureValue(name)) {
            if (auto array = value->multiArrayValue()) return array;
        }
    }
    const std::set<std::string> names = result.featureNames();
    for (const std::string_view wanted : matchingSubstrings) {
        const std::string needle = lowercased(wanted);
        for (const std::string& name : names) {
            if (lowercased(name).find(needle) == std::string::npos) continue;
            // The first name that contains it decides for this search text.
            if (const auto value = result.featureValue(name); value && value->multiArrayValue())
                return value->multiArrayValue();
            break;
        }
    }
    return nullptr;
}

VadManager::VadManager(VadConfig config, std::shared_ptr<const MLModel> vadModel)
    : m_config(config), m_vadModel(std::move(vadModel))
{
    m_logger.info("VAD initialized with provided model");
}

VadManager::VadManager(VadConfig config, std::shared_ptr<const MLModel> vadModel, Loaded)
    : m_config(config), m_vadModel(std::move(vadModel))
{
    m_logger.info("VAD model loaded successfully");
}

std::expected<std::unique_ptr<VadManager>, VadError>
VadManager::fromLoadedModels(VadConfig config, const std::map<std::string, std::shared_ptr<MLModel>>& models)
{
    const auto found = models.find(std::string(modelFileName));
    if (found == models.end() || !found->second) {
        AppLogger("VadManager").error("Failed to load VAD model from downloaded models");
        return std::unexpected(VadError::of(VadError::Kind::modelLoadingFailed));
    }
    return std::unique_ptr<VadManager>(new VadManager(config, found->second, Loaded{}));
}

std::filesystem::path VadManager::getDefaultBaseDirectory()
{
    return MLModelConfigurationUtils::applicationSupportDirectory() / "Vocalbrook";
}

std::expected<VadResult, VadError> VadManager::processChunk(std::span<const float> chunk,
                                                            const std::optional<VadState>& inputState)
{
    const std::lock_guard guard(m_lock);
    return processChunkLocked(chunk, inputState);
}

std::expected<VadResult, VadError> VadManager::processChunkLocked(std::span<const float> chunk,
                                                                  const std::optional<VadState>& inputState)
{
    if (!m_vadModel) return std::unexpected(VadError::of(VadError::Kind::notInitialized));
    const auto started = std::chrono::steady_clock::now();
    const VadState state = inputState.value_or(VadState::initial());
    const std::vector<float> fitted = fittedChunk(chunk);
    std::vector<float> nextContext(fitted.end() - VadState::contextLength, fitted.end());

    auto output = runModel(fitted, state);
    if (!output) return std::unexpected(output.error());

    VadResult result;
    result.probability = output->probability;
    result.isVoiceActive = output->probability >= m_config.defaultThreshold;
    result.outputState = VadState{std::move(output->hiddenState), std::move(output->cellState), std::move(nextContext)};
    result.processingTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return result;
}

std::expected<VadManager::ModelOutput, VadError> VadManager::runModel(std::span<const float> chunk,
                                                                      const VadState& state)
{
    auto output = runModelSteps(chunk, state);
    if (output) return std::move(*output);
    // Every failure of the model call, a missing output included, is reported the same way.
    const std::string& description = output.error();
    m_logger.error("Model processing failed: " + description);
    return std::unexpected(VadError::modelProcessingFailed(description));
}

std::expected<VadManager::ModelOutput, std::string> VadManager::runModelSteps(std::span<const float> chunk,
                                                                              const VadState& state)
{
    using Type = MLMultiArrayDataType;
    const auto audio = m_memoryOptimizer.getPooledBuffer(
        "vad_audio_input", {1, static_cast<std::int64_t>(modelInputWidth)}, Type::float32);
    if (!audio) return std::unexpected(audio.error().userMessage());
    const auto width = static_cast<std::int64_t>(VadState::stateWidth);
    const auto hidden = m_memoryOptimizer.getPooledBuffer("vad_hidden_state", {1, width}, Type::float32);
    if (!hidden) return std::unexpected(hidden.error().userMessage());
    const auto cell = m_memoryOptimizer.getPooledBuffer("vad_cell_state", {1, width}, Type::float32);
    if (!cell) return std::unexpected(cell.error().userMessage());

    (*audio)->resetData(0.0);
    const std::size_t contextCount = std::min(state.context.size(), VadState::contextLength);
    m_memoryOptimizer.optimizedCopy(std::span<const float>(state.context).first(contextCount), **audio, 0, false);
    const std::size_t chunkCount = std::min(chunk.size(), modelInputWidth - VadState::contextLength);
    m_memoryOptimizer.optimizedCopy(chunk.first(chunkCount), **audio,
                                    static_cast<std::int64_t>(VadState::contextLength), false);
    (*hidden)->resetData(0.0);
    m_memoryOptimizer.optimizedCopy(
        std::span<const float>(state.hiddenState).first(std::min(state.hiddenState.size(), VadState::stateWidth)),
        **hidden, 0, false);
    (*cell)->resetData(0.0);
    m_memoryOptimizer.optimizedCopy(
        std::span<const float>(state.cellState).first(std::min(state.cellState.size(), VadState::stateWidth)), **cell,
        0, false);

    std::map<std::string, MLFeatureValue, std::less<>> features;
    features.emplace(std::string(audioInputName), MLFeatureValue::fromMultiArray(*audio));
    features.emplace(std::string(hiddenStateName), MLFeatureValue::fromMultiArray(*hidden));
    features.emplace(std::string(cellStateName), MLFeatureValue::fromMultiArray(*cell));
    const MLDictionaryFeatureProvider input(std::move(features));
    const auto prediction = m_vadModel->prediction(input);
    if (!prediction) return std::unexpected(prediction.error().userMessage());

    const MLMultiArray::Pointer probability = featureValue(**prediction, probabilityNames);
    if (!probability) {
        m_logger.error("No vad output found");
        return std::unexpected(VadError::modelProcessingFailed("No VAD output").userMessage());
    }
    const MLMultiArray::Pointer newHidden = featureValue(**prediction, hiddenOutputNames);
    if (!newHidden) {
        m_logger.error("No new hidden state output found");
        return std::unexpected(VadError::modelProcessingFailed("No new hidden state output").userMessage());
    }
    const MLMultiArray::Pointer newCell = featureValue(**prediction, cellOutputNames);
    if (!newCell) {
        m_logger.error("No new cell state output found");
        return std::unexpected(VadError::modelProcessingFailed("No new cell state output").userMessage());
    }
    // A model that gives fewer values than its contract promises is a failed call.
    if (probability->count() < 1)
        return std::unexpected(VadError::modelProcessingFailed("The VAD output is empty").userMessage());
    if (newHidden->count() < width || newCell->count() < width) {
        return std::unexpected(
            VadError::modelProcessingFailed("A state output holds fewer than 128 values").userMessage());
    }
    return ModelOutput{static_cast<float>((*probability)[0]), firstValues(*newHidden, VadState::stateWidth),
                       firstValues(*newCell, VadState::stateWidth)};
}

std::expected<std::vector<VadResult>, VadError> VadManager::processAudioSamples(std::span<const float> samples)
{
    const std::lock_guard guard(m_lock);
    return processAudioSamplesLocked(samples);
}

std::expected<std::vector<VadResult>, VadError> VadManager::processAudioSamplesLocked(std::span<const float> samples)
{
    std::vector<VadResult> results;
    if (samples.empty()) return results;
    results.reserve((samples.size() + chunkSize - 1) / chunkSize);
    VadState state = VadState::initial();
    for (std::size_t start = 0; start < samples.size(); start += chunkSize) {
        const std::size_t length = std::min(chunkSize, samples.size() - start);
        auto result = processChunkLocked(samples.subspan(start, length), state);
        if (!result) return std::unexpected(result.error());
        state = result->outputState;
        results.push_back(std::move(*result));
    }
    return results;
}

std::expected<std::vector<VadResult>, VadError> VadManager::process(std::span<const float> samples)
{
    return processAudioSamples(samples);
}

std::expected<std::vector<VadResult>, VadError> VadManager::process(const std::filesystem::path& audioFile)
{
    const auto samples = m_audioConverter.resampleAudioFile(audioFile);
    if (!samples) return std::unexpected(VadError{VadError::Kind::audioConversionFailed, {}, samples.error()});
    return processAudioSamples(*samples);
}

std::expected<std::vector<VadResult>, VadError> VadManager::process(const AudioPCMBuffer& buffer)
{
    const auto samples = m_audioConverter.resampleBuffer(buffer);
    if (!samples) return std::unexpected(VadError{VadError::Kind::audioConversionFailed, {}, samples.error()});
    return processAudioSamples(*samples);
}

std::vector<VadSegment> VadManager::segmentSpeech(const std::vector<VadResult>& results, std::int64_t totalSamples,
                                                  const VadSegmentationConfig& config) const
{
    std::vector<float> probabilities;
    probabilities.reserve(results.size());
    for (const VadResult& result : results) probabilities.push_back(result.probability);
    return VadSpeechSegmenter::segments(probabilities, totalSamples, config, m_config.defaultThreshold);
}

std::expected<std::vector<VadSegment>, VadError> VadManager::segmentSpeech(std::span<const float> samples,
                                                                           const VadSegmentationConfig& config)
{
    auto results = processAudioSamples(samples);
    if (!results) return std::unexpected(results.error());
    return segmentSpeech(*results, static_cast<std::int64_t>(samples.size()), config);
}

std::expected<std::vector<std::vector<float>>, VadError>
VadManager::segmentSpeechAudio(std::span<const float> samples, const VadSegmentationConfig& config)
{
    const auto segments = segmentSpeech(samples, config);
    if (!segments) return std::unexpected(segments.error());
    const auto length = static_cast<std::int64_t>(samples.size());
    std::vector<std::vector<float>> pieces;
    for (const VadSegment& segment : *segments) {
        const std::int64_t start = std::clamp<std::int64_t>(segment.startSample(sampleRate), 0, length);
        const std::int64_t end = std::clamp<std::int64_t>(segment.endSample(sampleRate), start, length);
        pieces.emplace_back(samples.begin() + start, samples.begin() + end);
    }
    return pieces;
}

std::expected<VadStreamResult, VadError> VadManager::processStreamingChunk(std::span<const float> chunk,
                                                                           const VadStreamState& state,
                                                                           const VadSegmentationConfig& config,
                                                                           bool returnSeconds, int timeResolution)
{
    auto result = processChunk(chunk, state.modelState);
    if (!result) return std::unexpected(result.error());
    const VadStreamPolicy::Step step
        = VadStreamPolicy::advance(state, result->probability, static_cast<std::int64_t>(chunk.size()), config,
                                   m_config.defaultThreshold, returnSeconds, timeResolution);
    VadStreamResult streamed;
    streamed.state
        = VadStreamState{std::move(result->outputState), step.triggered, step.tempEndSample, step.processedSamples};
    streamed.event = step.event;
    streamed.probability = result->probability;
    return streamed;
}

}  // namespace vocalbrook
