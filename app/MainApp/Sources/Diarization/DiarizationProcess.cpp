#include "Diarization/DiarizationProcess.h"

#include "Naming/Voices/SpeakerPseudonym.h"

#include <QChar>
#include <QString>

#include <algorithm>

namespace DiarizationProcess {

namespace {

QString qText(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

void sortByStart(std::vector<TimestampedSegment>& segments)
{
    std::stable_sort(segments.begin(), segments.end(),
                     [](const TimestampedSegment& a, const TimestampedSegment& b) { return a.start < b.start; });
}

// The diarized segment with the greatest overlap above zero; the earlier one on a tie.
const DiarizationResult::Segment* mostOverlapping(double start, double end, const DiarizationResult& diarization,
                                                  double* overlapOut = nullptr)
{
    const DiarizationResult::Segment* winner = nullptr;
    double best = 0.0;
    for (const auto& segment : diarization.segments) {
        const double overlap = std::min(end, segment.end) - std::max(start, segment.start);
        if (overlap > 0.0 && (!winner || overlap > best)) {
            winner = &segment;
            best = overlap;
        }
    }
    if (overlapOut) *overlapOut = best;
    return winner;
}

std::string named(const std::string& key, const DiarizationResult& diarization)
{
    const auto found = diarization.autoNames.find(key);
    return found == diarization.autoNames.end() ? key : found->second;
}

std::string attribute(const TimestampedSegment& piece, const DiarizationResult& diarization)
{
    if (diarization.segments.empty()) return std::string(unknownLabel);
    const double s = piece.start;
    const double e = piece.end;
    std::string speaker;
    double overlap = 0.0;
    if (const auto* winner = mostOverlapping(s, e, diarization, &overlap)) {
        // A wordless piece needs half its length inside the turn.
        if (piece.words.empty() && overlap < (e - s) * 0.5) return std::string(unknownLabel);
        speaker = named(winner->speaker, diarization);
    } else {
        const DiarizationResult::Segment* nearest = nullptr;
        double bestGap = 0.0;
        for (const auto& segment : diarization.segments) {
            double gap = 0.0;
            if (e <= segment.start) gap = segment.start - e;
            else if (segment.end <= s) gap = s - segment.end;
            if (gap <= 2.0 && (!nearest || gap < bestGap)) {
                nearest = &segment;
                bestGap = gap;
            }
        }
        if (!nearest) return std::string(unknownLabel);
        speaker = named(nearest->speaker, diarization);
    }
    return speaker.empty() ? std::string(unknownLabel) : speaker;
}

DiarizationResult withNames(DiarizationResult result, NameMap names)
{
    result.autoNames = std::move(names);
    return result;
}

struct Selection {
    std::vector<TimestampedSegment> remote;
    std::vector<TimestampedSegment> mic;
};

Selection select(const std::vector<TimestampedSegment>& cached, const std::string& micLabel)
{
    Selection selection;
    for (const auto& segment : cached) {
        if (sameLabel(segment.speaker, remoteLabel)) selection.remote.push_back(segment);
        if (sameLabel(segment.speaker, micLabel)) selection.mic.push_back(segment);
    }
    return selection;
}

std::vector<TimestampedSegment> concatenatedByStart(std::vector<TimestampedSegment> first,
                                                    const std::vector<TimestampedSegment>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    sortByStart(first);
    return first;
}

}  // namespace

bool sameLabel(std::string_view a, std::string_view b)
{
    if (a == b) return true;
    return qText(a).normalized(QString::NormalizationForm_C) == qText(b).normalized(QString::NormalizationForm_C);
}

std::vector<TimestampedSegment> labelSegments(const LabelingTopology& topology, const NameMap& autoNames)
{
    return std::visit(
        [&autoNames](const auto& layout) -> std::vector<TimestampedSegment> {
            using Layout = std::decay_t<decltype(layout)>;
            if constexpr (std::is_same_v<Layout, SingleTrack>) {
                return assignSpeakers(layout.segments, withNames(layout.diarization, autoNames));
            } else if constexpr (std::is_same_v<Layout, DualTrack>) {
                const auto selection = select(layout.cached, layout.micLabel);
                return assignSpeakersDualTrack(selection.remote, selection.mic,
                                               withNames(layout.app, unprefixNames(autoNames, SpeakerKey::Track::app)),
                                               withNames(layout.mic, unprefixNames(autoNames, SpeakerKey::Track::mic)),
                                               layout.diarizeMic);
            } else if constexpr (std::is_same_v<Layout, DualTrackAppOnly>) {
                auto names = unprefixNames(autoNames, SpeakerKey::Track::app);
                if (names.empty()) names = autoNames;  // names keyed without a prefix
                const auto selection = select(layout.cached, layout.micLabel);
                return concatenatedByStart(assignSpeakers(selection.remote, withNames(layout.app, std::move(names))),
                                           selection.mic);
            } else {
                auto names = unprefixNames(autoNames, SpeakerKey::Track::mic);
                if (names.empty()) names = autoNames;
                const auto selection = select(layout.cached, layout.micLabel);
                return concatenatedByStart(assignSpeakers(selection.mic, withNames(layout.mic, std::move(names))),
                                           selection.remote);
            }
        },
        topology);
}

std::vector<TimestampedSegment> assignSpeakers(const std::vector<TimestampedSegment>& transcript,
                                               const DiarizationResult& diarization)
{
    std::vector<TimestampedSegment> labelled;
    labelled.reserve(transcript.size());
    for (const auto& segment : transcript) {
        for (auto& piece : splitForAttribution(segment, diarization)) {
            piece.speaker = attribute(piece, diarization);
            labelled.push_back(std::move(piece));
        }
    }
    return labelled;
}

std::vector<TimestampedSegment> splitForAttribution(const TimestampedSegment& segment,
                                                    const DiarizationResult& diarization)
{
    if (segment.words.size() < 2) return {segment};
    struct Group {
        std::optional<std::string> speaker;
        std::vector<WordStamp> words;
    };
    std::vector<Group> groups(1);
    for (const auto& word : segment.words) {
        const auto* winner = mostOverlapping(word.start, word.end, diarization);
        const std::optional<std::string> key = winner ? std::optional(winner->speaker) : std::nullopt;
        Group* group = &groups.back();
        if (!group->words.empty()) {
            const bool pause = word.start - group->words.back().end > 2.0;
            const bool turn = key && group->speaker && *key != *group->speaker;
            if (pause || turn) group = &groups.emplace_back();
        }
        group->words.push_back(word);
        if (key && !group->speaker) group->speaker = key;
    }
    if (groups.size() == 1) return {segment};
    std::vector<TimestampedSegment> pieces;
    pieces.reserve(groups.size());
    for (auto& group : groups) {
        TimestampedSegment piece;
        piece.start = group.words.front().start;
        piece.end = group.words.back().end;
        for (const auto& word : group.words) {
            if (!piece.text.empty()) piece.text += ' ';
            piece.text += word.word;
        }
        piece.speaker = segment.speaker;
        piece.words = std::move(group.words);
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

NameMap unprefixNames(const NameMap& names, SpeakerKey::Track track)
{
    NameMap kept;
    for (const auto& [key, name] : names) {
        auto parsed = SpeakerKey::parse(key);
        if (parsed.track == track) kept.insert_or_assign(std::move(parsed.id), name);
    }
    return kept;
}

std::vector<TimestampedSegment> assignSpeakersDualTrack(const std::vector<TimestampedSegment>& appSegments,
                                                        const std::vector<TimestampedSegment>& micSegments,
                                                        const DiarizationResult& appDiarization,
                                                        const DiarizationResult& micDiarization, bool diarizeMic)
{
    auto labelled = assignSpeakers(appSegments, appDiarization);
    std::vector<TimestampedSegment> mic;
    if (diarizeMic) {
        mic = assignSpeakers(micSegments, micDiarization);
    } else {
        mic = micSegments;
        if (const auto owner = micOwnerName(micDiarization)) {
            for (auto& segment : mic) segment.speaker = *owner;
        }
    }
    return concatenatedByStart(std::move(labelled), mic);
}

std::optional<std::string> micOwnerName(const DiarizationResult& micDiarization)
{
    std::optional<std::string> owner;
    int proper = 0;
    for (const auto& [key, name] : micDiarization.autoNames) {
        if (sameLabel(name, key) || SpeakerPseudonym::isPseudonym(name)) continue;
        owner = name;
        ++proper;
    }
    if (proper != 1) return std::nullopt;
    return owner;
}

std::vector<TimestampedSegment> mergeDualSourceSegments(const std::vector<TimestampedSegment>& appSegments,
                                                        const std::vector<TimestampedSegment>& micSegments,
                                                        double micDelay, const std::string& micLabel)
{
    std::vector<TimestampedSegment> merged;
    merged.reserve(appSegments.size() + micSegments.size());
    for (auto segment : appSegments) {
        segment.speaker = std::string(remoteLabel);
        merged.push_back(std::move(segment));
    }
    for (auto segment : micSegments) {
        if (micDelay != 0.0) {
            segment.start += micDelay;
            segment.end += micDelay;
            for (auto& word : segment.words) {
                word.start += micDelay;
                word.end += micDelay;
            }
        }
        segment.speaker = micLabel;
        merged.push_back(std::move(segment));
    }
    sortByStart(merged);
    return merged;
}

DiarizationResult shiftSegments(const DiarizationResult& result, double offset)
{
    if (offset == 0.0) return result;
    DiarizationResult shifted = result;
    for (auto& segment : shifted.segments) {
        segment.start += offset;
        segment.end += offset;
    }
    for (auto& chunk : shifted.chunkEmbeddings) {
        chunk.start += offset;
        chunk.end += offset;
    }
    shifted.requestedSpeakerCount = SpeakerCountConstraint::automatic();
    return shifted;
}

DiarizationResult mergeDualTrackDiarization(const DiarizationResult& appDiarization,
                                            const DiarizationResult& micDiarization)
{
    const auto prefixed = [](SpeakerKey::Track track, const std::string& key) { return SpeakerKey{track, key}.rawKey(); };
    DiarizationResult merged;
    for (const auto& [side, track] : {std::pair{&appDiarization, SpeakerKey::Track::app},
                                      std::pair{&micDiarization, SpeakerKey::Track::mic}}) {
        for (const auto& segment : side->segments)
            merged.segments.push_back({segment.start, segment.end, prefixed(track, segment.speaker)});
        for (const auto& [key, seconds] : side->speakingTimes) merged.speakingTimes[prefixed(track, key)] = seconds;
        for (const auto& [key, name] : side->autoNames) merged.autoNames[prefixed(track, key)] = name;
        if (side->embeddings) {
            if (!merged.embeddings) merged.embeddings.emplace();
            for (const auto& [key, vector] : *side->embeddings) (*merged.embeddings)[prefixed(track, key)] = vector;
        }
        for (auto chunk : side->chunkEmbeddings) {
            chunk.speaker = prefixed(track, chunk.speaker);
            chunk.sourceTrack = track == SpeakerKey::Track::app ? TranscriptSourceTrack::app : TranscriptSourceTrack::mic;
            merged.chunkEmbeddings.push_back(std::move(chunk));
        }
    }
    std::stable_sort(merged.segments.begin(), merged.segments.end(),
                     [](const auto& a, const auto& b) { return a.start < b.start; });
    return merged;
}

}  // namespace DiarizationProcess
