#pragma once

#include "Vocalbrook/Shared/AudioFormat.h"
#include "Vocalbrook/Shared/MLModel.h"

#include <expected>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vocalbrook {

// The selectable streaming recognisers: three families in several latencies.
enum class StreamingModelVariant {
    parakeetEou160ms,
    parakeetEou320ms,
    parakeetEou1280ms,
    nemotron2240ms,
    nemotron1120ms,
    nemotron560ms,
    parakeetUnified2080ms,
    parakeetUnified1120ms,
    parakeetUnified320ms,
    parakeetUnified640ms,
    parakeetUnifiedOffline15s,
};

std::string_view toString(StreamingModelVariant variant) noexcept;  // the case name
std::ostream& operator<<(std::ostream& os, StreamingModelVariant variant);
// "Parakeet EOU 120M (320ms)", "Nemotron 0.6B (2240ms)", …
std::string_view displayName(StreamingModelVariant variant) noexcept;

// What a streaming recogniser reports when one of its operations fails.
struct StreamingAsrError {
    enum class Kind {
        modelLoadFailed,
        processingFailed,
    };

    Kind kind = Kind::processingFailed;
    std::string message;

    std::string userMessage() const;
    friend bool operator==(const StreamingAsrError&, const StreamingAsrError&) = default;
};

std::string_view toString(StreamingAsrError::Kind kind) noexcept;
std::ostream& operator<<(std::ostream& os, const StreamingAsrError& error);

// The interface every streaming recogniser of the package offers. Implementations serialise
// their own operations; the blocking ones are called from worker threads.
class StreamingAsrManager {
public:
    virtual ~StreamingAsrManager() = default;

    virtual std::string displayName() const = 0;
    // Fetches the model set when it is missing, then loads it.
    virtual std::expected<void, StreamingAsrError> loadModels() = 0;
    // Converts the buffer to 16 kHz mono float and adds it to the recogniser's buffer.
    virtual std::expected<void, StreamingAsrError> appendAudio(const AudioPCMBuffer& buffer) = 0;
    // Runs every complete window the buffer holds.
    virtual std::expected<void, StreamingAsrError> processBufferedAudio() = 0;
    // Processes what is left and answers the final transcript.
    virtual std::expected<std::string, StreamingAsrError> finish() = 0;
    // Forgets the stream (audio, tokens, caches) and keeps the models.
    virtual std::expected<void, StreamingAsrError> reset() = 0;
    // Resets and releases the models.
    virtual void cleanup() = 0;
    // The function may be called from any thread.
    virtual void setPartialTranscriptCallback(std::function<void(std::string)> callback) = 0;
    virtual std::string getPartialTranscript() const = 0;
};

// Builds a new, not yet loaded recogniser of the variant's family; with no configuration it uses
// the family's default model configuration. Never fails. The streaming recognisers provide the
// real one; whoever makes a session hands it in.
using StreamingEngineFactory = std::function<std::shared_ptr<StreamingAsrManager>(
    StreamingModelVariant variant, std::optional<MLModelConfiguration> configuration)>;

}  // namespace vocalbrook
