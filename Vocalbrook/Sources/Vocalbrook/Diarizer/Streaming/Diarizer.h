#pragma once

#include "DiarizerTimeline.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

namespace vocalbrook {

// What a streaming diarizer's failure is, whatever the diarizer: the kind a caller acts on and
// the diarizer's own sentence.
struct DiarizerFailure {
    enum class Kind { notInitialized, cancelled, invalidInput, failed };
    Kind kind = Kind::failed;
    std::string message;

    std::string userMessage() const { return message; }
    friend bool operator==(const DiarizerFailure&, const DiarizerFailure&) = default;
};

std::string_view toString(DiarizerFailure::Kind kind) noexcept;
std::ostream& operator<<(std::ostream& os, DiarizerFailure::Kind kind);

// Samples processed, total samples, chunks run.
using DiarizerProgressCallback = std::function<void(std::int64_t, std::int64_t, std::int64_t)>;

// The common interface of the package's streaming diarizers. Every member is safe to call from
// any thread; model work checks the stop token before each step.
class Diarizer {
public:
    virtual ~Diarizer() = default;

    virtual bool isAvailable() const = 0;
    virtual std::int64_t numFramesProcessed() const = 0;
    virtual std::optional<std::int64_t> targetSampleRate() const = 0;
    virtual std::optional<double> modelFrameHz() const = 0;
    virtual std::optional<std::int64_t> numSpeakers() const = 0;
    // The diarizer's own timeline: later runs and resets change it in place.
    virtual std::shared_ptr<DiarizerTimeline> timeline() const = 0;
    virtual std::expected<void, DiarizerFailure> addAudio(std::span<const float> samples,
                                                          std::optional<double> sourceSampleRate) = 0;
    virtual std::expected<std::optional<DiarizerTimelineUpdate>, DiarizerFailure> process(std::stop_token stop = {}) = 0;
    virtual std::expected<std::optional<DiarizerTimelineUpdate>, DiarizerFailure>
    process(std::span<const float> samples, std::optional<double> sourceSampleRate, std::stop_token stop = {}) = 0;
    virtual std::expected<std::shared_ptr<DiarizerTimeline>, DiarizerFailure>
    processComplete(std::span<const float> samples, std::optional<double> sourceSampleRate,
                    std::optional<bool> keepingEnrolledSpeakers, bool finalizeOnCompletion,
                    DiarizerProgressCallback progressCallback, std::stop_token stop = {}) = 0;
    virtual std::expected<std::shared_ptr<DiarizerTimeline>, DiarizerFailure>
    processComplete(const std::filesystem::path& audioFile, std::optional<bool> keepingEnrolledSpeakers,
                    bool finalizeOnCompletion, DiarizerProgressCallback progressCallback, std::stop_token stop = {}) = 0;
    virtual void reset() = 0;
    virtual void cleanup() = 0;
    virtual std::expected<std::shared_ptr<DiarizerSpeaker>, DiarizerFailure>
    enrollSpeaker(std::span<const float> samples, std::optional<double> sourceSampleRate,
                  std::optional<std::string> name, bool overwritingAssignedSpeakerName, std::stop_token stop = {}) = 0;
    virtual std::expected<std::optional<DiarizerTimelineUpdate>, DiarizerFailure>
    finalizeSession(std::stop_token stop = {}) = 0;
};

}  // namespace vocalbrook
