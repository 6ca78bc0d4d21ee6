// The offline diarizer end to end on the set the hub downloads and assembles from the public
// release layout (segmentation, WeSpeaker, PLDA bundle), tiny stand-ins served by nginx.
#include "Support/NginxHubFixture.h"

#include "../Support/DiarizerStandIns.h"

#include <Vocalbrook/Diarizer/Offline/Core/OfflineDiarizerManager.h>
#include <Vocalbrook/Shared/Download/PublicModelSets.h>

#include <TestFixtures.h>

#include <algorithm>
#include <set>

using namespace vocalbrook;
namespace vbt = vocalbrook::testing;
namespace fs = std::filesystem;

using PublicReleaseDiarization = hubtest::NginxHubTest;

TEST_F(PublicReleaseDiarization, ARecordingIsDiarizedThroughTheAssembledSet)
{
    hubtest::TestFolder releases;
    const auto made = vbt::runCommand(
        {vbt::python3, std::string(VOCALBROOK_DOWNLOAD_TEST_DIR) + "/make_public_releases.py", releases.path().string()});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const auto set = publicModelSet(Repo::diarizer, "offline");
    ASSERT_TRUE(set);
    for (const PublicSource& source : set->sources) {
        std::map<std::string, std::string> files;
        for (const std::string& path : source.files) files[path] = hubtest::readFile(releases / source.repository / path);
        hubtest::publishRepository(www.path(), source.repository, source.revision, files);
    }

    OfflineDiarizerManager manager(OfflineDiarizerConfig::defaults());
    const auto prepared = manager.prepareModels(models.path());
    ASSERT_TRUE(prepared) << userMessage(prepared.error());

    const vbt::TwoVoiceRecording recording = vbt::makeTwoVoiceRecording(
        releases.path(),
        {{vbt::Voice::a, 1.0, "good morning everyone, thank you for joining the weekly planning meeting"},
         {vbt::Voice::b, 9.0, "thanks, I have two updates on the release schedule and the budget"},
         {vbt::Voice::a, 17.0, "please go ahead with the release schedule first"}},
        24.0);
    const auto result = manager.process(recording.samples);
    ASSERT_TRUE(result) << userMessage(result.error());
    ASSERT_FALSE(result->segments.empty());
    std::set<std::string> speakers;
    for (const auto& segment : result->segments) {
        EXPECT_LE(segment.startTimeSeconds(), segment.endTimeSeconds());
        EXPECT_LE(segment.endTimeSeconds(), static_cast<float>(recording.samples.size()) / 16000.0f + 0.01f);
        speakers.insert(segment.speakerId());
    }
    EXPECT_GE(speakers.size(), 1u);
    // The stand-in weights cannot tell the voices apart, but every spoken turn is found.
    for (const auto& [voice, span] : recording.speech) {
        const bool found = std::any_of(result->segments.begin(), result->segments.end(), [&](const auto& segment) {
            return segment.startTimeSeconds() < span.second && segment.endTimeSeconds() > span.first;
        });
        EXPECT_TRUE(found) << span.first << " … " << span.second;
    }
}
