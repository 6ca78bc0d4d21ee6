#include "Vocalbrook/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2Synthesizer.h"

#include "Vocalbrook/TTS/StyleTTS2/Assets/StyleTTS2ModelStore.h"
#include "Vocalbrook/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2NoiseSource.h"
#include "Vocalbrook/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2GlueOps.h"
#include "Vocalbrook/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2MultiArray.h"
#include "Vocalbrook/TTS/StyleTTS2/StyleTTS2Constants.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

namespace vocalbrook {

namespace {

namespace C = StyleTTS2Constants;
using Arrays = std::vector<MLMultiArray::Pointer>;
using Inputs = std::map<std::string, MLFeatureValue, std::less<>>;

constexpr int kMelBands = 80;

StyleTTS2Error sizeMismatch(std::string stage, std::string expected, std::size_t count)
{
    return StyleTTS2Error::invalidTensorShape(std::move(stage), std::move(expected), std::to_string(count) + " values");
}

// Runs one stage and returns its outputs in ascending name order, exactly `expected` of them
// (1: the only output, or the first by name when a model has more).
std::expected<Arrays, StyleTTS2Error> runStage(const MLModel& model, Inputs inputs, const std::string& stage,
                                               std::size_t expected)
{
    const MLDictionaryFeatureProvider provider(std::move(inputs));
    auto result = model.prediction(provider);
    if (!result) return std::unexpected(StyleTTS2Error::inferenceFailed(stage, result.error().userMessage()));
    auto names = StyleTTS2Synthesizer::orderedOutputs(model);
    Arrays arrays;
    if (expected == 1) {
        if (names.empty()) return std::unexpected(StyleTTS2Error::inferenceFailed(stage, "no output value"));
        const auto value = (*result)->featureValue(names.front());
        auto array = value ? value->multiArrayValue() : nullptr;
        if (!array) return std::unexpected(StyleTTS2Error::inferenceFailed(stage, "no output value"));
        arrays.push_back(std::move(array));
        return arrays;
    }
    if (names.size() != expected) {
        return std::unexpected(StyleTTS2Error::inferenceFailed(
            stage, "expected " + std::to_string(expected) + " outputs, got " + std::to_string(names.size())));
    }
    for (const auto& name : names) {
        const auto value = (*result)->featureValue(name);
        auto array = value ? value->multiArrayValue() : nullptr;
        if (!array) return std::unexpected(StyleTTS2Error::inferenceFailed(stage, "missing output value(s)"));
        arrays.push_back(std::move(array));
    }
    return arrays;
}

std::expected<MLFeatureValue, StyleTTS2Error> floats(std::span<const float> values, std::vector<std::int64_t> shape)
{
    auto array = StyleTTS2MultiArray::makeFloat32(values, shape);
    if (!array) return std::unexpected(array.error());
    return MLFeatureValue::fromMultiArray(std::move(*array));
}

// The list becomes the array's storage: for inputs the synthesizer has no further use for.
std::expected<MLFeatureValue, StyleTTS2Error> adopted(std::vector<float>&& values, std::vector<std::int64_t> shape)
{
    auto array = StyleTTS2MultiArray::adoptFloat32(std::move(values), shape);
    if (!array) return std::unexpected(array.error());
    return MLFeatureValue::fromMultiArray(std::move(*array));
}

std::expected<MLFeatureValue, StyleTTS2Error> ints(std::span<const std::int32_t> values, std::vector<std::int64_t> shape)
{
    auto array = StyleTTS2MultiArray::makeInt32(values, shape);
    if (!array) return std::unexpected(array.error());
    return MLFeatureValue::fromMultiArray(std::move(*array));
}

// Collects inputs, stopping at the first that cannot be made.
class InputBuilder {
public:
    InputBuilder& add(std::string name, std::expected<MLFeatureValue, StyleTTS2Error> value)
    {
        if (!m_error && !value) m_error = value.error();
        if (value) m_inputs.emplace(std::move(name), std::move(*value));
        return *this;
    }
    std::expected<Inputs, StyleTTS2Error> take()
    {
        if (m_error) return std::unexpected(*m_error);
        return std::move(m_inputs);
    }

private:
    Inputs m_inputs;
    std::optional<StyleTTS2Error> m_error;
};

}  // namespace

StyleTTS2Synthesizer::StyleTTS2Synthesizer(std::shared_ptr<StyleTTS2ModelStore> store) : m_store(std::move(store)) {}

std::vector<std::string> StyleTTS2Synthesizer::orderedOutputs(const MLModel& model)
{
    std::vector<std::string> names;
    for (const auto& output : model.modelDescription().outputs) names.push_back(output.name);
    std::sort(names.begin(), names.end());
    return names;
}

std::expected<std::vector<float>, StyleTTS2Error> StyleTTS2Synthesizer::synthesize(std::span<const std::int32_t> tokenIds,
                                                                                   std::span<const float> referenceMel,
                                                                                   std::int64_t referenceFrames,
                                                                                   float alpha, float beta,
                                                                                   std::uint64_t noiseSeed) const
{
    const auto n = static_cast<std::int64_t>(tokenIds.size());
    if (n == 0) return std::unexpected(StyleTTS2Error::inferenceFailed("text_encoder", "no token ids"));
    std::int64_t paddedT = C::defaultBertTokens;
    if (n > C::defaultBertTokens) {
        auto bucket = StyleTTS2ModelStore::resolveBucket(n);
        if (!bucket) return std::unexpected(bucket.error());
        paddedT = *bucket;
    }
    if (referenceFrames <= 0 || referenceMel.size() != static_cast<std::size_t>(kMelBands * referenceFrames)) {
        return std::unexpected(sizeMismatch("ref_encoder.mel", "[1, 1, 80, " + std::to_string(referenceFrames) + "]",
                                            referenceMel.size()));
    }
    if (!std::isfinite(alpha) || !std::isfinite(beta)) {
        return std::unexpected(StyleTTS2Error::inferenceFailed("fused_diffusion_sampler", "non-finite style weights"));
    }

    // 1. Text encoder on the real tokens.
    auto textEncoder = m_store->textEncoder();
    if (!textEncoder) return std::unexpected(textEncoder.error());
    const std::int32_t realN = static_cast<std::int32_t>(n);
    const std::vector<float> zerosN(static_cast<std::size_t>(n), 0.0F);
    auto inputs = InputBuilder()
                      .add("tokens", ints(tokenIds, {1, n}))
                      .add("input_lengths", ints(std::span(&realN, 1), {1}))
                      .add("text_mask", floats(std::span(zerosN), {1, n}))
                      .take();
    if (!inputs) return std::unexpected(inputs.error());
    auto textOut = runStage(**textEncoder, std::move(*inputs), "text_encoder", 1);
    if (!textOut) return std::unexpected(textOut.error());
    const std::vector<float> tEn = StyleTTS2MultiArray::extractFloats(*textOut->front());
    if (tEn.empty() || tEn.size() % static_cast<std::size_t>(n) != 0) {
        return std::unexpected(sizeMismatch("text_encoder", "[1, A, " + std::to_string(n) + "]", tEn.size()));
    }
    const auto channelsA = static_cast<std::int64_t>(tEn.size()) / n;

    // 2. BERT on the tokens padded to the bucket.
    auto bert = m_store->bertModel(n);
    if (!bert) return std::unexpected(bert.error());
    std::vector<std::int32_t> padded(static_cast<std::size_t>(paddedT), 0);
    std::copy(tokenIds.begin(), tokenIds.end(), padded.begin());
    std::vector<std::int32_t> mask(static_cast<std::size_t>(paddedT), 0);
    std::fill_n(mask.begin(), n, 1);
    inputs = InputBuilder()
                 .add("tokens", ints(std::span<const std::int32_t>(padded), {1, paddedT}))
                 .add("attention_mask", ints(std::span<const std::int32_t>(mask), {1, paddedT}))
                 .take();
    if (!inputs) return std::unexpected(inputs.error());
    auto bertOut = runStage(**bert, std::move(*inputs), "bert", 2);
    if (!bertOut) return std::unexpected(bertOut.error());
    const std::vector<float> bertDur = StyleTTS2MultiArray::extractFloats(*(*bertOut)[0]);
    if (bertDur.empty() || bertDur.size() % static_cast<std::size_t>(paddedT) != 0) {
        return std::unexpected(sizeMismatch("bert.bert_dur", "[1, " + std::to_string(paddedT) + ", B]", bertDur.size()));
    }
    const auto channelsB = static_cast<std::int64_t>(bertDur.size()) / paddedT;
    const auto& dEnShape = (*bertOut)[1]->shape();
    if (dEnShape.size() != 3 || dEnShape[2] != paddedT) {
        return std::unexpected(StyleTTS2Error::invalidTensorShape(
            "bert.d_en", "[1, C, " + std::to_string(paddedT) + "]", StyleTTS2MultiArray::shapeText(dEnShape)));
    }
    const std::vector<float> dEnFull = StyleTTS2MultiArray::extractFloats(*(*bertOut)[1]);
    const std::int64_t channelsE = dEnShape[1];
    if (channelsE <= 0 || dEnFull.size() < static_cast<std::size_t>(channelsE * paddedT)) {
        return std::unexpected(StyleTTS2Error::invalidTensorShape(
            "bert.d_en", "[1, C, " + std::to_string(paddedT) + "]", StyleTTS2MultiArray::shapeText(dEnShape)));
    }
    std::vector<float> dEn(static_cast<std::size_t>(channelsE * n));
    for (std::int64_t e = 0; e < channelsE; ++e) {
        std::copy_n(dEnFull.begin() + e * paddedT, n, dEn.begin() + e * n);
    }

    // 3. Reference style.
    auto refEncoder = m_store->refEncoder();
    if (!refEncoder) return std::unexpected(refEncoder.error());
    inputs = InputBuilder().add("mel", floats(referenceMel, {1, 1, kMelBands, referenceFrames})).take();
    if (!inputs) return std::unexpected(inputs.error());
    auto refOut = runStage(**refEncoder, std::move(*inputs), "ref_encoder", 1);
    if (!refOut) return std::unexpected(refOut.error());
    const std::vector<float> refS = StyleTTS2MultiArray::extractFloats(*refOut->front());
    if (refS.size() != static_cast<std::size_t>(C::styleDim)) {
        return std::unexpected(sizeMismatch("ref_encoder", "[1, 256]", refS.size()));
    }

    // 4. Diffusion sampler: the seeded noise, then the sampled style.
    auto sampler = m_store->samplerModel(n);
    if (!sampler) return std::unexpected(sampler.error());
    StyleTTS2NoiseSource noise(noiseSeed);
    const std::vector<float> noiseInit = noise.nextGaussianArray(C::styleDim);
    const std::vector<float> noisesAux = noise.nextGaussianArray(C::samplerAuxNoiseBlocks * C::styleDim);
    inputs = InputBuilder()
                 .add("noise_init", floats(std::span(noiseInit), {1, 1, C::styleDim}))
                 .add("noises_aux", floats(std::span(noisesAux), {C::samplerAuxNoiseBlocks, 1, 1, C::styleDim}))
                 .add("embedding", floats(std::span(bertDur), {1, paddedT, channelsB}))
                 .add("features", floats(std::span(refS), {1, C::styleDim}))
                 .take();
    if (!inputs) return std::unexpected(inputs.error());
    auto samplerOut = runStage(**sampler, std::move(*inputs), "fused_diffusion_sampler", 1);
    if (!samplerOut) return std::unexpected(samplerOut.error());
    const std::vector<float> sPred = StyleTTS2MultiArray::extractFloats(*samplerOut->front());
    if (sPred.size() != static_cast<std::size_t>(C::styleDim)) {
        return std::unexpected(sizeMismatch("fused_diffusion_sampler", "[1, 256]", sPred.size()));
    }

    // 5. The two halves of the style.
    const auto style = StyleTTS2GlueOps::blendStyle(sPred, refS, alpha, beta);

    // 6. Durations.
    auto durationModel = m_store->durationPredictor();
    if (!durationModel) return std::unexpected(durationModel.error());
    inputs = InputBuilder()
                 .add("d_en", adopted(std::move(dEn), {1, channelsE, n}))
                 .add("s", floats(std::span(style.s128), {1, C::refSplit}))
                 .add("text_mask", floats(std::span(zerosN), {1, n}))
                 .take();
    if (!inputs) return std::unexpected(inputs.error());
    auto durationOut = runStage(**durationModel, std::move(*inputs), "duration_predictor", 2);
    if (!durationOut) return std::unexpected(durationOut.error());
    const std::vector<float> d = StyleTTS2MultiArray::extractFloats(*(*durationOut)[0]);
    if (d.empty() || d.size() % static_cast<std::size_t>(n) != 0) {
        return std::unexpected(sizeMismatch("duration_predictor.d", "[1, " + std::to_string(n) + ", D]", d.size()));
    }
    const auto channelsD = static_cast<std::int64_t>(d.size()) / n;
    const MLMultiArray& logits = *(*durationOut)[1];
    auto durations = StyleTTS2GlueOps::roundDurations(logits);
    if (!durations) return std::unexpected(durations.error());
    if (static_cast<std::int64_t>(durations->size()) != n) {
        return std::unexpected(StyleTTS2Error::invalidTensorShape(
            "duration_logits", "[1, " + std::to_string(n) + ", C]", StyleTTS2MultiArray::shapeText(logits.shape())));
    }

    // 7. Tokens to frames.
    const auto alignment = StyleTTS2GlueOps::buildAlignmentMatrix(*durations);
    const std::int64_t frames = alignment.totalFrames;
    m_logger.info("StyleTTS2 alignment: " + std::to_string(n) + " tokens → " + std::to_string(frames) + " frames");
    const std::vector<float> dT = StyleTTS2GlueOps::transposeLast2D(d, n, channelsD);
    std::vector<float> en = StyleTTS2GlueOps::matmulAligned(dT, channelsD, n, alignment.matrix, frames);
    std::vector<float> asr = StyleTTS2GlueOps::matmulAligned(tEn, channelsA, n, alignment.matrix, frames);
    if (C::applyHifiganAsrShift) {
        en = StyleTTS2GlueOps::hifiganShift(en, channelsD, frames);
        asr = StyleTTS2GlueOps::hifiganShift(asr, channelsA, frames);
    }

    // 8. Pitch, noise contour and harmonic source.
    auto sourceModel = m_store->fusedF0nHarSource();
    if (!sourceModel) return std::unexpected(sourceModel.error());
    inputs = InputBuilder()
                 .add("en", adopted(std::move(en), {1, channelsD, frames}))
                 .add("s", floats(std::span(style.s128), {1, C::refSplit}))
                 .take();
    if (!inputs) return std::unexpected(inputs.error());
    auto sourceOut = runStage(**sourceModel, std::move(*inputs), "fused_f0n_har_source", 3);
    if (!sourceOut) return std::unexpected(sourceOut.error());
    const std::vector<float> f0 = StyleTTS2MultiArray::extractFloats(*(*sourceOut)[0]);
    const std::vector<float> noiseContour = StyleTTS2MultiArray::extractFloats(*(*sourceOut)[1]);
    std::vector<float> harmonic = StyleTTS2MultiArray::extractFloats(*(*sourceOut)[2]);
    const auto harmonicLength = static_cast<std::int64_t>(harmonic.size());

    // 9. Decoder front.
    auto preModel = m_store->decoderPre();
    if (!preModel) return std::unexpected(preModel.error());
    inputs = InputBuilder()
                 .add("asr", adopted(std::move(asr), {1, channelsA, frames}))
                 .add("f0_pred", floats(std::span(f0), {1, static_cast<std::int64_t>(f0.size())}))
                 .add("n_pred", floats(std::span(noiseContour), {1, static_cast<std::int64_t>(noiseContour.size())}))
                 .add("ref", floats(std::span(style.ref128), {1, C::refSplit}))
                 .take();
    if (!inputs) return std::unexpected(inputs.error());
    auto preOut = runStage(**preModel, std::move(*inputs), "decoder_pre", 1);
    if (!preOut) return std::unexpected(preOut.error());
    std::vector<float> xPre = StyleTTS2MultiArray::extractFloats(*preOut->front());
    if (xPre.size() != static_cast<std::size_t>(C::decoderChannels * 2 * frames)) {
        return std::unexpected(
            sizeMismatch("decoder_pre", "[1, 512, " + std::to_string(2 * frames) + "]", xPre.size()));
    }

    // 10. Upsampling decoder.
    auto upsampleModel = m_store->decoderUpsample();
    if (!upsampleModel) return std::unexpected(upsampleModel.error());
    inputs = InputBuilder()
                 .add("x_pre", adopted(std::move(xPre), {1, C::decoderChannels, 2 * frames}))
                 .add("ref", floats(std::span(style.ref128), {1, C::refSplit}))
                 .add("har_source", adopted(std::move(harmonic), {1, 1, harmonicLength}))
                 .take();
    if (!inputs) return std::unexpected(inputs.error());
    auto waveOut = runStage(**upsampleModel, std::move(*inputs), "decoder_upsample", 1);
    if (!waveOut) return std::unexpected(waveOut.error());
    std::vector<float> waveform = StyleTTS2MultiArray::extractFloats(*waveOut->front());

    // 11. The decoder's last samples are edge artefacts.
    const auto trim = static_cast<std::size_t>(C::tailTrimSamples);
    waveform.resize(waveform.size() > trim ? waveform.size() - trim : 0);
    return waveform;
}

}  // namespace vocalbrook
