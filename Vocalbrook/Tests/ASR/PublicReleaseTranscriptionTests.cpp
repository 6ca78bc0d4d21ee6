// The recogniser end to end on a model set assembled from the public release layout: tiny
// stand-ins of the Parakeet TDT export served by nginx, downloaded and assembled by the hub.
#include "Support/NginxHubFixture.h"

#include "TestFixtures.h"

#include <Vocalbrook/ASR/Parakeet/SlidingWindow/TDT/AsrManager.h>
#include <Vocalbrook/ASR/Parakeet/SlidingWindow/TDT/AsrModels.h>
#include <Vocalbrook/Shared/Download/PublicModelSets.h>

#include <cmath>
#include <numbers>
#include <sstream>

using namespace vocalbrook;
namespace fs = std::filesystem;

namespace {

class PublicReleaseTranscription : public hubtest::NginxHubTest {
protected:
    void publish(const PublicModelSet& set)
    {
        const auto made = vocalbrook::testing::runCommand(
            {vocalbrook::testing::python3, std::string(VOCALBROOK_DOWNLOAD_TEST_DIR) + "/make_public_releases.py", releases.path().string()});
        ASSERT_EQ(made.exitCode, 0) << made.output;
        for (const PublicSource& source : set.sources) {
            std::map<std::string, std::string> files;
            for (const std::string& path : source.files)
                files[path] = hubtest::readFile(releases / source.repository / path);
            hubtest::publishRepository(www.path(), source.repository, source.revision, files);
        }
    }

    hubtest::TestFolder releases;
};

std::vector<float> tone(double seconds)
{
    std::vector<float> audio(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] = static_cast<float>(0.2 * std::sin(2 * std::numbers::pi * 300.0 * static_cast<double>(i) / 16000.0));
    return audio;
}

}  // namespace

TEST_F(PublicReleaseTranscription, ARecordingIsTranscribedThroughTheAssembledSet)
{
    const auto set = publicModelSet(Repo::parakeetV2);
    ASSERT_TRUE(set);
    publish(*set);
    const fs::path target = models.path() / "parakeet-tdt-0.6b-v2";
    const auto loaded = AsrModels::downloadAndLoad(target, std::nullopt, AsrModelVersion::v2);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->vocabulary.size(), 1024u);

    AsrManager manager(ASRConfig::defaultConfig(), *loaded);
    auto state = TdtDecoderState::make(2);
    // The scripted joiner says "one two three" once per decoding pass.
    const auto result = manager.transcribe(tone(3.0), *state, std::nullopt);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->text, "one two three");
}

TEST_F(PublicReleaseTranscription, LongRecordingsGoThroughChunkingOnTheAssembledSet)
{
    const auto set = publicModelSet(Repo::parakeetV3, "int8");
    ASSERT_TRUE(set);
    publish(*set);
    const fs::path target = models.path() / "parakeet-tdt-0.6b-v3";
    const auto loaded = AsrModels::downloadAndLoad(target, std::nullopt, AsrModelVersion::v3);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->vocabulary.size(), 8192u);

    AsrManager manager(ASRConfig::defaultConfig(), *loaded);
    auto state = TdtDecoderState::make(2);
    const auto result = manager.transcribe(tone(40.0), *state, std::nullopt);
    ASSERT_TRUE(result) << result.error();
    // Every chunk is decoded from the scripted start, so the words repeat; what the merge keeps
    // of them is the chunking's business, only the scripted words may appear.
    EXPECT_TRUE(result->text.starts_with("one two three")) << result->text;
    std::istringstream words(result->text);
    std::size_t count = 0;
    for (std::string word; words >> word; ++count) EXPECT_TRUE(word == "one" || word == "two" || word == "three") << word;
    EXPECT_GT(count, 3u);
}
