#include "Meetings/SpeakerRepair/SpeakerRepairRules.h"

#include "Capture/CaptureEvidence.h"
#include "Cleanup/TranscriptStructure.h"
#include "Diarization/DiarizationProcess.h"

#include <QString>
#include <QUuid>

#include <algorithm>
#include <set>

namespace SpeakerRepairRules {

namespace {

constexpr std::string_view unavailableText = "The original recording is unavailable. You can still rename existing speakers.";

bool hasTrackPrefix(const std::string& key)
{
    return key.starts_with("R_") || key.starts_with("M_");
}

double length(double start, double end)
{
    return std::max(0.0, end - start);
}

std::set<CaptureEvidence::Source> capturedSources(const CaptureEvidence& evidence)
{
    std::set<CaptureEvidence::Source> sources = evidence.retained;
    if (evidence.mixSources) {
        sources.insert(evidence.mixSources->begin(), evidence.mixSources->end());
    }
    return sources;
}

// The track a key's prefix names; keys without one are single-track keys.
TranscriptSourceTrack trackOfKey(const std::string& key)
{
    if (key.starts_with("R_")) {
        return TranscriptSourceTrack::app;
    }
    if (key.starts_with("M_")) {
        return TranscriptSourceTrack::mic;
    }
    return TranscriptSourceTrack::single;
}

}  // namespace

DiarizationResult rebuiltResult(std::vector<DiarizationResult::Segment> segments)
{
    DiarizationResult result;
    for (const auto& segment : segments) {
        result.speakingTimes[segment.speaker] += length(segment.start, segment.end);
    }
    result.segments = std::move(segments);
    result.embeddings = std::map<std::string, std::vector<float>> {};
    result.requestedSpeakerCount = SpeakerCountConstraint::automatic();
    return result;
}

std::optional<DiarizationRun> persistedRun(const std::vector<DiarizationSegmentRow>& segments,
                                           const std::vector<SpeakerReviewRecord>& review)
{
    if (segments.empty()) {
        return std::nullopt;
    }
    const auto resultFor = [&](TranscriptSourceTrack track) -> std::optional<DiarizationResult> {
        std::vector<DiarizationResult::Segment> found;
        for (const auto& row : segments) {
            if (row.sourceTrack != track) {
                continue;
            }
            std::string key = row.speaker;
            if (track != TranscriptSourceTrack::single && hasTrackPrefix(key)) {
                key = key.substr(2);
            }
            found.push_back({row.startSeconds, row.endSeconds, std::move(key)});
        }
        if (found.empty()) {
            return std::nullopt;
        }
        return rebuiltResult(std::move(found));
    };
    const auto unprefixedRecordOn = [&](TranscriptSourceTrack track) {
        return std::ranges::any_of(review, [track](const SpeakerReviewRecord& record) {
            return !hasTrackPrefix(record.label) && record.sourceTrack == track;
        });
    };
    const auto shared = [](DiarizationResult result) { return std::make_shared<const DiarizationResult>(std::move(result)); };

    const auto app = resultFor(TranscriptSourceTrack::app);
    const auto mic = resultFor(TranscriptSourceTrack::mic);
    if (app && mic) {
        return DiarizationRun {shared(*app), shared(*mic), shared(DiarizationProcess::mergeDualTrackDiarization(*app, *mic))};
    }
    if (app) {
        auto combined = unprefixedRecordOn(TranscriptSourceTrack::app)
                            ? *app
                            : DiarizationProcess::mergeDualTrackDiarization(*app, rebuiltResult({}));
        return DiarizationRun {shared(*app), nullptr, shared(std::move(combined))};
    }
    if (mic) {
        auto combined = unprefixedRecordOn(TranscriptSourceTrack::mic)
                            ? *mic
                            : DiarizationProcess::mergeDualTrackDiarization(rebuiltResult({}), *mic);
        return DiarizationRun {nullptr, shared(*mic), shared(std::move(combined))};
    }
    if (const auto single = resultFor(TranscriptSourceTrack::single)) {
        return DiarizationRun {nullptr, nullptr, shared(*single)};
    }
    return std::nullopt;
}

std::map<std::string, SpeakerReviewRecord> reviewByLabel(const std::vector<SpeakerReviewRecord>& review)
{
    std::map<std::string, SpeakerReviewRecord> byLabel;
    for (const auto& record : review) {
        byLabel.try_emplace(record.label, record);
    }
    return byLabel;
}

std::map<std::string, std::string> currentNames(const std::vector<DiarizationResult::Segment>& segments,
                                                const std::vector<TranscriptTurnRow>& turns)
{
    std::vector<TranscriptTurnRow> sorted = turns;
    std::ranges::stable_sort(sorted, {}, &TranscriptTurnRow::startSeconds);
    std::map<std::string, std::map<std::string, double>> votes;
    std::map<std::string, std::string> names;
    for (const auto& segment : segments) {
        names.try_emplace(segment.speaker, segment.speaker);
        const double midpoint = (segment.start + segment.end) * 0.5;
        const auto after = std::ranges::upper_bound(sorted, midpoint, {}, &TranscriptTurnRow::startSeconds);
        if (after == sorted.begin()) {
            continue;
        }
        const auto& turn = *std::prev(after);
        if (turn.speaker.empty()) {
            continue;
        }
        votes[segment.speaker][turn.speaker] += length(segment.start, segment.end);
    }
    for (const auto& [key, tally] : votes) {
        // The map walks names in code-point order, so a strict comparison keeps the first of a tie.
        const std::string* best = nullptr;
        double bestTotal = 0;
        for (const auto& [name, total] : tally) {
            if (!best || total > bestTotal) {
                best = &name;
                bestTotal = total;
            }
        }
        names[key] = *best;
    }
    return names;
}

std::map<std::string, std::string> confirmedNames(const DiarizationResult& result,
                                                  const std::map<std::string, SpeakerReviewRecord>& review,
                                                  const std::vector<TranscriptTurnRow>& turns)
{
    if (review.empty()) {
        return currentNames(result.segments, turns);
    }
    std::map<std::string, std::string> names;
    for (const auto& [key, seconds] : result.speakingTimes) {
        const auto found = review.find(key);
        names[key] = found == review.end() ? key : found->second.confirmedName;
    }
    return names;
}

std::vector<SpeakerNamingData::Segment> sampleSources(const std::vector<DiarizationResult::Segment>& spans)
{
    std::vector<SpeakerNamingData::Segment> out;
    out.reserve(spans.size());
    for (const auto& span : spans) {
        out.push_back({span.start, span.end, span.speaker});
    }
    return out;
}

std::optional<TranscriptSourceTrack> singleSourceTrack(const std::optional<std::string>& captureEvidenceJSON,
                                                       const std::vector<TranscriptSourceSegmentRow>& segments)
{
    if (const auto evidence = CaptureEvidenceCodec::decode(captureEvidenceJSON)) {
        const auto sources = capturedSources(*evidence);
        if (sources.size() == 1) {
            return *sources.begin() == CaptureEvidence::Source::mic ? TranscriptSourceTrack::mic
                                                                    : TranscriptSourceTrack::app;
        }
    }
    std::set<TranscriptSourceTrack> tracks;
    for (const auto& segment : segments) {
        tracks.insert(segment.sourceTrack);
    }
    if (tracks.size() == 1 && *tracks.begin() != TranscriptSourceTrack::single) {
        return *tracks.begin();
    }
    return std::nullopt;
}

bool micOnly(const std::optional<std::string>& captureEvidenceJSON)
{
    const auto evidence = CaptureEvidenceCodec::decode(captureEvidenceJSON);
    return evidence && capturedSources(*evidence) == std::set {CaptureEvidence::Source::mic};
}

SpeakerRepairSources resolveAudio(const std::vector<ArtifactRow>& artifacts, const std::filesystem::path& storeDir,
                                  bool includingOffloaded)
{
    const auto track = [&](ArtifactKind kind) -> std::optional<std::filesystem::path> {
        const auto row = std::ranges::find(artifacts, kind, &ArtifactRow::kind);
        if (row == artifacts.end()) {
            return std::nullopt;
        }
        std::filesystem::path file = storeDir / row->relPath;
        if (includingOffloaded && row->destinationID) {
            return file;
        }
        std::error_code error;
        return std::filesystem::exists(file, error) ? std::optional(file) : std::nullopt;
    };
    return {track(ArtifactKind::mix), track(ArtifactKind::app), track(ArtifactKind::mic)};
}

MeetingSpeakerRepairDraft existingDraft(RepairSnapshot snapshot, const std::filesystem::path& storeDir,
                                        std::optional<SpeakerNamingData> pending)
{
    const auto local = resolveAudio(snapshot.artifacts, storeDir, false);
    const auto available = resolveAudio(snapshot.artifacts, storeDir, true);
    const auto firstOf = [](const SpeakerRepairSources& sources) {
        return sources.mix ? sources.mix : sources.app ? sources.app : sources.mic;
    };

    SpeakerNamingData data;
    data.jobID = QUuid::createUuid();
    data.meetingTitle = snapshot.meeting.title;
    data.audioPath = firstOf(available);
    if (available.mix) {
        data.storedAudio["mix"] = *available.mix;
    }
    if (available.app) {
        data.storedAudio["app"] = *available.app;
    }
    if (available.mic) {
        data.storedAudio["mic"] = *available.mic;
    }
    auto run = persistedRun(snapshot.diarizationSegments, snapshot.review);
    if (run && run->combined) {
        const DiarizationResult& combined = *run->combined;
        data.mapping = confirmedNames(combined, reviewByLabel(snapshot.review), snapshot.turns);
        data.speakingTimes = combined.speakingTimes;
        data.embeddings = combined.embeddings.value_or(std::map<std::string, std::vector<float>> {});
        data.segments = sampleSources(combined.segments);
        data.chunkEmbeddings = combined.chunkEmbeddings;
        data.isDualSource = std::ranges::any_of(combined.speakingTimes,
                                                [](const auto& entry) { return hasTrackPrefix(entry.first); });
    } else {
        for (const auto& turn : snapshot.turns) {
            if (turn.speaker.empty()) {
                continue;
            }
            data.mapping[turn.speaker] = turn.speaker;
            data.speakingTimes[turn.speaker] += 1;
        }
    }
    data.singleSourceTrack = singleSourceTrack(snapshot.meeting.captureEvidenceJSON, snapshot.sourceSegments);
    data.micDelay = snapshot.review.empty() ? 0 : snapshot.review.front().micDelay;
    data.analysisState = data.audioPath ? SpeakerAnalysisState::idle() : SpeakerAnalysisState::failed(std::string(unavailableText));
    data.revision = QUuid::createUuid();

    MeetingSpeakerRepairDraft draft;
    draft.slug = snapshot.meeting.slug;
    draft.meeting = std::move(snapshot.meeting);
    draft.artifacts = std::move(snapshot.artifacts);
    draft.existingTurns = std::move(snapshot.turns);
    draft.existingCorrections = std::move(snapshot.corrections);
    draft.sourceSegments = snapshot.sourceSegments;  // the one copy: a re-analysis replaces these
    draft.existingSourceSegments = std::move(snapshot.sourceSegments);
    draft.existingDiarizationSegments = std::move(snapshot.diarizationSegments);
    draft.existingReview = std::move(snapshot.review);
    draft.run = std::move(run);
    draft.namingData = pending ? std::move(*pending) : std::move(data);
    draft.manualOnly = !firstOf(local);
    return draft;
}

std::optional<SourceEvidence> sourceEvidence(const TranscriptTurnRow& turn,
                                             const std::vector<TranscriptSourceSegmentRow>& segments)
{
    const QString text = QString::fromStdString(turn.rawText).trimmed();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    std::optional<SourceEvidence> evidence;
    bool mixed = false;
    for (const auto& segment : segments) {
        if (!(segment.startSeconds <= turn.startSeconds + 0.15 && turn.startSeconds < segment.endSeconds)) {
            continue;
        }
        const QString other = QString::fromStdString(segment.text);
        if (!other.contains(text, Qt::CaseInsensitive) && !text.contains(other, Qt::CaseInsensitive)) {
            continue;
        }
        if (!evidence) {
            evidence = SourceEvidence {segment.sourceTrack, segment.endSeconds};
        } else if (evidence->track != segment.sourceTrack) {
            mixed = true;
        } else {
            evidence->end = std::max(evidence->end, segment.endSeconds);
        }
    }
    return mixed ? std::nullopt : evidence;
}

namespace {

std::vector<TranscriptTurnRow> relabelled(const MeetingSpeakerRepairDraft& draft,
                                          const std::map<std::string, std::string>& mapping)
{
    const auto& turns = draft.existingTurns;
    const DiarizationResult& combined = *draft.run->combined;
    std::vector<std::optional<SourceEvidence>> evidence;
    evidence.reserve(turns.size());
    for (const auto& turn : turns) {
        evidence.push_back(sourceEvidence(turn, draft.sourceSegments));
    }
    std::optional<double> lastSegmentEnd;
    for (const auto& segment : combined.segments) {
        lastSegmentEnd = std::max(lastSegmentEnd.value_or(segment.end), segment.end);
    }
    const auto& priorMapping = draft.namingData.mapping;

    std::vector<TranscriptTurnRow> out = turns;
    for (std::size_t j = 0; j < turns.size(); ++j) {
        const auto& turn = turns[j];
        const auto& ev = evidence[j];
        std::optional<double> nextStart;
        for (std::size_t k = j + 1; k < turns.size(); ++k) {
            if (turns[k].startSeconds <= turn.startSeconds) {
                continue;
            }
            if (ev && (!evidence[k] || evidence[k]->track != ev->track)) {
                continue;
            }
            nextStart = std::min(nextStart.value_or(turns[k].startSeconds), turns[k].startSeconds);
        }
        double turnEnd = 0;
        if (ev) {
            turnEnd = nextStart ? std::min(ev->end, *nextStart) : ev->end;
        } else {
            turnEnd = nextStart ? *nextStart
                                : draft.meeting.durationSeconds ? *draft.meeting.durationSeconds
                                                                : lastSegmentEnd.value_or(turn.startSeconds);
        }
        std::vector<const DiarizationResult::Segment*> candidates;
        for (const auto& segment : combined.segments) {
            if (!(turn.startSeconds < segment.end && segment.start < turnEnd)) {
                continue;
            }
            const auto prior = priorMapping.find(segment.speaker);
            if (prior == priorMapping.end() || prior->second != turn.speaker) {
                continue;
            }
            if (ev && ev->track != TranscriptSourceTrack::single) {
                const TranscriptSourceTrack keyTrack = trackOfKey(segment.speaker);
                const bool fits = keyTrack == TranscriptSourceTrack::single ? draft.namingData.singleSourceTrack == ev->track
                                                                             : keyTrack == ev->track;
                if (!fits) {
                    continue;
                }
            }
            candidates.push_back(&segment);
        }
        if (candidates.empty()) {
            continue;
        }
        const auto newName = [&](const std::string& key) {
            const auto found = mapping.find(key);
            return found == mapping.end() ? turn.speaker : found->second;
        };
        if (!ev) {
            std::set<std::string> names;
            std::set<TranscriptSourceTrack> tracks;
            for (const auto* candidate : candidates) {
                names.insert(newName(candidate->speaker));
                tracks.insert(trackOfKey(candidate->speaker));
            }
            if (names.size() >= 2 && tracks.size() >= 2) {
                continue;
            }
        }
        const DiarizationResult::Segment* best = nullptr;
        double bestOverlap = 0;
        for (const auto* candidate : candidates) {
            const double overlap = std::min(candidate->end, turnEnd) - std::max(candidate->start, turn.startSeconds);
            if (!best || overlap > bestOverlap) {
                best = candidate;
                bestOverlap = overlap;
            }
        }
        out[j].speaker = newName(best->speaker);
    }
    return out;
}

}  // namespace

std::vector<TranscriptTurnRow> proposedTurns(const MeetingSpeakerRepairDraft& draft,
                                             const std::map<std::string, std::string>& mapping,
                                             const std::string& micName, bool diarizeMic)
{
    if (!draft.run) {
        std::vector<TranscriptTurnRow> out = draft.existingTurns;
        for (auto& turn : out) {
            if (const auto found = mapping.find(turn.speaker); found != mapping.end()) {
                turn.speaker = found->second;
            }
        }
        return out;
    }
    const DiarizationRun& run = *draft.run;
    if (!draft.preparedAudio && run.combined) {
        if (mapping == draft.namingData.mapping) {
            return draft.existingTurns;
        }
        return relabelled(draft, mapping);
    }

    std::vector<TimestampedSegment> segments;
    segments.reserve(draft.sourceSegments.size());
    for (const auto& row : draft.sourceSegments) {
        TimestampedSegment segment;
        segment.start = row.startSeconds;
        segment.end = row.endSeconds;
        segment.text = row.text;
        segment.speaker = row.sourceTrack == TranscriptSourceTrack::single ? std::string()
                          : row.sourceTrack == TranscriptSourceTrack::app  ? std::string(DiarizationProcess::remoteLabel)
                                                                           : micName;
        segments.push_back(std::move(segment));
    }
    std::optional<DiarizationProcess::LabelingTopology> topology;
    if (run.app && run.mic) {
        topology = DiarizationProcess::DualTrack {segments, micName, *run.app, *run.mic, diarizeMic};
    } else if (draft.namingData.isDualSource && run.app) {
        topology = DiarizationProcess::DualTrackAppOnly {segments, micName, *run.app};
    } else if (draft.namingData.isDualSource && run.mic) {
        topology = DiarizationProcess::DualTrackMicOnly {segments, micName, *run.mic};
    } else if (run.combined) {
        topology = DiarizationProcess::SingleTrack {segments, *run.combined};
    }
    if (!topology) {
        return draft.existingTurns;
    }
    const auto labelled = DiarizationProcess::labelSegments(*topology, mapping);
    const auto composed = TranscriptStructure::composeTurns(labelled);
    std::vector<TranscriptTurnRow> out;
    out.reserve(composed.size());
    for (std::size_t i = 0; i < composed.size(); ++i) {
        out.push_back({draft.meeting.id, static_cast<std::int64_t>(i), composed[i].start, composed[i].speaker,
                       composed[i].text, composed[i].text});
    }
    return out;
}

std::vector<TranscriptTurnRow> keepExistingWording(const std::vector<TranscriptTurnRow>& existing,
                                                   const std::vector<TranscriptTurnRow>& speakerTurns)
{
    std::vector<TranscriptTurnRow> out = existing;
    if (speakerTurns.empty()) {
        return out;
    }
    for (auto& turn : out) {
        const TranscriptTurnRow* nearest = nullptr;
        double best = 0;
        for (const auto& candidate : speakerTurns) {
            const double distance = std::abs(candidate.startSeconds - turn.startSeconds);
            if (!nearest || distance < best) {
                nearest = &candidate;
                best = distance;
            }
        }
        turn.speaker = nearest->speaker;
    }
    return out;
}

std::vector<DiarizationSegmentRow> persistenceRows(const std::optional<DiarizationRun>& run,
                                                   const std::string& meetingID)
{
    if (!run) {
        return {};
    }
    std::vector<std::pair<const DiarizationResult*, TranscriptSourceTrack>> sources;
    if (run->app) {
        sources.emplace_back(run->app.get(), TranscriptSourceTrack::app);
        if (run->mic) {
            sources.emplace_back(run->mic.get(), TranscriptSourceTrack::mic);
        }
    } else if (run->mic) {
        sources.emplace_back(run->mic.get(), TranscriptSourceTrack::mic);
    } else if (run->combined) {
        sources.emplace_back(run->combined.get(), TranscriptSourceTrack::single);
    }
    std::size_t count = 0;
    for (const auto& [result, track] : sources) {
        count += result->segments.size();
    }
    std::vector<DiarizationSegmentRow> rows;
    rows.reserve(count);
    for (const auto& [result, track] : sources) {
        for (const auto& segment : result->segments) {
            rows.push_back({meetingID, static_cast<std::int64_t>(rows.size()), track, segment.start, segment.end,
                            segment.speaker});
        }
    }
    return rows;
}

}  // namespace SpeakerRepairRules
