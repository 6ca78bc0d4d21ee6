#pragma once

// What the queue and the speaker naming session hand each other, and the services the queue
// is built with that other areas provide (diarizer, speech gate, voice matcher). The queue
// only stores and passes these on, so they are reached through small interfaces here.

#include "ASR/TranscriptSegments.h"
#include "Diarization/DiarizationResult.h"
#include "Meetings/Database/OutputProvenance.h"
#include "Meetings/Database/RecordingStoreIngested.h"
#include "Meetings/Database/SpeakerReview.h"
#include "Meetings/Database/Workspace.h"
#include "Naming/Voices/RecognitionEvent.h"
#include "Naming/Voices/SpeakerMatcher.h"
#include "Settings/Store/SettingsValueTypes.h"

#include <QUuid>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class DiarizationProvider;  // the diarization service's
class SpeechGating;  // the voice-activity detector's
class TerminologyProcessedTranscript;  // the dictionary pass's
class MeetingsDatabase;
struct PipelineJob;
struct MeetingRow;

// One job's speaker separation: the other application's track, the microphone track and both
// together; each may be missing.
struct DiarizationRun {
    std::shared_ptr<const DiarizationResult> app {};
    std::shared_ptr<const DiarizationResult> mic {};
    std::shared_ptr<const DiarizationResult> combined {};
    friend bool operator==(const DiarizationRun&, const DiarizationRun&) = default;
};

enum class SpeakerAnalysisStage { preparingAudio, transcribingRecording, analyzingVoices };

// Progress of a speaker (re-)analysis of one payload.
struct SpeakerAnalysisState {
    enum class Kind { idle, analyzing, succeeded, failed };
    Kind kind = Kind::idle;
    SpeakerAnalysisStage stage = SpeakerAnalysisStage::analyzingVoices;  // analyzing
    std::int64_t previousCount = 0;  // succeeded: speakers before the run
    std::string message {};  // failed

    static SpeakerAnalysisState idle() { return {}; }
    static SpeakerAnalysisState analyzing(SpeakerAnalysisStage stage) { return {Kind::analyzing, stage, 0, {}}; }
    static SpeakerAnalysisState succeeded(std::int64_t previousCount)
    {
        return {Kind::succeeded, SpeakerAnalysisStage::analyzingVoices, previousCount, {}};
    }
    static SpeakerAnalysisState failed(std::string message)
    {
        return {Kind::failed, SpeakerAnalysisStage::analyzingVoices, 0, std::move(message)};
    }
    friend bool operator==(const SpeakerAnalysisState& a, const SpeakerAnalysisState& b)
    {
        switch (a.kind) {
        case Kind::idle:
            return b.kind == Kind::idle;
        case Kind::analyzing:
            return b.kind == Kind::analyzing && a.stage == b.stage;
        case Kind::succeeded:
            return b.kind == Kind::succeeded && a.previousCount == b.previousCount;
        case Kind::failed:
            return b.kind == Kind::failed && a.message == b.message;
        }
        return false;
    }
};

// The naming payload of one job that waits for names; name resolution fills it after the
// speakers were separated.
struct SpeakerNamingData {
    struct Segment {
        double start = 0;
        double end = 0;
        std::string speaker;
        friend bool operator==(const Segment&, const Segment&) = default;
    };
    struct TrackDiarization {
        std::vector<Segment> app;
        std::vector<Segment> mic;
        friend bool operator==(const TrackDiarization&, const TrackDiarization&) = default;
    };

    QUuid jobID;
    std::string meetingTitle;
    std::map<std::string, std::string> mapping {};  // speaker key → name
    std::map<std::string, std::filesystem::path> storedAudio {};  // artifact kind → working file
    std::map<std::string, double> speakingTimes {};
    std::map<std::string, std::vector<float>> embeddings {};
    std::optional<std::map<std::string, std::string>> draftNames {};
    std::optional<std::filesystem::path> audioPath {};
    std::vector<Segment> segments {};
    std::vector<TimestampedSegment> transcriptSegments {};
    std::optional<TrackDiarization> trackDiarization {};
    std::vector<DiarizationChunkEmbedding> chunkEmbeddings {};
    bool isDualSource = false;
    std::optional<TranscriptSourceTrack> singleSourceTrack {};
    double micDelay = 0;
    SpeakerAnalysisState analysisState {};
    QUuid revision {};
    friend bool operator==(const SpeakerNamingData&, const SpeakerNamingData&) = default;
};

// The known-voice matcher of a workspace.
using SpeakerMatcherFactory = std::function<std::shared_ptr<SpeakerMatcher>(const WorkspaceID&)>;
// Builds a matcher over the voices of a database's workspace: threshold, confidence margin.
using SpeakerMatcherMaker = std::function<std::shared_ptr<SpeakerMatcher>(
    std::shared_ptr<MeetingsDatabase>, const WorkspaceID&, float threshold, float confidenceMargin)>;

using DiarizationFactory = std::function<std::shared_ptr<DiarizationProvider>()>;
using DiarizationFactoryWithMode = std::function<std::shared_ptr<DiarizationProvider>(DiarizerMode)>;

// What a job produced while it ran: kept until the job is removed, cancelled or fails.
struct PipelineJobResults {
    std::shared_ptr<const TerminologyProcessedTranscript> terminologyTranscript {};
    std::optional<std::string> finalTranscript {};
    bool unsavedTranscript = false;  // the final transcript has not reached the meeting yet
    std::optional<OutputProvenance> finalTranscriptProvenance {};
    std::optional<std::string> generatedProtocol {};
    std::optional<std::int64_t> protocolSourceRevision {};
    std::optional<OutputProvenance> generatedProtocolProvenance {};
    std::optional<std::string> suggestedTitle {};
    std::optional<OutputProvenance> suggestedTitleProvenance {};
    std::optional<std::string> protocolTemplate {};
    std::optional<std::string> protocolLanguage {};
    std::optional<std::vector<TimestampedSegment>> sourceSegments {};
    std::optional<DiarizationRun> diarizationRun {};
    friend bool operator==(const PipelineJobResults&, const PipelineJobResults&) = default;
};

// The naming session as the queue uses it.
class SpeakerNamingCoordinator {
public:
    virtual ~SpeakerNamingCoordinator() = default;
    virtual std::optional<SpeakerNamingData> namingData(const QUuid& jobID) const = 0;
    // Forgets the job's naming data and suggestions, removes its working-audio sidecars and
    // reports the files it settled through the queue's workingAudioSettled; with a slug, also
    // the naming session saved for it unless that one is marked for clean-up.
    virtual void removeNamingData(const QUuid& jobID, const std::optional<std::string>& slug) = 0;
    // Whether naming data is saved under the slug.
    virtual QCoro::Task<bool> hasSavedNamingData(std::string slug) = 0;

    // What name resolution hands the session; a session that keeps nothing lets every job go on.
    // Persists the payload for the meeting; a failure becomes a job warning there.
    virtual void saveNamingData(const SpeakerNamingData& data, const std::string& slug);
    // Keeps the payload with what was suggested, so the job pauses for names.
    virtual void holdForNaming(SpeakerNamingData data, std::map<std::string, std::string> suggested,
                               std::map<std::string, std::vector<TopCandidate>> topCandidates);
    // Writes the outcome of each speaker's recognition to the recognition log.
    virtual void recordRecognition(const std::map<std::string, std::string>& suggested,
                                   const std::map<std::string, std::string>& userMapping,
                                   const std::map<std::string, std::vector<TopCandidate>>& topCandidates,
                                   const QUuid& jobID, const std::string& title,
                                   std::optional<RecognitionAction> forcedAction);
    // Once the recording's files are stored: the payload points at them and is saved again.
    virtual void applyStoredTracks(const QUuid& jobID, const std::string& slug, const RecordingStoreIngested& stored);
    // At launch: the payload saved under the slug waits again; false when there is none.
    virtual bool restore(const QUuid& jobID, const std::string& slug);
    // Jobs that waited longer than `maxAge` seconds go on with the names they have.
    virtual void cleanupStalePending(const std::vector<PipelineJob>& pendingJobs, double maxAge);
    // Whether the job's speakers are being analysed again while it waits for names (its state
    // reads diarizing meanwhile, though no processing pass holds it).
    virtual bool isReanalysing(const QUuid& jobID) const;
};

// The queue as the naming session calls back into it.
class SpeakerNamingSessionDelegate {
public:
    virtual ~SpeakerNamingSessionDelegate() = default;
    virtual void setTranscript(const std::string& transcript, const QUuid& jobID) = 0;
    virtual void setNamingMetadata(const QUuid& jobID, const std::optional<std::string>& slug,
                                   std::optional<DiarizerMode> usedDiarizerMode) = 0;
    virtual void setDiarizationRun(DiarizationRun run, const QUuid& jobID) = 0;
    virtual QCoro::Task<std::expected<void, SpeakerReviewSaveError>> saveSpeakerReview(
        QUuid jobID, std::vector<SpeakerReviewRecord> records) = 0;
    // The transcript text that was stored.
    virtual QCoro::Task<std::expected<std::string, SpeakerReviewSaveError>> commitSpeakerConfirmation(
        QUuid jobID, std::string transcript, std::vector<SpeakerReviewRecord> records) = 0;
    virtual void workingAudioSettled(const QUuid& jobID, const std::set<std::string>& relativePaths) = 0;
};

// What the queue builds its naming session from.
struct SpeakerNamingSessionServices {
    SpeakerNamingSessionDelegate* delegate = nullptr;  // the queue; outlives the session
    std::shared_ptr<MeetingsDatabase> meetings {};
    std::optional<std::filesystem::path> outputDir {};
    SpeakerMatcherFactory matcherFactory {};
    DiarizationFactory diarizationFactory {};
    DiarizationFactoryWithMode diarizationFactoryWithMode {};
    bool diarizeMicTrack = true;
};
using SpeakerNamingSessionFactory =
    std::function<std::unique_ptr<SpeakerNamingCoordinator>(const SpeakerNamingSessionServices&)>;

// Turn and correction rows for a transcript text of a meeting.
struct StructuredTranscript {
    std::vector<TranscriptTurnRow> turns;
    std::vector<TranscriptCorrectionRow> corrections;
};
