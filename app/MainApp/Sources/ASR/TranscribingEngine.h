#pragma once

#include "ASR/TranscriptSegments.h"
#include "Support/CancellationToken.h"

#include <qcoro/qcorotask.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// How the pipeline, the status views, speaker repair and the live captions hold the batch engine.
class TranscribingEngine {
public:
    virtual ~TranscribingEngine() = default;

    // The implementation's name, which tags stage timings and meeting rows.
    virtual std::string engineTypeName() const = 0;

    virtual EngineModelState modelState() const = 0;
    virtual double downloadProgress() const = 0;
    virtual std::optional<std::string> lastLoadError() const = 0;

    // Makes the model ready; never fails: callers read modelState afterwards.
    virtual QCoro::Task<> loadModel() = 0;
    // `audioPath` lies in a private folder of its caller, which also takes the engine's
    // temporary files and removes them with it.
    virtual QCoro::Task<std::expected<std::vector<TimestampedSegment>, TranscriptionError>>
    transcribeSegments(std::filesystem::path audioPath, CancellationToken cancellation = {}) = 0;
};

// The live-caption re-transcription: 16 kHz mono samples to text.
class StreamingTranscribingEngine : public TranscribingEngine {
public:
    virtual QCoro::Task<std::expected<std::string, TranscriptionError>>
    transcribeSamples(std::vector<float> samples, CancellationToken cancellation = {}) = 0;
};
