#include "Vocalbrook/TTS/Inflect/Pipeline/InflectSynthesizer.h"

#include "Vocalbrook/Shared/MLFeatureProvider.h"
#include "Vocalbrook/TTS/DozuraZed/G2P/G2PUnicode.h"
#include "Vocalbrook/TTS/Inflect/Assets/InflectModelStore.h"
#include "Vocalbrook/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace vocalbrook {

namespace InflectSymbols {

const std::u32string& symbols()
{
    // The same groups as the StyleTTS2 table, taken scalar by scalar, with "_" as the blank.
    static const std::u32string table = U"_" + G2PUnicode::scalars(StyleTTS2TextCleaner::punctuation())
        + G2PUnicode::scalars(StyleTTS2TextCleaner::letters()) + G2PUnicode::scalars(StyleTTS2TextCleaner::ipaLetters());
    return table;
}

const std::unordered_map<char32_t, std::int32_t>& map()
{
    static const std::unordered_map<char32_t, std::int32_t> ids = [] {
        std::unordered_map<char32_t, std::int32_t> built;
        const auto& table = symbols();
        for (std::size_t i = 0; i < table.size(); ++i) built.insert_or_assign(table[i], static_cast<std::int32_t>(i));
        return built;
    }();
    return ids;
}

std::vector<std::int32_t> sequence(std::string_view text)
{
    std::vector<std::int32_t> ids;
    const auto& table = map();
    for (const char32_t scalar : G2PUnicode::scalars(text)) {
        if (const auto found = table.find(scalar); found != table.end()) ids.push_back(found->second);
    }
    return ids;
}

std::vector<std::int32_t> intersperse(std::span<const std::int32_t> ids)
{
    std::vector<std::int32_t> out(ids.size() * 2 + 1, 0);
    for (std::size_t i = 0; i < ids.size(); ++i) out[2 * i + 1] = ids[i];
    return out;
}

}  // namespace InflectSymbols

std::uint64_t InflectNoise::next() noexcept
{
    m_state += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = m_state;
    z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27U)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31U);
}

float InflectNoise::nextUniform() noexcept
{
    return static_cast<float>((next() >> 40U) + 1U) * 0x1.0p-24F;
}

float InflectNoise::nextGaussian() noexcept
{
    if (m_holding) {
        m_holding = false;
        return m_held;
    }
    const float u1 = nextUniform();
    const float u2 = nextUniform();
    const float radius = std::sqrt(-2.0F * std::log(u1));
    const float theta = u2 * 6.283185F;
    m_held = radius * std::sin(theta);
    m_holding = true;
    return radius * std::cos(theta);
}

namespace {

using Arrays = std::map<std::string, MLFeatureValue, std::less<>>;

template <class T>
std::expected<MLFeatureValue, InflectError> array(std::span<const T> values, std::vector<std::int64_t> shape,
                                                  MLMultiArrayDataType type)
{
    auto made = MLMultiArray::make(std::move(shape), type);
    if (!made) return std::unexpected(InflectError::underlying(made.error().userMessage()));
    std::memcpy((*made)->dataPointer(), values.data(), values.size_bytes());
    return MLFeatureValue::fromMultiArray(std::move(*made));
}

std::expected<std::shared_ptr<MLFeatureProvider>, InflectError> predict(const MLModel& model, Arrays inputs)
{
    const MLDictionaryFeatureProvider provider(std::move(inputs));
    auto result = model.prediction(provider);
    if (!result) return std::unexpected(InflectError::predictionFailed(result.error().userMessage()));
    return *result;
}

std::expected<std::vector<float>, InflectError> floats(const MLFeatureProvider& outputs, const std::string& name)
{
    const auto value = outputs.featureValue(name);
    const auto array = value ? value->multiArrayValue() : nullptr;
    if (!array) return std::unexpected(InflectError::predictionFailed("missing output '" + name + "'"));
    const std::int64_t count = array->count();
    std::vector<float> out(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
    const bool dense = array->isContiguous();
    switch (array->dataType()) {
    case MLMultiArrayDataType::float32:
        if (dense) {
            std::memcpy(out.data(), array->dataPointer(), out.size() * sizeof(float));
            return out;
        }
        break;
    case MLMultiArrayDataType::float16:
    case MLMultiArrayDataType::float64: break;
    case MLMultiArrayDataType::int32: return std::unexpected(InflectError::predictionFailed("unsupported dtype for '" + name + "'"));
    }
    for (std::int64_t i = 0; i < count; ++i) out[static_cast<std::size_t>(i)] = static_cast<float>((*array)[i]);
    return out;
}

std::string fewValues(const std::string& name, std::size_t got, std::size_t needed)
{
    return "output '" + name + "' holds " + std::to_string(got) + " values, " + std::to_string(needed) + " needed";
}

}  // namespace

InflectSynthesizer::InflectSynthesizer(std::shared_ptr<InflectModelStore> store, InflectVariant variant)
    : m_store(std::move(store)), m_variant(variant)
{
}

void InflectSynthesizer::edgeFade(std::vector<float>& samples)
{
    const std::size_t m = samples.size();
    if (m < 2) return;
    const std::size_t length = std::min<std::size_t>(m / 2, InflectConstants::edgeFadeSamples);
    for (std::size_t i = 0; i < length; ++i) {
        const float gain = static_cast<float>(i) / static_cast<float>(length);
        samples[i] *= gain;
        samples[m - 1 - i] *= gain;
    }
}

std::expected<std::vector<float>, InflectError> InflectSynthesizer::synthesize(std::span<const std::int32_t> tokens,
                                                                               float noiseScale, float speed,
                                                                               std::uint64_t noiseSeed) const
{
    constexpr int width = InflectConstants::encoderTokens;
    const auto n = static_cast<std::int64_t>(tokens.size());
    if (n < 1 || n > width) {
        return std::unexpected(InflectError::inputProcessingFailed("token count " + std::to_string(n) + " out of range (1..."
                                                                   + std::to_string(width) + ")"));
    }
    // A speed of zero or below, or a scale that is not a number, has no duration or latent.
    if (!std::isfinite(noiseScale)) return std::unexpected(InflectError::inputProcessingFailed("noise scale is not finite"));
    if (!std::isfinite(speed) || speed <= 0.0F) {
        return std::unexpected(InflectError::inputProcessingFailed("speed must be positive and finite"));
    }
    std::vector<std::int32_t> ids(width, 0);
    std::copy(tokens.begin(), tokens.end(), ids.begin());
    std::vector<float> mask(width, 0.0F);
    std::fill_n(mask.begin(), n, 1.0F);

    auto encoder = m_store->encoder();
    if (!encoder) return std::unexpected(encoder.error());
    Arrays inputs;
    auto idArray = array(std::span<const std::int32_t>(ids), {1, width}, MLMultiArrayDataType::int32);
    auto maskArray = array(std::span<const float>(mask), {1, 1, width}, MLMultiArrayDataType::float32);
    if (!idArray) return std::unexpected(idArray.error());
    if (!maskArray) return std::unexpected(maskArray.error());
    inputs.emplace("tokens", std::move(*idArray));
    inputs.emplace("x_mask", std::move(*maskArray));
    auto encoded = predict(**encoder, std::move(inputs));
    if (!encoded) return std::unexpected(encoded.error());
    auto means = floats(**encoded, "m_p");
    if (!means) return std::unexpected(means.error());
    auto logScales = floats(**encoded, "logs_p");
    if (!logScales) return std::unexpected(logScales.error());
    auto logDurations = floats(**encoded, "logw");
    if (!logDurations) return std::unexpected(logDurations.error());
    const int channels = InflectConstants::interChannels(m_variant);
    const auto priorValues = static_cast<std::size_t>(channels) * width;
    if (means->size() < priorValues) return std::unexpected(InflectError::predictionFailed(fewValues("m_p", means->size(), priorValues)));
    if (logScales->size() < priorValues) {
        return std::unexpected(InflectError::predictionFailed(fewValues("logs_p", logScales->size(), priorValues)));
    }
    if (logDurations->size() < static_cast<std::size_t>(n)) {
        return std::unexpected(InflectError::predictionFailed(fewValues("logw", logDurations->size(), static_cast<std::size_t>(n))));
    }

    const float inverseSpeed = 1.0F / speed;
    std::vector<std::int64_t> durations(static_cast<std::size_t>(n));
    double total = 0;
    for (std::int64_t j = 0; j < n; ++j) {
        const float frames = std::ceil(inverseSpeed * std::exp((*logDurations)[static_cast<std::size_t>(j)]));
        if (std::isnan(frames)) return std::unexpected(InflectError::inputProcessingFailed("duration of token " + std::to_string(j) + " is not a number"));
        // Anything past the largest bucket overflows; keep the count within a 64-bit integer.
        const double bounded = std::clamp(static_cast<double>(frames), 0.0, 1e15);
        durations[static_cast<std::size_t>(j)] = static_cast<std::int64_t>(bounded);
        total += bounded;
    }
    const auto totalFrames = static_cast<std::int64_t>(std::min(total, 9e18));
    if (totalFrames < 1) return std::unexpected(InflectError::inputProcessingFailed("predicted zero total duration"));
    if (totalFrames > InflectConstants::maxFrames) {
        return std::unexpected(InflectError::durationOverflow(totalFrames, InflectConstants::maxFrames));
    }

    auto bucket = m_store->synthesizer(totalFrames);
    if (!bucket) return std::unexpected(bucket.error());
    const std::int64_t b = bucket->frames;
    // The latent is drawn straight into the model's input array (made zeroed): no second copy.
    auto latentArray = MLMultiArray::make({1, channels, b}, MLMultiArrayDataType::float32);
    if (!latentArray) return std::unexpected(InflectError::underlying(latentArray.error().userMessage()));
    float* latent = static_cast<float*>((*latentArray)->dataPointer());
    std::vector<float> frameMask(static_cast<std::size_t>(b), 0.0F);
    std::fill_n(frameMask.begin(), totalFrames, 1.0F);
    InflectNoise noise(noiseSeed);
    std::int64_t t = 0;
    for (std::int64_t j = 0; j < n; ++j) {
        for (std::int64_t f = 0; f < durations[static_cast<std::size_t>(j)]; ++f, ++t) {
            for (int k = 0; k < channels; ++k) {
                const auto prior = static_cast<std::size_t>(k) * width + static_cast<std::size_t>(j);
                const float epsilon = noise.nextGaussian();
                latent[k * b + t] = (*means)[prior] + noiseScale * (epsilon * std::exp((*logScales)[prior]));
            }
        }
    }
    inputs.clear();
    auto frameArray = array(std::span<const float>(frameMask), {1, 1, b}, MLMultiArrayDataType::float32);
    if (!frameArray) return std::unexpected(frameArray.error());
    inputs.emplace("z_p", MLFeatureValue::fromMultiArray(std::move(*latentArray)));
    inputs.emplace("y_mask", std::move(*frameArray));
    auto decoded = predict(*bucket->model, std::move(inputs));
    if (!decoded) return std::unexpected(decoded.error());
    auto audio = floats(**decoded, "audio");
    if (!audio) return std::unexpected(audio.error());
    const auto keep = static_cast<std::size_t>(totalFrames * InflectConstants::hopLength);
    if (audio->size() > keep) audio->resize(keep);
    edgeFade(*audio);
    for (float& sample : *audio) sample = std::clamp(sample, -1.0F, 1.0F);
    return std::move(*audio);
}

}  // namespace vocalbrook
