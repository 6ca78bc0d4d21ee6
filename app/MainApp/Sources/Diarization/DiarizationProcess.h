#pragma once

#include "ASR/TranscriptSegments.h"
#include "Diarization/DiarizationResult.h"
#include "Diarization/SpeakerKey.h"

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// Pure functions that label transcript segments with speakers and join, move and reshape
// diarization results. No state, no settings; every sort is stable and by start alone.
namespace DiarizationProcess {

inline constexpr std::string_view remoteLabel = "Remote";
inline constexpr std::string_view unknownLabel = "UNKNOWN";

// Which tracks exist and which were diarized. `cached` is the merged two-track transcript:
// remote segments carry "Remote", microphone segments `micLabel`.
struct SingleTrack {
    std::vector<TimestampedSegment> segments;
    DiarizationResult diarization;
};
struct DualTrack {
    std::vector<TimestampedSegment> cached;
    std::string micLabel;
    DiarizationResult app;
    DiarizationResult mic;
    bool diarizeMic = false;  // false: the microphone stands for its owner alone
};
struct DualTrackAppOnly {
    std::vector<TimestampedSegment> cached;
    std::string micLabel;
    DiarizationResult app;
};
struct DualTrackMicOnly {
    std::vector<TimestampedSegment> cached;
    std::string micLabel;
    DiarizationResult mic;
};
using LabelingTopology = std::variant<SingleTrack, DualTrack, DualTrackAppOnly, DualTrackMicOnly>;

using NameMap = std::map<std::string, std::string>;

// The labelled transcript, sorted by start.
std::vector<TimestampedSegment> labelSegments(const LabelingTopology& topology, const NameMap& autoNames);
// Split where needed, each piece with its speaker, in input order.
std::vector<TimestampedSegment> assignSpeakers(const std::vector<TimestampedSegment>& transcript,
                                               const DiarizationResult& diarization);
std::vector<TimestampedSegment> splitForAttribution(const TimestampedSegment& segment,
                                                    const DiarizationResult& diarization);
// The entries of one track, keyed by the bare identifier.
NameMap unprefixNames(const NameMap& names, SpeakerKey::Track track);
std::vector<TimestampedSegment> assignSpeakersDualTrack(const std::vector<TimestampedSegment>& appSegments,
                                                        const std::vector<TimestampedSegment>& micSegments,
                                                        const DiarizationResult& appDiarization,
                                                        const DiarizationResult& micDiarization, bool diarizeMic);
// The one proper name among the microphone's names, or none.
std::optional<std::string> micOwnerName(const DiarizationResult& micDiarization);

// Unicode equality: both sides compared in NFC.
bool sameLabel(std::string_view a, std::string_view b);

// One transcript of both tracks: the microphone moved by `micDelay`, remote first on equal starts.
std::vector<TimestampedSegment> mergeDualSourceSegments(const std::vector<TimestampedSegment>& appSegments,
                                                        const std::vector<TimestampedSegment>& micSegments,
                                                        double micDelay, const std::string& micLabel);
DiarizationResult shiftSegments(const DiarizationResult& result, double offset);
// Keys prefixed "R_" (remote) and "M_" (microphone).
DiarizationResult mergeDualTrackDiarization(const DiarizationResult& appDiarization,
                                            const DiarizationResult& micDiarization);
// One speaker, the one who spoke longest, with an embedding blended by speaking time.
DiarizationResult collapseToSingleSpeaker(const DiarizationResult& result);

}  // namespace DiarizationProcess
