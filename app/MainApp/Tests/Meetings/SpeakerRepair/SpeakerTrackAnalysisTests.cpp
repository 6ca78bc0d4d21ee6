#include "Meetings/SpeakerRepair/SpeakerTrackAnalysis.h"

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <sstream>

namespace {

// A diarizer that answers each file with the speakers the test gives it, and notes its calls.
class ScriptedDiarizer final : public DiarizationProvider {
public:
    std::map<std::string, int> speakersPerFile;
    std::vector<std::string> calls;

    QCoro::Task<DiarizerOutcome<void>> prepare(SpeakerCountConstraint) override { co_return DiarizerOutcome<void> {}; }
    QCoro::Task<DiarizerOutcome<DiarizationResult>> run(std::filesystem::path audioPath, SpeakerCountConstraint count,
                                                         std::string, CancellationToken) override
    {
        std::ostringstream call;
        call << audioPath.filename().string() << " " << count;
        calls.push_back(call.str());
        DiarizationResult result;
        const int speakers = speakersPerFile.at(audioPath.filename().string());
        for (int i = 0; i < speakers; ++i) {
            const std::string key = "S" + std::to_string(i + 1);
            result.segments.push_back({double(i), double(i) + 1, key});
            result.speakingTimes[key] = 1 + i;
            result.embeddings = result.embeddings.value_or(std::map<std::string, std::vector<float>> {});
            (*result.embeddings)[key] = std::vector<float>(4, float(i));
        }
        co_return result;
    }
};

PreparedSpeakerRepairAudio dual()
{
    return {"/w", "/w/mix_16k.wav", std::filesystem::path("/w/app_16k.wav"), std::filesystem::path("/w/mic_16k.wav")};
}

}  // namespace

TEST(SpeakerTrackAnalysis, TrackCountsAndMismatches)
{
    using C = SpeakerCountConstraint;
    struct Case {
        const char* name;
        PreparedSpeakerRepairAudio audio;
        SpeakerCountConstraint constraint;
        bool micOnly;
        bool diarizeMic;
        int micSpeakers, appSpeakers, mixSpeakers;
        std::vector<std::string> calls;
        std::optional<std::string> failure;  // the user sentence with a 4-speaker draft
        std::size_t combined = 0;
    };
    const Case cases[] = {
        {"exact 3 = mic 1 + app 2", dual(), C::exactTotal(3), false, true, 1, 2, 0,
         {"mic_16k.wav exactTotal(1)", "app_16k.wav exactTotal(2)"}, std::nullopt, 3},
        {"exact 3 but the app has 3", dual(), C::exactTotal(3), false, true, 1, 3, 0,
         {"mic_16k.wav exactTotal(1)", "app_16k.wav exactTotal(2)"},
         "Re-analysis found 4 voices instead of 3. Your current 4-speaker result is unchanged."},
        {"exact 1 fails before the app track", dual(), C::exactTotal(1), false, true, 1, 2, 0, {"mic_16k.wav exactTotal(1)"},
         "Re-analysis found 1 voices instead of 1. Your current 4-speaker result is unchanged."},
        {"automatic keeps several microphone voices", dual(), C::automatic(), false, true, 2, 2, 0,
         {"mic_16k.wav automatic", "app_16k.wav automatic"}, std::nullopt, 4},
        {"microphone not split collapses", dual(), C::automatic(), false, false, 2, 1, 0,
         {"mic_16k.wav automatic", "app_16k.wav automatic"}, std::nullopt, 2},
        {"microphone-only meeting, not split", PreparedSpeakerRepairAudio {"/w", "/w/mix_16k.wav"}, C::automatic(), true, false,
         0, 0, 3, {"mix_16k.wav exactTotal(1)"}, std::nullopt, 1},
        {"single track keeps the constraint", PreparedSpeakerRepairAudio {"/w", "/w/mix_16k.wav"}, C::exactTotal(2), false, false,
         0, 0, 2, {"mix_16k.wav exactTotal(2)"}, std::nullopt, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto diarizer = std::make_shared<ScriptedDiarizer>();
        diarizer->speakersPerFile = {{"mic_16k.wav", c.micSpeakers}, {"app_16k.wav", c.appSpeakers}, {"mix_16k.wav", c.mixSpeakers}};
        const bool diarizeMic = c.diarizeMic;
        const auto run = QCoro::waitFor(SpeakerTrackAnalysis::analyze(c.audio, c.constraint, diarizer, c.micOnly,
                                                                      [diarizeMic] { return diarizeMic; }, {}));
        EXPECT_EQ(diarizer->calls, c.calls);
        if (c.failure) {
            ASSERT_FALSE(run);
            EXPECT_EQ(SpeakerTrackAnalysis::failureMessage(run.error(), 4), *c.failure);
            continue;
        }
        ASSERT_TRUE(run) << run.error().message;
        EXPECT_EQ(run->combined->speakerCount(), c.combined);
        EXPECT_EQ(run->combined->requestedSpeakerCount, c.audio.app ? c.constraint : run->combined->requestedSpeakerCount);
    }
}

TEST(SpeakerTrackAnalysis, OtherFailuresKeepTheirOwnSentence)
{
    EXPECT_EQ(SpeakerTrackAnalysis::failureMessage(ReanalysisFailure::from(DiarizationError::of(DiarizationError::Kind::notAvailable)), 2),
              "Can't identify speakers.");
    EXPECT_EQ(SpeakerTrackAnalysis::failureMessage(ReanalysisFailure {"This older meeting needs transcription again, but no "
                                                                      "transcription engine is available."},
                                                   2),
              "This older meeting needs transcription again, but no transcription engine is available.");
}

TEST(SpeakerTrackAnalysis, NamingDataCarriesTypedNamesOnlyToCloseVoices)
{
    auto result = std::make_shared<DiarizationResult>();
    result->speakingTimes = {{"R_S1", 5}, {"R_S2", 3}, {"M_S1", 2}};
    result->embeddings = std::map<std::string, std::vector<float>> {
        {"R_S1", {1, 0, 0}}, {"R_S2", {0, 1, 0}}, {"M_S1", {0, 0, 1}}};
    SpeakerNamingData prior;
    prior.embeddings = {{"A", {0.99F, 0.1F, 0}}, {"B", {0.8F, 0.5F, 0.3F}}};
    prior.singleSourceTrack = TranscriptSourceTrack::app;
    MeetingRow meeting;
    meeting.title = "Weekly";
    const auto data = SpeakerTrackAnalysis::makeNamingData(
        meeting, DiarizationRun {nullptr, nullptr, result}, dual(), prior, {{"A", "Ann"}, {"B", "Ben"}},
        [](const auto&) { return std::map<std::string, std::string> {{"M_S1", "Maya"}, {"R_S1", "Saved"}}; });
    // Ann's voice is within 0.3 of R_S1 and wins over the saved match; Ben's is too far from all.
    EXPECT_EQ(data.mapping, (std::map<std::string, std::string> {{"M_S1", "Maya"}, {"R_S1", "Ann"}, {"R_S2", "R_S2"}}));
    EXPECT_TRUE(data.isDualSource);
    EXPECT_EQ(data.singleSourceTrack, TranscriptSourceTrack::app);
    EXPECT_EQ(data.storedAudio.size(), 3U);
    EXPECT_EQ(data.storedAudio.at("mix16k"), "/w/mix_16k.wav");
    EXPECT_EQ(data.analysisState, SpeakerAnalysisState::idle());
}
