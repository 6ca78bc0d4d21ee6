#pragma once

#include "Vocalbrook/Shared/MLMultiArray.h"

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>

namespace vocalbrook {

// The LS-EEND engine's one error. The payload strings are the only texts it carries; errors of
// the layers below travel in their own cases with their description unchanged.
struct LSEENDError {
    enum class Kind {
        initializationFailed,
        inferenceFailed,
        invalidInputSize,
        notInitialized,
        cancelled,
        modelFailed,  // the model runtime's, the hub's or the description decoder's own text
        audioFailed,  // the audio reader's or converter's own text
        timelineFailed,  // the timeline's own text
    };
    Kind kind = Kind::initializationFailed;
    std::string message;

    static LSEENDError initializationFailed(std::string m) { return {Kind::initializationFailed, std::move(m)}; }
    static LSEENDError inferenceFailed(std::string m) { return {Kind::inferenceFailed, std::move(m)}; }
    static LSEENDError invalidInputSize(std::string m) { return {Kind::invalidInputSize, std::move(m)}; }
    static LSEENDError notInitialized() { return {Kind::notInitialized, {}}; }
    static LSEENDError cancelled() { return {Kind::cancelled, {}}; }
    static LSEENDError modelFailed(std::string m) { return {Kind::modelFailed, std::move(m)}; }
    static LSEENDError audioFailed(std::string m) { return {Kind::audioFailed, std::move(m)}; }
    static LSEENDError timelineFailed(std::string m) { return {Kind::timelineFailed, std::move(m)}; }
    static LSEENDError sizeMismatch(std::int64_t given, std::int64_t expected)
    {
        return invalidInputSize("Input size mismatch: new=" + std::to_string(given) + " expected=" +
                                std::to_string(expected));
    }

    friend bool operator==(const LSEENDError&, const LSEENDError&) = default;
};

std::string_view toString(LSEENDError::Kind kind) noexcept;
std::ostream& operator<<(std::ostream& os, LSEENDError::Kind kind);
std::ostream& operator<<(std::ostream& os, const LSEENDError& error);

// The description of one LS-EEND model file: every size the engine uses.
struct LSEENDMetadata {
    std::int64_t chunkSize = 0;
    float frameDurationSeconds = 0;
    std::int64_t maxSpeakers = 0;
    std::int64_t sampleRate = 0;
    std::int64_t maxNspks = 0;
    std::int64_t hopLength = 0;
    std::int64_t winLength = 0;
    std::int64_t nMels = 0;
    std::int64_t contextSize = 0;
    std::int64_t subsampling = 0;
    std::int64_t convDelay = 0;
    std::int64_t nUnits = 0;
    std::int64_t nHeads = 0;
    std::int64_t encNLayers = 0;
    std::int64_t decNLayers = 0;
    std::int64_t convKernelSize = 0;

    // The JSON object (keys in snake or camel case, all sixteen required, integral sizes); sizes
    // out of range are refused with initializationFailed.
    static std::expected<LSEENDMetadata, LSEENDError> decode(std::string_view json);
    std::string encode() const;

    std::int64_t melFrames() const noexcept { return (chunkSize - 1) * subsampling + 2 * contextSize + 1; }
    std::int64_t nFFT() const noexcept;
    std::int64_t headDim() const noexcept { return nHeads == 0 ? 0 : nUnits / nHeads; }

    friend bool operator==(const LSEENDMetadata&, const LSEENDMetadata&) = default;
};

// snake_case → camelCase: words after the first get an upper-case first letter.
std::string camelCaseKey(std::string_view key);

// The six recurrent caches. Copies of the value share the arrays; copy() makes new ones.
struct LSEENDState {
    MLMultiArray::Pointer encRetKv;
    MLMultiArray::Pointer encRetScale;
    MLMultiArray::Pointer encConvCache;
    MLMultiArray::Pointer cnnWindow;
    MLMultiArray::Pointer decRetKv;
    MLMultiArray::Pointer decRetScale;

    static std::expected<LSEENDState, LSEENDError> make(const LSEENDMetadata& metadata);
    std::expected<LSEENDState, LSEENDError> copy() const;
    void copy(LSEENDState& to) const;
    void reset();
};

}  // namespace vocalbrook
