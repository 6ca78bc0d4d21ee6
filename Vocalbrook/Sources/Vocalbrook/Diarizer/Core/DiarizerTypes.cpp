#include "DiarizerTypes.h"

#include <nlohmann/json.hpp>

#include <array>
#include <string_view>

namespace vocalbrook {

namespace {

constexpr std::array<std::string_view, 6> kStageKeys{"modelCompilationSeconds", "audioLoadingSeconds",
                                                     "segmentationSeconds", "embeddingExtractionSeconds",
                                                     "speakerClusteringSeconds", "postProcessingSeconds"};
constexpr std::array<std::string_view, 6> kStageNames{"Model Compilation", "Audio Loading", "Segmentation",
                                                      "Embedding Extraction", "Speaker Clustering",
                                                      "Post Processing"};

// nlohmann reads a boolean as a number; every key here must hold exactly its JSON type.
struct Reader {
    const nlohmann::json& json;
    std::string error;

    const nlohmann::json* field(std::string_view key)
    {
        if (!error.empty()) return nullptr;
        if (!json.is_object()) {
            error = "type must be object, but is " + std::string(json.type_name());
            return nullptr;
        }
        const auto found = json.find(key);
        if (found == json.end()) {
            error = "key '" + std::string(key) + "' not found";
            return nullptr;
        }
        return &*found;
    }
    void mismatch(std::string_view key, std::string_view expected, const nlohmann::json& value)
    {
        error = "key '" + std::string(key) + "': type must be " + std::string(expected) + ", but is "
            + value.type_name();
    }
    double number(std::string_view key)
    {
        const auto* value = field(key);
        if (!value) return 0.0;
        if (!value->is_number()) {
            mismatch(key, "number", *value);
            return 0.0;
        }
        return value->get<double>();
    }
    std::int64_t integer(std::string_view key)
    {
        const auto* value = field(key);
        if (!value) return 0;
        if (!value->is_number_integer()) {
            mismatch(key, "integer", *value);
            return 0;
        }
        return value->get<std::int64_t>();
    }
    std::string text(std::string_view key)
    {
        const auto* value = field(key);
        if (!value) return {};
        if (!value->is_string()) {
            mismatch(key, "string", *value);
            return {};
        }
        return value->get<std::string>();
    }
    template <class T>
    std::vector<T> numbers(std::string_view key)
    {
        const auto* value = field(key);
        if (!value) return {};
        if (!value->is_array()) {
            mismatch(key, "array", *value);
            return {};
        }
        std::vector<T> result;
        result.reserve(value->size());
        for (const auto& element : *value) {
            if (!element.is_number()) {
                mismatch(key, "array of numbers", *value);
                return {};
            }
            result.push_back(element.get<T>());
        }
        return result;
    }
};

}  // namespace

TimedSpeakerSegment::TimedSpeakerSegment(std::string speakerId, std::vector<float> embedding, float startTimeSeconds,
                                         float endTimeSeconds, float qualityScore)
    : m_id(UUID::make()),
      m_speakerId(std::move(speakerId)),
      m_embedding(std::move(embedding)),
      m_startTimeSeconds(startTimeSeconds),
      m_endTimeSeconds(endTimeSeconds),
      m_qualityScore(qualityScore)
{
}

ChunkEmbedding::ChunkEmbedding(std::string speakerId, std::int64_t chunkIndex, std::int64_t speakerIndex,
                               double startTimeSeconds, double endTimeSeconds, std::vector<float> embedding256,
                               std::vector<double> rho128)
    : m_speakerId(std::move(speakerId)),
      m_chunkIndex(chunkIndex),
      m_speakerIndex(speakerIndex),
      m_startTimeSeconds(startTimeSeconds),
      m_endTimeSeconds(endTimeSeconds),
      m_embedding256(std::move(embedding256)),
      m_rho128(std::move(rho128))
{
}

nlohmann::json ChunkEmbedding::toJson() const
{
    nlohmann::json json = nlohmann::json::object();
    json["speakerId"] = m_speakerId;
    json["chunkIndex"] = m_chunkIndex;
    json["speakerIndex"] = m_speakerIndex;
    json["startTimeSeconds"] = m_startTimeSeconds;
    json["endTimeSeconds"] = m_endTimeSeconds;
    json["embedding256"] = m_embedding256;
    json["rho128"] = m_rho128;
    return json;
}

std::expected<ChunkEmbedding, std::string> ChunkEmbedding::fromJson(const nlohmann::json& json)
{
    Reader reader{json, {}};
    auto speakerId = reader.text("speakerId");
    const auto chunkIndex = reader.integer("chunkIndex");
    const auto speakerIndex = reader.integer("speakerIndex");
    const auto start = reader.number("startTimeSeconds");
    const auto end = reader.number("endTimeSeconds");
    auto embedding = reader.numbers<float>("embedding256");
    auto rho = reader.numbers<double>("rho128");
    if (!reader.error.empty()) return std::unexpected(reader.error);
    return ChunkEmbedding(std::move(speakerId), chunkIndex, speakerIndex, start, end, std::move(embedding),
                          std::move(rho));
}

PipelineTimings::PipelineTimings(double modelCompilationSeconds, double audioLoadingSeconds, double segmentationSeconds,
                                 double embeddingExtractionSeconds, double speakerClusteringSeconds,
                                 double postProcessingSeconds)
    : m_stages{modelCompilationSeconds,    audioLoadingSeconds,      segmentationSeconds,
               embeddingExtractionSeconds, speakerClusteringSeconds, postProcessingSeconds},
      m_totalInferenceSeconds((segmentationSeconds + embeddingExtractionSeconds) + speakerClusteringSeconds),
      m_totalProcessingSeconds(((((modelCompilationSeconds + audioLoadingSeconds) + segmentationSeconds)
                                 + embeddingExtractionSeconds)
                                + speakerClusteringSeconds)
                               + postProcessingSeconds)
{
}

std::map<std::string, double> PipelineTimings::stagePercentages() const
{
    std::map<std::string, double> percentages;
    if (!(m_totalProcessingSeconds > 0)) return percentages;
    for (std::size_t i = 0; i < kStageNames.size(); ++i)
        percentages[std::string(kStageNames[i])] = m_stages[i] / m_totalProcessingSeconds * 100;
    return percentages;
}

std::string PipelineTimings::bottleneckStage() const
{
    std::size_t best = 0;
    for (std::size_t i = 1; i < kStageNames.size(); ++i)
        if (m_stages[i] > m_stages[best]) best = i;
    return std::string(kStageNames[best]);
}

nlohmann::json PipelineTimings::toJson() const
{
    nlohmann::json json = nlohmann::json::object();
    for (std::size_t i = 0; i < kStageKeys.size(); ++i) json[std::string(kStageKeys[i])] = m_stages[i];
    json["totalInferenceSeconds"] = m_totalInferenceSeconds;
    json["totalProcessingSeconds"] = m_totalProcessingSeconds;
    return json;
}

std::expected<PipelineTimings, std::string> PipelineTimings::fromJson(const nlohmann::json& json)
{
    Reader reader{json, {}};
    PipelineTimings timings;
    for (std::size_t i = 0; i < kStageKeys.size(); ++i) timings.m_stages[i] = reader.number(kStageKeys[i]);
    timings.m_totalInferenceSeconds = reader.number("totalInferenceSeconds");
    timings.m_totalProcessingSeconds = reader.number("totalProcessingSeconds");
    if (!reader.error.empty()) return std::unexpected(reader.error);
    return timings;
}

std::string userMessage(const DiarizationFailure& failure)
{
    return std::visit([](const auto& error) { return error.userMessage(); }, failure);
}

}  // namespace vocalbrook
