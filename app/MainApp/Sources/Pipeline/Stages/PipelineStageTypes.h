#pragma once

// What the stages of one processing pass share: the job's context, the stage errors that fail
// a job and the transcription's result.

#include "ASR/TranscriptSegments.h"
#include "Meetings/Database/OutputProvenance.h"
#include "Meetings/Database/Workspace.h"
#include "Pipeline/Queue/PipelineJob.h"
#include "Pipeline/Queue/SpeakerNamingHandOver.h"

#include <QUuid>

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// One job as the stages see it: a copy made when the pass picks the job. The live job is only
// ever reached again through `jobID`.
struct JobContext {
    QUuid jobID;
    std::string shortID;  // first 8 characters of the id, lower-case; log lines start with it
    std::string title;
    std::optional<std::filesystem::path> mixPath;
    std::optional<std::filesystem::path> appPath;
    std::optional<std::filesystem::path> micPath;
    double micDelay = 0;
    std::string slug;
    WorkspaceID workspace = WorkspaceID::personal();

    static JobContext from(const PipelineJob& job);
    static std::string shortIDOf(const QUuid& jobID);
};

// Labels, turn texts, summaries and titles are equal when their NFC forms are.
bool sameUnicodeText(std::string_view a, std::string_view b);

// The stage errors that fail a job; the sentence becomes the job's error text.
enum class PipelineError { missingMixPath, noMixAudioForDiarization };
std::string userMessage(PipelineError error);

// Why a stage stopped: a failure with the job's error text, or a cancellation.
struct StageFailure {
    enum class Kind { failed, cancelled };
    Kind kind = Kind::failed;
    std::string description;

    static StageFailure failed(std::string description) { return {Kind::failed, std::move(description)}; }
    static StageFailure of(PipelineError error) { return {Kind::failed, userMessage(error)}; }
    static StageFailure cancelled() { return {Kind::cancelled, {}}; }
    bool isCancellation() const noexcept { return kind == Kind::cancelled; }
    friend bool operator==(const StageFailure&, const StageFailure&) = default;
};

struct TranscriptionOutput {
    std::string transcript;
    std::optional<std::vector<TimestampedSegment>> cachedSegments;
    bool isDualSource = false;
    OutputProvenanceDescriptor provenanceDescriptor;
};

namespace TranscriptLines {

// The work folder of a job: "pipeline_" and the id in upper case.
std::string workFolderName(const QUuid& jobID);
// A speaker name as written into a line: line breaks become spaces and ": " becomes ":", so
// the line reads back as one turn of the same speaker.
std::string lineSafeSpeaker(std::string_view speaker);
// "[mm:ss] speaker: text", or "[h:mm:ss] …" from an hour on; no speaker part when empty.
std::string line(const TimestampedSegment& segment);
// One line per segment joined by "\n", no trailing newline.
std::string render(std::span<const TimestampedSegment> segments);

}  // namespace TranscriptLines

class RecordingStore;
struct DiarizationRun;

namespace SpeakerNameResolution {

// What the diarization stage hands name resolution besides the diarization.
struct Input {
    bool isDualSource = false;
    std::optional<TranscriptSourceTrack> singleSourceTrack {};
    bool diarizeMicTrack = true;
    std::vector<TimestampedSegment> transcriptSegments {};
    std::optional<SpeakerNamingData::TrackDiarization> trackDiarization {};
};

}  // namespace SpeakerNameResolution

namespace SpeakerLabelling {

// "mix_16k.wav" in the work folder: kept when it exists, else made from the stored mix, else
// from the stored app and microphone tracks. Blocking; the failure is the job's error text.
std::expected<std::filesystem::path, std::string> ensureMixAudio(const std::filesystem::path& workDir,
                                                                 const JobContext& context,
                                                                 const RecordingStore& store);
// One line per speaker turn; none when the run has no result that fits the job.
std::optional<std::string> renderLabeledTranscript(const DiarizationRun& run,
                                                   const std::vector<TimestampedSegment>& cachedSegments,
                                                   bool isDualSource, const std::map<std::string, std::string>& names,
                                                   const std::string& micLabel, bool diarizeMicTrack);

}  // namespace SpeakerLabelling
