// Known-voice matching, the naming payload's JSON and the speaker review's sample choice, each
// beside a plain reference measured in the same run, so the figures read as ratios on a shared
// machine.
//
//   bench_naming [labels=20] [voices=500] [hours=4] [segments=18000]

#include "Naming/ConfirmedNames.h"
#include "Naming/SpeakerNamingPayload.h"
#include "Naming/Voices/SpeakerMatcher.h"
#include "BenchLines.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The voices of one workspace in memory, handed out as the database store hands them: a copy.
class InMemoryVoices final : public SpeakerProfileStore {
public:
    explicit InMemoryVoices(std::vector<StoredSpeaker> voices) : m_voices(std::move(voices)) {}
    bool isPersistent() const override { return true; }
    std::expected<std::vector<StoredSpeaker>, DatabaseError> loadSpeakerProfiles() override { return m_voices; }
    std::expected<void, DatabaseError> replaceSpeakerProfiles(const std::vector<StoredSpeaker>& voices,
                                                              const SpeakerProfileWriteContext&) override
    {
        m_voices = voices;
        return {};
    }
    std::expected<void, DatabaseError> mutateSpeakerProfiles(const SpeakerProfileWriteContext&, const Change& change) override
    {
        change(m_voices);
        return {};
    }

private:
    std::vector<StoredSpeaker> m_voices;
};

template <class F>
double medianMilliseconds(int rounds, F run)
{
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        run();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::ranges::sort(times);
    return times[times.size() / 2];
}

double plainDistance(const std::vector<float>& a, const std::vector<float>& b)
{
    double dot = 0;
    double na = 0;
    double nb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += double(a[i]) * double(b[i]);
        na += double(a[i]) * double(a[i]);
        nb += double(b[i]) * double(b[i]);
    }
    return 1.0 - dot / (std::sqrt(na) * std::sqrt(nb));
}

}  // namespace

int main(int argc, char** argv)
{
    const int labels = argc > 1 ? std::atoi(argv[1]) : 20;
    const int voiceCount = argc > 2 ? std::atoi(argv[2]) : 500;
    const double hours = argc > 3 ? std::atof(argv[3]) : 4;
    const int segmentCount = argc > 4 ? std::atoi(argv[4]) : 18'000;
    std::mt19937 random(7);
    std::normal_distribution<float> normal;
    const auto vector256 = [&] {
        std::vector<float> values(256);
        for (float& value : values) {
            value = normal(random);
        }
        return values;
    };

    std::vector<StoredSpeaker> voices;
    for (int i = 0; i < voiceCount; ++i) {
        StoredSpeaker voice;
        voice.name = "Voice " + std::to_string(i);
        voice.embeddings = {vector256(), vector256(), vector256()};
        voice.centroid = vector256();
        voices.push_back(std::move(voice));
    }
    std::map<std::string, Embedding> embeddings;
    for (int i = 0; i < labels; ++i) {
        embeddings["S" + std::to_string(i)] = vector256();
    }
    const SpeakerMatcher matcher(std::make_shared<InMemoryVoices>(voices), SpeakerMatcher::defaultThreshold,
                                 SpeakerMatcher::defaultConfidenceMargin, VoicePseudonymizer::random());
    volatile double sink = 0;
    const double matching = medianMilliseconds(15, [&] { sink = double(matcher.matchVerbose(embeddings, {}, 3).size()); });
    const double reference = medianMilliseconds(15, [&] {
        double best = 0;
        for (const auto& [label, embedding] : embeddings) {
            for (const auto& voice : voices) {
                for (const auto& sample : voice.embeddings) {
                    best += plainDistance(embedding, sample);
                }
                best += plainDistance(embedding, *voice.centroid);
            }
        }
        sink = best;
    });
    std::printf("matchVerbose of %d labels against %d voices: %.2f ms, plain float64 loop %.2f ms, ratio %.2f\n", labels,
                voiceCount, matching, reference, matching / reference);
    const benchlines::Printer bench("naming");
    bench.figure("match_verbose", matching, "ms");
    bench.ratio("match_verbose", matching / reference, "plain float64 loop");

    // A meeting of `hours`: a turn every 4 s, a transcript segment every 5 s with its words,
    // six speakers with embeddings and a chunk embedding every 10 s.
    SpeakerNamingData data;
    data.jobID = QUuid::createUuid();
    data.meetingTitle = "Quarterly planning";
    const double seconds = hours * 3600;
    for (int s = 0; s < 6; ++s) {
        const std::string key = "S" + std::to_string(s);
        data.mapping[key] = key;
        data.speakingTimes[key] = seconds / 6;
        data.embeddings[key] = vector256();
    }
    for (double t = 0; t < seconds; t += 4) {
        data.segments.push_back({t, t + 3.5, "S" + std::to_string(int(t) % 6)});
    }
    for (double t = 0; t < seconds; t += 5) {
        TimestampedSegment segment {t, t + 4.5, "we should look at the numbers again next week", "S1", {}, std::nullopt};
        for (int w = 0; w < 9; ++w) {
            segment.words.push_back({"word", t + w * 0.5, t + w * 0.5 + 0.4, 0.9F});
        }
        data.transcriptSegments.push_back(std::move(segment));
    }
    for (double t = 0; t < seconds; t += 10) {
        data.chunkEmbeddings.push_back({"S2", TranscriptSourceTrack::single, t, t + 10, vector256()});
    }
    const auto text = encodeNamingPayload(data);
    if (!text) {
        std::fprintf(stderr, "encode failed\n");
        return 1;
    }
    const double payload = medianMilliseconds(5, [&] {
        const auto written = encodeNamingPayload(data);
        const auto read = decodeNamingPayload(*written);
        sink = double(read->segments.size());
    });
    const auto document = nlohmann::json::parse(*text);
    const double plainJson = medianMilliseconds(5, [&] {
        const std::string dumped = document.dump();
        sink = double(nlohmann::json::parse(dumped).size());
    });
    std::printf("payload of a %.0f-hour meeting (%.1f MB): write and read %.1f ms, nlohmann dump and parse %.1f ms, "
                "ratio %.2f\n",
                hours, double(text->size()) / 1e6, payload, plainJson, payload / plainJson);
    bench.figure("payload", payload, "ms");
    bench.ratio("payload", payload / plainJson, "nlohmann dump and parse");

    // The speaker review of a three-hour dual-track meeting, as a speaker rename saves it: the
    // tracks take turns segment by segment; on each, a speaker holds the floor for eight segments
    // of 0.4 to 2.4 s, which now and then overlap the next.
    SpeakerNamingData meeting;
    meeting.isDualSource = true;
    const std::vector<std::string> appKeys {"R_1", "R_2", "R_3", "R_4"};
    const std::vector<std::string> micKeys {"M_1", "M_2"};
    for (const auto& key : appKeys) {
        meeting.speakingTimes[key] = 1;
    }
    for (const auto& key : micKeys) {
        meeting.speakingTimes[key] = 1;
    }
    std::uniform_real_distribution<double> turnLength(0.4, 2.4);
    for (int i = 0; i < segmentCount; ++i) {
        const double start = 3 * 3600.0 * i / segmentCount;
        const auto& keys = i % 2 == 0 ? appKeys : micKeys;
        const std::size_t run = std::size_t(i / 16);
        meeting.segments.push_back({start, start + turnLength(random), keys[(run * 5 + run / 3) % keys.size()]});
    }
    std::size_t sampleCount = 0;
    const double review = medianMilliseconds(3, [&] {
        sampleCount = 0;
        for (const auto& record : ConfirmedNames::speakerReview(meeting, {})) {
            sampleCount += record.samples.size();
        }
    });
    const double copying = medianMilliseconds(3, [&] {
        std::vector<SpeakerNamingData::Segment> copy;
        for (const auto& segment : meeting.segments) {
            copy.push_back(segment);
        }
        sink = double(copy.size());
    });
    std::printf("speaker review of %d segments, %zu labels (%zu samples): %.2f ms, one pass copying the segments "
                "%.2f ms, ratio %.1f\n",
                segmentCount, meeting.speakingTimes.size(), sampleCount, review, copying, review / copying);
    bench.figure("speaker_review", review, "ms");
    bench.ratio("speaker_review", review / copying, "one pass copying the segments");
    return 0;
}
