#include "ASRPerformanceMetrics.h"

#include "NumberText.h"
#include "Vocalbrook/Shared/BoundedJson.h"

#include <nlohmann/json.hpp>

namespace vocalbrook {

std::string ASRPerformanceMetrics::summary() const
{
    using numbertext::fixed;
    std::string text = "Performance Metrics:\n";
    text += "- Preprocessor: " + fixed(preprocessorTime, 3) + "s\n";
    text += "- Encoder: " + fixed(encoderTime, 3) + "s\n";
    text += "- Decoder: " + fixed(decoderTime, 3) + "s\n";
    text += "- Total: " + fixed(totalProcessingTime, 3) + "s\n";
    text += "- RTFx: " + fixed(rtfx, 1) + "x real-time\n";
    text += "- Peak Memory: " + fixed(peakMemoryMB, 1) + " MB\n";
    text += "- GPU Utilization: " + (gpuUtilization ? fixed(*gpuUtilization, 1) + "%" : std::string("N/A"));
    return text;
}

void to_json(nlohmann::json& document, const ASRPerformanceMetrics& metrics)
{
    document = nlohmann::json{
        {"preprocessorTime", metrics.preprocessorTime},
        {"encoderTime", metrics.encoderTime},
        {"decoderTime", metrics.decoderTime},
        {"totalProcessingTime", metrics.totalProcessingTime},
        {"rtfx", metrics.rtfx},
        {"peakMemoryMB", metrics.peakMemoryMB},
    };
    if (metrics.gpuUtilization) document["gpuUtilization"] = *metrics.gpuUtilization;
}

void from_json(const nlohmann::json& document, ASRPerformanceMetrics& metrics)
{
    ASRPerformanceMetrics decoded;
    decoded.preprocessorTime = document.at("preprocessorTime").get<double>();
    decoded.encoderTime = document.at("encoderTime").get<double>();
    decoded.decoderTime = document.at("decoderTime").get<double>();
    decoded.totalProcessingTime = document.at("totalProcessingTime").get<double>();
    decoded.rtfx = document.at("rtfx").get<float>();
    decoded.peakMemoryMB = document.at("peakMemoryMB").get<float>();
    if (const auto found = document.find("gpuUtilization"); found != document.end() && !found->is_null()) {
        decoded.gpuUtilization = found->get<float>();
    }
    metrics = decoded;
}

std::string encodeMetrics(const ASRPerformanceMetrics& metrics)
{
    return nlohmann::json(metrics).dump();
}

std::expected<ASRPerformanceMetrics, MetricsDecodingError> decodeMetrics(std::string_view json)
{
    const nlohmann::json document = vocalbrook::parseJson(json);
    if (document.is_discarded() || !document.is_object())
        return std::unexpected(MetricsDecodingError{"not a JSON object"});
    try {
        return document.get<ASRPerformanceMetrics>();
    } catch (const nlohmann::json::exception& failure) {
        return std::unexpected(MetricsDecodingError{failure.what()});
    }
}

}  // namespace vocalbrook
