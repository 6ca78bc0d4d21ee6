#include "Meetings/SpeakerRepair/SpeakerTrackAnalysis.h"

#include "ASR/TranscribingEngine.h"
#include "Capture/CaptureEvidence.h"
#include "Diarization/DiarizationProcess.h"
#include "Naming/DraftNameCarryOver.h"

#include <QUuid>

#include <algorithm>

ReanalysisFailure ReanalysisFailure::from(const DiarizerFailure& failure)
{
    if (isCancellation(failure)) {
        return cancellation();
    }
    ReanalysisFailure out {userMessage(failure)};
    if (const auto* diarization = std::get_if<DiarizationError>(&failure)) {
        out.diarization = *diarization;
    }
    return out;
}

namespace SpeakerTrackAnalysis {

std::string failureMessage(const ReanalysisFailure& failure, std::size_t currentSpeakerCount)
{
    if (failure.diarization && failure.diarization->kind == DiarizationError::Kind::speakerCountMismatch) {
        return "Re-analysis found " + std::to_string(failure.diarization->actual) + " voices instead of "
               + std::to_string(failure.diarization->count) + ". Your current " + std::to_string(currentSpeakerCount)
               + "-speaker result is unchanged.";
    }
    return failure.message;
}

namespace {

QCoro::Task<std::expected<DiarizationResult, ReanalysisFailure>> runOne(std::shared_ptr<DiarizationProvider> diarizer,
                                                                        std::filesystem::path file,
                                                                        SpeakerCountConstraint constraint,
                                                                        CancellationToken cancel)
{
    auto awaited1 = diarizer->run(std::move(file), constraint, std::string(), cancel);
    auto result = co_await std::move(awaited1);
    if (!result) {
        co_return std::unexpected(ReanalysisFailure::from(result.error()));
    }
    if (cancel.isCancelled()) {
        co_return std::unexpected(ReanalysisFailure::cancellation());
    }
    co_return std::move(*result);
}

std::shared_ptr<const DiarizationResult> shared(DiarizationResult result)
{
    return std::make_shared<const DiarizationResult>(std::move(result));
}

}  // namespace

QCoro::Task<std::expected<DiarizationRun, ReanalysisFailure>> analyze(PreparedSpeakerRepairAudio audio,
                                                                     SpeakerCountConstraint constraint,
                                                                     std::shared_ptr<DiarizationProvider> diarizer,
                                                                     bool micOnly, std::function<bool()> diarizeMic,
                                                                     CancellationToken cancel)
{
    if (!audio.app || !audio.mic) {
        SpeakerCountConstraint used = constraint;
        if (micOnly && !diarizeMic()) {
            used = SpeakerCountConstraint::exactTotal(1);
        }
        auto awaited2 = runOne(diarizer, audio.mix, used, cancel);
        auto result = co_await std::move(awaited2);
        if (!result) {
            co_return std::unexpected(result.error());
        }
        if (micOnly && !diarizeMic()) {
            *result = DiarizationProcess::collapseToSingleSpeaker(*result);
        }
        co_return DiarizationRun {nullptr, nullptr, shared(std::move(*result))};
    }
    const SpeakerCountConstraint micConstraint = constraint.isAutomatic() ? SpeakerCountConstraint::automatic()
                                                                           : SpeakerCountConstraint::exactTotal(1);
    auto awaited3 = runOne(diarizer, *audio.mic, micConstraint, cancel);
    auto mic = co_await std::move(awaited3);
    if (!mic) {
        co_return std::unexpected(mic.error());
    }
    if (!diarizeMic()) {
        *mic = DiarizationProcess::collapseToSingleSpeaker(*mic);
    }
    SpeakerCountConstraint appConstraint = SpeakerCountConstraint::automatic();
    if (constraint.exactly) {
        const int micSpeakers = static_cast<int>(mic->speakerCount());
        const int rest = *constraint.exactly - micSpeakers;
        if (rest <= 0) {
            co_return std::unexpected(ReanalysisFailure::from(
                DiarizationError::speakerCountMismatch(*constraint.exactly, micSpeakers)));
        }
        appConstraint = SpeakerCountConstraint::exactTotal(rest);
    }
    auto awaited4 = runOne(diarizer, *audio.app, appConstraint, cancel);
    auto app = co_await std::move(awaited4);
    if (!app) {
        co_return std::unexpected(app.error());
    }
    DiarizationResult merged = DiarizationProcess::mergeDualTrackDiarization(*app, *mic);
    merged.requestedSpeakerCount = constraint;
    if (constraint.exactly && static_cast<int>(merged.speakerCount()) != *constraint.exactly) {
        co_return std::unexpected(ReanalysisFailure::from(
            DiarizationError::speakerCountMismatch(*constraint.exactly, static_cast<int>(merged.speakerCount()))));
    }
    co_return DiarizationRun {shared(std::move(*app)), shared(std::move(*mic)), shared(std::move(merged))};
}

QCoro::Task<std::expected<std::vector<TranscriptSourceSegmentRow>, ReanalysisFailure>> transcribeLegacy(
    TranscribingEngine& engine, PreparedSpeakerRepairAudio audio, std::string meetingID, CancellationToken cancel)
{
    std::vector<std::pair<TimestampedSegment, TranscriptSourceTrack>> tagged;
    const auto add = [&](std::vector<TimestampedSegment> segments, TranscriptSourceTrack track) {
        for (auto& segment : segments) {
            tagged.emplace_back(std::move(segment), track);
        }
    };
    if (audio.app && audio.mic) {
        auto awaited5 = engine.transcribeSegments(*audio.app, cancel);
        auto app = co_await std::move(awaited5);
        if (!app) {
            co_return std::unexpected(ReanalysisFailure {app.error().userMessage()});
        }
        add(std::move(*app), TranscriptSourceTrack::app);
        auto awaited6 = engine.transcribeSegments(*audio.mic, cancel);
        auto mic = co_await std::move(awaited6);
        if (!mic) {
            co_return std::unexpected(ReanalysisFailure {mic.error().userMessage()});
        }
        add(std::move(*mic), TranscriptSourceTrack::mic);
    } else {
        auto awaited7 = engine.transcribeSegments(audio.mix, cancel);
        auto mix = co_await std::move(awaited7);
        if (!mix) {
            co_return std::unexpected(ReanalysisFailure {mix.error().userMessage()});
        }
        add(std::move(*mix), TranscriptSourceTrack::single);
    }
    if (cancel.isCancelled()) {
        co_return std::unexpected(ReanalysisFailure::cancellation());
    }
    std::ranges::stable_sort(tagged, {}, [](const auto& entry) { return entry.first.start; });
    std::vector<TranscriptSourceSegmentRow> rows;
    rows.reserve(tagged.size());
    for (const auto& [segment, track] : tagged) {
        rows.push_back({meetingID, static_cast<std::int64_t>(rows.size()), segment.start, segment.end, segment.text, track});
    }
    co_return rows;
}

SpeakerNamingData makeNamingData(const MeetingRow& meeting, const DiarizationRun& run,
                                 const PreparedSpeakerRepairAudio& audio, const std::optional<SpeakerNamingData>& prior,
                                 const std::map<std::string, std::string>& drafts, const VoiceMatch& match)
{
    SpeakerNamingData data;
    data.jobID = QUuid::createUuid();
    data.meetingTitle = meeting.title;
    if (run.combined) {
        const DiarizationResult& combined = *run.combined;
        for (const auto& segment : combined.segments) {
            data.segments.push_back({segment.start, segment.end, segment.speaker});
        }
        data.speakingTimes = combined.speakingTimes;
        data.chunkEmbeddings = combined.chunkEmbeddings;
        data.embeddings = combined.embeddings.value_or(std::map<std::string, std::vector<float>> {});
    }
    if (match) {
        data.mapping = match(data.embeddings);
    }
    if (prior) {
        for (const auto& [key, name] : DraftNameCarryOver::matchDraftNames(prior->embeddings, data.embeddings, drafts, 0.3F)) {
            data.mapping[key] = name;
        }
    }
    for (const auto& [key, seconds] : data.speakingTimes) {
        data.mapping.try_emplace(key, key);
    }
    if (prior && prior->singleSourceTrack) {
        data.singleSourceTrack = prior->singleSourceTrack;
    } else if (const auto evidence = CaptureEvidenceCodec::decode(meeting.captureEvidenceJSON)) {
        auto sources = evidence->retained;
        if (evidence->mixSources) {
            sources.insert(evidence->mixSources->begin(), evidence->mixSources->end());
        }
        if (sources.size() == 1) {
            data.singleSourceTrack = *sources.begin() == CaptureEvidence::Source::mic ? TranscriptSourceTrack::mic
                                                                                      : TranscriptSourceTrack::app;
        }
    }
    data.audioPath = audio.mix;
    data.storedAudio["mix16k"] = audio.mix;
    if (audio.app) {
        data.storedAudio["app16k"] = *audio.app;
    }
    if (audio.mic) {
        data.storedAudio["mic16k"] = *audio.mic;
    }
    data.isDualSource = std::ranges::any_of(data.speakingTimes, [](const auto& entry) {
        return entry.first.starts_with("R_") || entry.first.starts_with("M_");
    });
    data.micDelay = 0;
    data.analysisState = SpeakerAnalysisState::idle();
    data.revision = QUuid::createUuid();
    return data;
}

}  // namespace SpeakerTrackAnalysis
