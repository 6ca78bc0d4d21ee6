#pragma once

#include "Diarization/DiarizationProvider.h"
#include "Meetings/SpeakerRepair/SpeakerRepairTypes.h"

#include <QCoro/QCoroTask>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TranscribingEngine;

// Why a re-analysis stopped: a cancellation, a diarization error (whose count mismatch gets its
// own sentence), or any other failure's sentence.
struct ReanalysisFailure {
    std::string message;
    std::optional<DiarizationError> diarization {};
    bool cancelled = false;

    static ReanalysisFailure from(const DiarizerFailure& failure);
    static ReanalysisFailure cancellation() { return {{}, std::nullopt, true}; }
    friend bool operator==(const ReanalysisFailure&, const ReanalysisFailure&) = default;
};

namespace SpeakerTrackAnalysis {

// "Re-analysis found 2 voices instead of 3. Your current 4-speaker result is unchanged." for a
// count mismatch, else the failure's own sentence.
std::string failureMessage(const ReanalysisFailure& failure, std::size_t currentSpeakerCount);

// The microphone first, then the app track with what is left of an exact total; one track alone
// when the preparation has no pair. `diarizeMic` is asked each time it matters.
QCoro::Task<std::expected<DiarizationRun, ReanalysisFailure>> analyze(PreparedSpeakerRepairAudio audio,
                                                                     SpeakerCountConstraint constraint,
                                                                     std::shared_ptr<DiarizationProvider> diarizer,
                                                                     bool micOnly, std::function<bool()> diarizeMic,
                                                                     CancellationToken cancel);

// New recognition segments of an older meeting stored without them, ordered by start.
QCoro::Task<std::expected<std::vector<TranscriptSourceSegmentRow>, ReanalysisFailure>> transcribeLegacy(
    TranscribingEngine& engine, PreparedSpeakerRepairAudio audio, std::string meetingID, CancellationToken cancel);

// The naming payload of a new run: saved-voice matches, typed names carried over by voice,
// every other key its own name. `match` answers key → assigned name for the run's voices.
using VoiceMatch = std::function<std::map<std::string, std::string>(const std::map<std::string, std::vector<float>>&)>;
SpeakerNamingData makeNamingData(const MeetingRow& meeting, const DiarizationRun& run,
                                 const PreparedSpeakerRepairAudio& audio, const std::optional<SpeakerNamingData>& prior,
                                 const std::map<std::string, std::string>& drafts, const VoiceMatch& match);

}  // namespace SpeakerTrackAnalysis
