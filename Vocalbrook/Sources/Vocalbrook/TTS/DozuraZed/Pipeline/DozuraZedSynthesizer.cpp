#include "Vocalbrook/TTS/DozuraZed/Pipeline/DozuraZedSynthesizer.h"

#include "Vocalbrook/TTS/DozuraZed/DozuraZedConstants.h"
#include "Vocalbrook/TTS/DozuraZed/Pipeline/DozuraZedArrays.h"

#include <chrono>
#include <cmath>
#include <numeric>

namespace vocalbrook {

std::shared_ptr<const MLModel> DozuraZedModelMap::stageModel(DozuraZedStage stage) const
{
    const auto found = stages.find(stage);
    return found == stages.end() ? nullptr : found->second;
}

std::string userMessage(const DozuraZedSynthesisError& error)
{
    return std::visit([](const auto& value) { return value.userMessage(); }, error);
}

namespace DozuraZedSynthesizer {

namespace {

constexpr std::size_t kStyleLength = 128;

using Arrays = std::map<std::string, MLFeatureValue, std::less<>>;
using ArrayResult = std::expected<MLMultiArray::Pointer, DozuraZedSynthesisError>;

template <class T>
std::unexpected<DozuraZedSynthesisError> failure(T error)
{
    return std::unexpected(DozuraZedSynthesisError(std::move(error)));
}

// A failed array build passes the model layer's error on unchanged.
ArrayResult lifted(std::expected<MLMultiArray::Pointer, MLModelError> array)
{
    if (!array) return failure(array.error());
    return *array;
}

class Run {
public:
    Run(const DozuraZedModelAccess& models, const std::stop_token& stop) : m_models(models), m_stop(stop) {}

    bool cancelled() const { return m_stop.stop_requested(); }
    DozuraZedStageTimings& timings() { return m_timings; }

    std::expected<std::shared_ptr<const MLModel>, DozuraZedSynthesisError> model(DozuraZedStage stage) const
    {
        auto loaded = m_models.stageModel(stage);
        if (!loaded) return failure(DozuraZedError::modelNotLoaded(std::string(bundleName(stage))));
        return loaded;
    }

    // One prediction, timed into the stage's field. The layer cannot stop a running graph, so a
    // stop that comes before it starts is honoured here instead.
    std::expected<std::shared_ptr<MLFeatureProvider>, DozuraZedSynthesisError>
    predict(DozuraZedStage stage, const MLModel& model, Arrays inputs)
    {
        if (cancelled()) return failure(DozuraZedError::cancelled());
        const MLDictionaryFeatureProvider provider(std::move(inputs));
        const auto start = std::chrono::steady_clock::now();
        auto output = model.prediction(provider);
        if (!output) {
            if (cancelled()) return failure(DozuraZedError::cancelled());
            return failure(DozuraZedError::predictionFailed(std::string(rawValue(stage)), output.error().userMessage()));
        }
        m_timings[stage] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        return std::move(*output);
    }

private:
    const DozuraZedModelAccess& m_models;
    const std::stop_token& m_stop;
    DozuraZedStageTimings m_timings;
};

ArrayResult outputArray(const MLFeatureProvider& output, std::string_view key, DozuraZedStage stage)
{
    const auto value = output.featureValue(key);
    MLMultiArray::Pointer array = value ? value->multiArrayValue() : nullptr;
    if (!array) {
        return failure(DozuraZedError::unexpectedOutputShape(std::string(rawValue(stage)),
                                                             "MLMultiArray for '" + std::string(key) + "'", "nil"));
    }
    return array;
}

ArrayResult rebuild16(const MLFeatureProvider& output, std::string_view key, DozuraZedStage stage)
{
    auto array = outputArray(output, key, stage);
    if (!array) return array;
    return lifted(DozuraZedArrays::float16Array((*array)->shape(), **array));
}

MLFeatureValue feature(const MLMultiArray::Pointer& array) { return MLFeatureValue::fromMultiArray(array); }

DozuraZedSynthesisResult resultOf(std::vector<float> samples, std::span<const std::int32_t> inputIds,
                                  std::vector<std::int32_t> durations, const DozuraZedStageTimings& timings)
{
    DozuraZedSynthesisResult result;
    result.samples = std::move(samples);
    result.sampleRate = DozuraZedConstants::sampleRate;
    result.encoderTokens = static_cast<std::int64_t>(inputIds.size());
    result.acousticFrames = std::accumulate(durations.begin(), durations.end(), std::int64_t{0});
    result.inputIds.assign(inputIds.begin(), inputIds.end());
    result.predictedDurations = std::move(durations);
    result.timings = timings;
    return result;
}

// The one-graph export: ids, the whole voice-pack row and the speed, one prediction.
std::expected<DozuraZedSynthesisResult, DozuraZedSynthesisError>
synthesizeSingleGraph(const MLModel& model, std::span<const std::int32_t> inputIds, std::span<const float> styleS,
                      std::span<const float> styleTimbre, float speed, Run& run)
{
    const auto length = static_cast<std::int64_t>(inputIds.size());
    std::vector<float> row(styleTimbre.begin(), styleTimbre.end());
    row.insert(row.end(), styleS.begin(), styleS.end());
    auto ids = lifted(DozuraZedArrays::int32Array({1, length}, inputIds));
    if (!ids) return std::unexpected(ids.error());
    auto style = lifted(DozuraZedArrays::float32Array({1, static_cast<std::int64_t>(row.size())}, row));
    if (!style) return std::unexpected(style.error());
    auto speedArray = lifted(DozuraZedArrays::float32Array({1}, std::span<const float>(&speed, 1)));
    if (!speedArray) return std::unexpected(speedArray.error());

    auto output = run.predict(DozuraZedStage::albert, model,
                              {{std::string(DozuraZedSingleGraph::inputIds), feature(*ids)},
                               {std::string(DozuraZedSingleGraph::style), feature(*style)},
                               {std::string(DozuraZedSingleGraph::speed), feature(*speedArray)}});
    if (!output) return std::unexpected(output.error());
    auto waveform = outputArray(**output, DozuraZedSingleGraph::waveform, DozuraZedStage::albert);
    if (!waveform) return std::unexpected(waveform.error());
    return resultOf(DozuraZedArrays::readFloats(**waveform), inputIds, {}, run.timings());
}

std::expected<DozuraZedSynthesisResult, DozuraZedSynthesisError>
synthesizeStages(std::span<const std::int32_t> inputIds, std::span<const float> styleS,
                 std::span<const float> styleTimbre, float speed, Run& run)
{
    using Stage = DozuraZedStage;
    const auto length = static_cast<std::int64_t>(inputIds.size());
    const auto styleLength = static_cast<std::int64_t>(kStyleLength);

    const std::vector<std::int32_t> ones(inputIds.size(), 1);
    auto ids = lifted(DozuraZedArrays::int32Array({1, length}, inputIds));
    if (!ids) return std::unexpected(ids.error());
    auto mask = lifted(DozuraZedArrays::int32Array({1, length}, ones));
    if (!mask) return std::unexpected(mask.error());
    auto styleS16 = lifted(DozuraZedArrays::float16Array({1, styleLength}, styleS));
    if (!styleS16) return std::unexpected(styleS16.error());
    auto timbre32 = lifted(DozuraZedArrays::float32Array({1, styleLength}, styleTimbre));
    if (!timbre32) return std::unexpected(timbre32.error());
    auto timbre16 = lifted(DozuraZedArrays::float16Array({1, styleLength}, styleTimbre));
    if (!timbre16) return std::unexpected(timbre16.error());
    auto speed16 = lifted(DozuraZedArrays::float16Array({1}, std::span<const float>(&speed, 1)));
    if (!speed16) return std::unexpected(speed16.error());

    // Stage 1: the text encoder.
    auto model = run.model(Stage::albert);
    if (!model) return std::unexpected(model.error());
    auto output = run.predict(Stage::albert, **model,
                              {{"input_ids", feature(*ids)}, {"attention_mask", feature(*mask)}});
    if (!output) return std::unexpected(output.error());
    auto bertDur = rebuild16(**output, "bert_dur", Stage::albert);
    if (!bertDur) return std::unexpected(bertDur.error());
    if (run.cancelled()) return failure(DozuraZedError::cancelled());

    // Stage 2: durations and text features. The cap is checked before anything later is built.
    model = run.model(Stage::postAlbert);
    if (!model) return std::unexpected(model.error());
    // What the last stage gave and is not held above is freed before the next one runs.
    output->reset();
    output = run.predict(Stage::postAlbert, **model,
                         {{"bert_dur", feature(*bertDur)},
                          {"input_ids", feature(*ids)},
                          {"style_s", feature(*styleS16)},
                          {"speed", feature(*speed16)},
                          {"attention_mask", feature(*mask)}});
    if (!output) return std::unexpected(output.error());
    auto rawDurations = outputArray(**output, "duration", Stage::postAlbert);
    if (!rawDurations) return std::unexpected(rawDurations.error());
    auto durations = predictedDurations(DozuraZedArrays::readFloats(**rawDurations));
    if (!durations) return failure(durations.error());
    const std::int64_t frames = std::accumulate(durations->begin(), durations->end(), std::int64_t{0});
    if (frames > DozuraZedConstants::maxAcousticFrames) {
        return failure(DozuraZedError::acousticFramesExceedCap(frames, DozuraZedConstants::maxAcousticFrames));
    }
    auto predDur = lifted(DozuraZedArrays::int32Array({1, static_cast<std::int64_t>(durations->size())}, *durations));
    if (!predDur) return std::unexpected(predDur.error());
    auto d = rebuild16(**output, "d", Stage::postAlbert);
    if (!d) return std::unexpected(d.error());
    auto tEn = rebuild16(**output, "t_en", Stage::postAlbert);
    if (!tEn) return std::unexpected(tEn.error());
    if (run.cancelled()) return failure(DozuraZedError::cancelled());

    // Stage 3: text features spread over the acoustic frames.
    model = run.model(Stage::alignment);
    if (!model) return std::unexpected(model.error());
    output->reset();
    output = run.predict(Stage::alignment, **model,
                         {{"pred_dur", feature(*predDur)}, {"d", feature(*d)}, {"t_en", feature(*tEn)}});
    if (!output) return std::unexpected(output.error());
    auto en = rebuild16(**output, "en", Stage::alignment);
    if (!en) return std::unexpected(en.error());
    auto asr = rebuild16(**output, "asr", Stage::alignment);
    if (!asr) return std::unexpected(asr.error());
    if (run.cancelled()) return failure(DozuraZedError::cancelled());

    // Stage 4: pitch and energy.
    model = run.model(Stage::prosody);
    if (!model) return std::unexpected(model.error());
    output->reset();
    output = run.predict(Stage::prosody, **model, {{"en", feature(*en)}, {"style_s", feature(*styleS16)}});
    if (!output) return std::unexpected(output.error());
    auto f0 = outputArray(**output, "F0", Stage::prosody);
    if (!f0) return std::unexpected(f0.error());
    auto energy = outputArray(**output, "N", Stage::prosody);
    if (!energy) return std::unexpected(energy.error());
    const std::vector<std::int64_t> f0Shape = (*f0)->shape();
    const std::vector<std::int64_t> energyShape = (*energy)->shape();
    if (run.cancelled()) return failure(DozuraZedError::cancelled());
    auto f0For32 = lifted(DozuraZedArrays::float32Array(f0Shape, **f0));
    if (!f0For32) return std::unexpected(f0For32.error());

    // Stage 5: the harmonic source.
    model = run.model(Stage::noise);
    if (!model) return std::unexpected(model.error());
    output->reset();
    output = run.predict(Stage::noise, **model,
                         {{"F0_curve", feature(*f0For32)}, {"style_timbre", feature(*timbre32)}});
    if (!output) return std::unexpected(output.error());
    if (run.cancelled()) return failure(DozuraZedError::cancelled());
    auto f0For16 = lifted(DozuraZedArrays::float16Array(f0Shape, **f0));
    if (!f0For16) return std::unexpected(f0For16.error());
    auto energy16 = lifted(DozuraZedArrays::float16Array(energyShape, **energy));
    if (!energy16) return std::unexpected(energy16.error());
    auto source0 = rebuild16(**output, "x_source_0", Stage::noise);
    if (!source0) return std::unexpected(source0.error());
    auto source1 = rebuild16(**output, "x_source_1", Stage::noise);
    if (!source1) return std::unexpected(source1.error());

    // Stage 6: the vocoder body.
    model = run.model(Stage::vocoder);
    if (!model) return std::unexpected(model.error());
    output->reset();
    output = run.predict(Stage::vocoder, **model,
                         {{"asr", feature(*asr)},
                          {"F0_curve", feature(*f0For16)},
                          {"N_pred", feature(*energy16)},
                          {"x_source_0", feature(*source0)},
                          {"x_source_1", feature(*source1)},
                          {"style_timbre", feature(*timbre16)}});
    if (!output) return std::unexpected(output.error());
    if (run.cancelled()) return failure(DozuraZedError::cancelled());
    // The tail reads the vocoder's output where it lies: a copy of it would be the largest of the
    // request, and the layer converts it should a vocoder give half floats.
    auto xPre = outputArray(**output, "x_pre", Stage::vocoder);
    if (!xPre) return std::unexpected(xPre.error());

    // Stage 7: the output tail.
    model = run.model(Stage::tail);
    if (!model) return std::unexpected(model.error());
    output->reset();
    output = run.predict(Stage::tail, **model, {{"x_pre", feature(*xPre)}});
    if (!output) return std::unexpected(output.error());
    auto audio = outputArray(**output, "audio", Stage::tail);
    if (!audio) return std::unexpected(audio.error());
    return resultOf(DozuraZedArrays::readFloats(**audio), inputIds, std::move(*durations), run.timings());
}

}  // namespace

std::expected<std::vector<std::int32_t>, DozuraZedError> predictedDurations(std::span<const float> raw)
{
    std::vector<std::int32_t> frames;
    frames.reserve(raw.size());
    for (const float value : raw) {
        if (!std::isfinite(value)) return std::unexpected(DozuraZedError::nonFiniteModelOutput("postAlbert", "duration"));
        // std::round rounds halves away from zero; the clamp keeps 10^9 and beyond out of int32 trouble.
        const double rounded = std::round(static_cast<double>(value));
        frames.push_back(static_cast<std::int32_t>(
            std::clamp(rounded, 1.0, static_cast<double>(DozuraZedConstants::maxAcousticFrames))));
    }
    return frames;
}

std::expected<DozuraZedSynthesisResult, DozuraZedSynthesisError>
synthesize(std::span<const std::int32_t> inputIds, std::span<const float> styleS, std::span<const float> styleTimbre,
           float speed, const DozuraZedModelAccess& models, std::stop_token stop)
{
    if (styleS.size() != kStyleLength) {
        return failure(DozuraZedError::invalidVoicePack("style_s must be length 128, got "
                                                        + std::to_string(styleS.size())));
    }
    if (styleTimbre.size() != kStyleLength) {
        return failure(DozuraZedError::invalidVoicePack("style_timbre must be length 128, got "
                                                        + std::to_string(styleTimbre.size())));
    }
    if (stop.stop_requested()) return failure(DozuraZedError::cancelled());
    Run run(models, stop);
    if (const auto single = models.singleGraphModel()) {
        return synthesizeSingleGraph(*single, inputIds, styleS, styleTimbre, speed, run);
    }
    return synthesizeStages(inputIds, styleS, styleTimbre, speed, run);
}

}  // namespace DozuraZedSynthesizer

}  // namespace vocalbrook
