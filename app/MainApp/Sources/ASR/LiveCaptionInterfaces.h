#pragma once

#include "AudioUtilities.h"

#include <Vocalbrook/VAD/VadTypes.h>

#include <qcoro/qcorotask.h>

#include <expected>
#include <optional>
#include <string>
#include <vector>

// Why a caption recogniser or boundary detector call failed: the lower layer's description.
struct CaptionRecognitionError {
    std::string description;
    std::string userMessage() const { return description; }
    friend bool operator==(const CaptionRecognitionError&, const CaptionRecognitionError&) = default;
};

// One channel's live-caption pipeline; calls run one at a time.
class LiveCaptionPipeline {
public:
    virtual ~LiveCaptionPipeline() = default;
    virtual QCoro::Task<> ingest(audiotap::LiveAudioBuffer buffer) = 0;
    virtual QCoro::Task<> flush() = 0;
};

// The multilingual recogniser a Nemotron caption session drives; calls run one at a time.
class NemotronStreamingAsrManaging {
public:
    virtual ~NemotronStreamingAsrManaging() = default;
    virtual QCoro::Task<std::expected<void, CaptionRecognitionError>> prepare() = 0;
    virtual QCoro::Task<std::expected<void, CaptionRecognitionError>> process(std::vector<float> samples) = 0;
    virtual std::optional<std::string> latestTranscript() = 0;
    virtual QCoro::Task<std::expected<std::string, CaptionRecognitionError>> finish() = 0;
    virtual QCoro::Task<> reset() = 0;
};

// Where speech starts and ends in a caption stream; calls run one at a time.
class UtteranceBoundaryDetecting {
public:
    virtual ~UtteranceBoundaryDetecting() = default;
    virtual QCoro::Task<std::expected<std::optional<vocalbrook::VadStreamEvent::Kind>, CaptionRecognitionError>>
    boundary(std::vector<float> samples) = 0;
    virtual QCoro::Task<> reset() = 0;
};
