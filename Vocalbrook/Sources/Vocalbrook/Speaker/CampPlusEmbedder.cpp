#include "CampPlusEmbedder.h"

#include "Vocalbrook/Shared/AudioConverter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vocalbrook {

std::expected<std::unique_ptr<CampPlusEmbedder>, ASRError>
CampPlusEmbedder::load(ProgressHandler progressHandler, const std::optional<std::filesystem::path>& modelsRoot,
                       std::stop_token stopToken)
{
    auto models = CampPlusModels::downloadAndLoad(std::move(progressHandler), modelsRoot, stopToken);
    if (!models) return std::unexpected(models.error());
    return std::make_unique<CampPlusEmbedder>(std::move(*models));
}

std::expected<std::vector<float>, ASRError> CampPlusEmbedder::embed(const std::filesystem::path& audioFile,
                                                                    std::stop_token stopToken) const
{
    const AudioConverter converter;
    auto samples = converter.resampleAudioFile(audioFile);
    if (!samples) return std::unexpected(ASRError::audioFailed(samples.error().userMessage()));
    return embed(*samples, stopToken);
}

std::expected<std::vector<float>, ASRError> CampPlusEmbedder::embed(std::span<const float> audio,
                                                                    std::stop_token stopToken) const
{
    std::scoped_lock lock(m_mutex);
    if (stopToken.stop_requested()) return std::unexpected(ASRError::cancelled());
    auto waveform = MLMultiArray::make({1, static_cast<std::int64_t>(audio.size())}, MLMultiArrayDataType::float32);
    if (!waveform) return std::unexpected(ASRError::modelFailed(waveform.error().userMessage()));
    auto* scaled = static_cast<float*>((*waveform)->dataPointer());
    std::ranges::transform(audio, scaled, [](float sample) { return sample * 32768.0F; });

    auto features = m_models.preprocessor->prediction(
        MLDictionaryFeatureProvider({{"waveform", MLFeatureValue::fromMultiArray(*waveform)}}));
    if (!features) return std::unexpected(ASRError::modelFailed(features.error().userMessage()));
    const auto featureValue = (*features)->featureValue("features");
    const MLMultiArray::Pointer featureArray = featureValue ? featureValue->multiArrayValue() : nullptr;
    if (!featureArray) return std::unexpected(ASRError::processingFailed("CAM++ preprocessor produced no `features`"));
    if (stopToken.stop_requested()) return std::unexpected(ASRError::cancelled());

    auto output = m_models.model->prediction(
        MLDictionaryFeatureProvider({{"feats", MLFeatureValue::fromMultiArray(featureArray)}}));
    if (!output) return std::unexpected(ASRError::modelFailed(output.error().userMessage()));
    const auto embeddingValue = (*output)->featureValue("embedding");
    const MLMultiArray::Pointer embedding = embeddingValue ? embeddingValue->multiArrayValue() : nullptr;
    if (!embedding) return std::unexpected(ASRError::processingFailed("CAM++ produced no `embedding`"));

    std::vector<float> values(static_cast<std::size_t>(embedding->count()));
    if (values.empty()) return values;
    if (embedding->dataType() == MLMultiArrayDataType::float32 && embedding->isContiguous()) {
        std::memcpy(values.data(), embedding->dataPointer(), values.size() * sizeof(float));
    } else {
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>((*embedding)[static_cast<std::int64_t>(i)]);
    }
    double sum = 0.0;
    for (const float v : values) sum += static_cast<double>(v) * static_cast<double>(v);
    const float norm = std::max(static_cast<float>(std::sqrt(sum)), 1e-9F);
    for (float& v : values) v /= norm;
    return values;
}

float CampPlusEmbedder::cosine(std::span<const float> a, std::span<const float> b) noexcept
{
    const std::size_t n = std::min(a.size(), b.size());
    float sum = 0.0F;
    for (std::size_t i = 0; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

}  // namespace vocalbrook
