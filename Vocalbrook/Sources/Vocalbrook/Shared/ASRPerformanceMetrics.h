#pragma once

#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vocalbrook {

// Timings of one recognition run. Encoded with the field names as keys; gpuUtilization only when present.
struct ASRPerformanceMetrics {
    double preprocessorTime = 0.0;  // seconds
    double encoderTime = 0.0;  // seconds
    double decoderTime = 0.0;  // seconds
    double totalProcessingTime = 0.0;  // seconds
    float rtfx = 0.0f;  // times faster than real time
    float peakMemoryMB = 0.0f;
    std::optional<float> gpuUtilization;  // percent

    // Eight lines: "Performance Metrics:", then one per figure.
    std::string summary() const;

    friend bool operator==(const ASRPerformanceMetrics&, const ASRPerformanceMetrics&) = default;
};

struct MetricsDecodingError {
    std::string detail;  // which key is missing or of the wrong type
    std::string userMessage() const { return "The performance metrics couldn't be read: " + detail; }
    friend bool operator==(const MetricsDecodingError&, const MetricsDecodingError&) = default;
};

// For documents that embed the metrics (a recognition result); from_json throws nlohmann's
// errors on a missing or mistyped key, as nlohmann conversions do.
void to_json(nlohmann::json& document, const ASRPerformanceMetrics& metrics);
void from_json(const nlohmann::json& document, ASRPerformanceMetrics& metrics);

std::string encodeMetrics(const ASRPerformanceMetrics& metrics);
std::expected<ASRPerformanceMetrics, MetricsDecodingError> decodeMetrics(std::string_view json);

}  // namespace vocalbrook
