#pragma once

#include "Vocalbrook/ASR/Parakeet/ASRError.h"
#include "Vocalbrook/Shared/AudioFormat.h"
#include "Vocalbrook/Shared/Download/Repo.h"
#include "Vocalbrook/Shared/MLModel.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

namespace streamingModelVariant {
// Every case in declaration order (the 320 ms Unified variant before the 640 ms one).
std::span<const StreamingModelVariant> allCases() noexcept;
// "parakeet-eou-320ms", "nemotron-560ms", "parakeet-unified-offline-15s", …
std::string_view rawValue(StreamingModelVariant variant) noexcept;
// Exactly one of the eleven raw values, compared whole and case-sensitively.
std::optional<StreamingModelVariant> fromRawValue(std::string_view rawValue) noexcept;
}  // namespace streamingModelVariant

// The model family a variant belongs to.
enum class StreamingEngineFamily { parakeetEou, nemotron, parakeetUnified };
std::string_view rawValue(StreamingEngineFamily family) noexcept;  // "parakeet-eou", "nemotron", "parakeet-unified"
std::optional<StreamingEngineFamily> streamingEngineFamilyFromRawValue(std::string_view rawValue) noexcept;
std::ostream& operator<<(std::ostream& os, StreamingEngineFamily family);


// The three window sizes of the end-of-utterance model, with every number that depends on them
// (samples at 16 kHz). The 320 ms size reads a 630 ms window with a 9-frame pre-cache.
enum class StreamingChunkSize { ms160, ms320, ms1280 };

namespace streamingChunkSize {
std::int64_t durationMs(StreamingChunkSize size) noexcept;      // 160, 630, 1280
std::int64_t chunkSamples(StreamingChunkSize size) noexcept;    // 2560, 10080, 20480
std::int64_t shiftSamples(StreamingChunkSize size) noexcept;    // 1280, 5120, 20480
std::int64_t melFrames(StreamingChunkSize size) noexcept;       // 17, 64, 129
std::int64_t validOutputLen(StreamingChunkSize size) noexcept;  // 2, 4, 16
std::int64_t preCacheSize(StreamingChunkSize size) noexcept;    // 16, 9, 16
std::string_view modelSubdirectory(StreamingChunkSize size) noexcept;  // "160ms", "320ms", "1280ms"
}  // namespace streamingChunkSize

std::string_view toString(StreamingChunkSize size) noexcept;
std::ostream& operator<<(std::ostream& os, StreamingChunkSize size);

// The three chunk sizes of the English Nemotron models; raw values in milliseconds.
enum class NemotronChunkSize { ms2240 = 2240, ms1120 = 1120, ms560 = 560 };

namespace nemotronChunkSize {
std::span<const NemotronChunkSize> allCases() noexcept;  // 2240, 1120, 560
std::optional<NemotronChunkSize> fromRawValue(std::int64_t rawValue) noexcept;
Repo repo(NemotronChunkSize size) noexcept;
std::string subdirectory(NemotronChunkSize size);  // "nemotron_coreml_560ms"
}  // namespace nemotronChunkSize

std::ostream& operator<<(std::ostream& os, NemotronChunkSize size);

namespace streamingModelVariant {
StreamingEngineFamily engineFamily(StreamingModelVariant variant) noexcept;
Repo repo(StreamingModelVariant variant) noexcept;
// The end-of-utterance and Nemotron variants' chunk sizes; none for the other families.
std::optional<StreamingChunkSize> eouChunkSize(StreamingModelVariant variant) noexcept;
std::optional<NemotronChunkSize> nemotronChunkSize(StreamingModelVariant variant) noexcept;
}  // namespace streamingModelVariant

// What a streaming recogniser reports when one of its operations fails.
struct StreamingAsrError {
    enum class Kind {
        modelLoadFailed,
        processingFailed,
    };

    Kind kind = Kind::processingFailed;
    std::string message;
    // The recogniser's own error, when it gave one: its sentence is `message`.
    std::optional<ASRError> asrError = std::nullopt;

    static StreamingAsrError from(ASRError error);
    static StreamingAsrError loadFailed(std::string message) { return {Kind::modelLoadFailed, std::move(message)}; }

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

// Timing details only the end-of-utterance recogniser offers.
class StreamingAsrTokenTimestampProvider {
public:
    virtual ~StreamingAsrTokenTimestampProvider() = default;
    // Start of each token emitted so far, in ms.
    virtual std::vector<std::int64_t> getTokenTimestampsMs() const = 0;
};

class StreamingAsrRawTokenProvider {
public:
    virtual ~StreamingAsrRawTokenProvider() = default;
    // The vocabulary piece of each token emitted so far.
    virtual std::vector<std::string> getRawTokenStrings() const = 0;
};

class StreamingAsrEouProvider {
public:
    virtual ~StreamingAsrEouProvider() = default;
    // Stream times in ms of the confirmed utterance ends so far.
    virtual std::vector<std::int64_t> getEouTimestampsMs() const = 0;
};

// Builds a new, not yet loaded recogniser of the variant's family; with no configuration it uses
// the family's default model configuration. Never fails. The streaming recognisers provide the
// real one; whoever makes a session hands it in.
using StreamingEngineFactory = std::function<std::shared_ptr<StreamingAsrManager>(
    StreamingModelVariant variant, std::optional<MLModelConfiguration> configuration)>;

}  // namespace vocalbrook
