#pragma once

#include "Support/ModelFailure.h"

#include <nlohmann/json_fwd.hpp>

#include <QObject>

#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One recognised word with its span; the end is capped 2 s after the start.
struct WordStamp {
    std::string word;
    double start = 0.0;  // seconds
    double end = 0.0;
    std::optional<float> confidence;  // mean of the word's token confidences
    friend bool operator==(const WordStamp&, const WordStamp&) = default;
};

// One transcript segment, as every later stage and the meetings database store it.
struct TimestampedSegment {
    double start = 0.0;  // seconds
    double end = 0.0;
    std::string text;
    std::string speaker;  // empty until speakers are labelled
    std::vector<WordStamp> words;
    std::optional<double> speechOverlap;  // seconds of the segment inside detected speech, once measured
    friend bool operator==(const TimestampedSegment&, const TimestampedSegment&) = default;
};

// "words" always written, "confidence" and "speechOverlap" only when present.
void to_json(nlohmann::json& document, const WordStamp& word);
void from_json(const nlohmann::json& document, WordStamp& word);
void to_json(nlohmann::json& document, const TimestampedSegment& segment);
void from_json(const nlohmann::json& document, TimestampedSegment& segment);

struct SegmentDecodingError {
    std::string detail;
    std::string userMessage() const { return "A transcript segment couldn't be read: " + detail; }
    friend bool operator==(const SegmentDecodingError&, const SegmentDecodingError&) = default;
};
std::string encodeSegment(const TimestampedSegment& segment);
std::expected<TimestampedSegment, SegmentDecodingError> decodeSegment(std::string_view json);

// The application's recognition error. The recogniser's own errors travel in recognitionFailed
// with their description unchanged.
struct TranscriptionError {
    enum class Kind {
        modelNotLoaded,
        streamingNotSupported,
        recognitionFailed,
    };
    Kind kind = Kind::modelNotLoaded;
    std::string detail;  // recognitionFailed: the recogniser's description
    std::optional<ModelFailure> cause;  // modelNotLoaded: why, once a load was tried

    static TranscriptionError modelNotLoaded(std::optional<ModelFailure> cause = std::nullopt)
    {
        return {.kind = Kind::modelNotLoaded, .detail = {}, .cause = cause};
    }
    static TranscriptionError streamingNotSupported() { return {.kind = Kind::streamingNotSupported, .detail = {}, .cause = {}}; }
    static TranscriptionError recognitionFailed(std::string description)
    {
        return {.kind = Kind::recognitionFailed, .detail = std::move(description), .cause = {}};
    }
    std::string userMessage() const;
    friend bool operator==(const TranscriptionError&, const TranscriptionError&) = default;
};

std::ostream& operator<<(std::ostream& os, const TranscriptionError& error);

namespace EngineModel {
Q_NAMESPACE
enum class State {
    unloaded,
    downloading,
    loading,
    loaded,
};
Q_ENUM_NS(State)
}  // namespace EngineModel

using EngineModelState = EngineModel::State;
std::string_view toString(EngineModelState state) noexcept;  // the case name
std::ostream& operator<<(std::ostream& os, EngineModelState state);
