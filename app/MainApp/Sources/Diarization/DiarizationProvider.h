#pragma once

#include "Diarization/DiarizationResult.h"
#include "Inference/PinnedModelRuntime.h"
#include "Settings/Store/SettingsValueTypes.h"
#include "Support/CancellationToken.h"

#include <qcoro/qcorotask.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

// An engine's own failure (unreadable audio, no speech, a model that would not load or run),
// with the engine's description unchanged.
struct DiarizationEngineError {
    std::string description;
    std::string userMessage() const { return description; }
    friend bool operator==(const DiarizationEngineError&, const DiarizationEngineError&) = default;
};

// What a diarization run can fail with: the service's own errors, the pinned-model installer's,
// or the engine's.
using DiarizerFailure = std::variant<DiarizationError, PinnedModelStoreError, DiarizationEngineError>;
std::string userMessage(const DiarizerFailure& failure);
// Whether the run stopped because its token was cancelled.
bool isCancellation(const DiarizerFailure& failure);

template <class T>
using DiarizerOutcome = std::expected<T, DiarizerFailure>;

// A diarization engine as the pipeline, speaker repair and re-analysis see it. One caller at a
// time: calls on one object must not overlap.
class DiarizationProvider {
public:
    virtual ~DiarizationProvider() = default;
    // Loads and configures models early; run() prepares by itself.
    virtual QCoro::Task<DiarizerOutcome<void>> prepare(SpeakerCountConstraint speakerCount) = 0;
    // Diarizes one 16 kHz mono file. A cancelled token ends the run with
    // DiarizationError::Kind::cancelled as soon as the engine notices.
    virtual QCoro::Task<DiarizerOutcome<DiarizationResult>> run(std::filesystem::path audioPath,
                                                                 SpeakerCountConstraint speakerCount,
                                                                 std::string meetingTitle, CancellationToken cancel) = 0;
    // Which engine runs; none when the provider does not say.
    virtual std::optional<DiarizerMode> engineMode() const noexcept { return std::nullopt; }
};
